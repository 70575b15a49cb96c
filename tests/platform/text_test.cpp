/*
 * Checks the text helpers by comparing their output with literal expected strings. UTF-8 and
 * UTF-16 text is decoded into wide strings, with broken input replaced by U+FFFD. Wide text is
 * encoded back to UTF-8, and bytes are widened one for one. A plain printf-style formatter grows
 * to fit its output, while a capped one truncates it.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextTest, Utf8DecodesAndReplacesBrokenInput) {
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"two byte", "\xC3\xA9", L"\u00E9"},
        {"three byte", "\xE2\x82\xAC", L"\u20AC"},
        {"four byte", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"lone continuation",
         "a\x80"
         "b",
         L"a\uFFFDb"},
        {"truncated at end", "a\xE2\x82", L"a\uFFFD"},
        {"truncated before ascii", "\xE2\x82z", L"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
        {"invalid lead", "\xFF", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        // Each case's name goes into the failure message, so a failing row can be told apart from
        // the others.
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
    }
}

TEST(TextTest, RoundTripsKeepEveryPlane) {
    std::wstring all;
    // The values sit on each side of the UTF-8 length limits (0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000) and include the top code point 0x10FFFF, so a miscounted boundary would
    // break the round trip.
    for (wchar_t c : {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF}) {
        all += c;
    }
    EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
}

TEST(TextTest, SurrogatesInWideTextAreJoinedOrReplaced) {
    const std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};
    EXPECT_EQ(WideToUtf8(pair), "\xF0\x9F\x98\x80");
    // Here each surrogate half has no partner: a high half followed by 'b', and a low half with no
    // high half before it.
    const std::wstring lone = {L'a', wchar_t(0xD83D), L'b', wchar_t(0xDE00)};
    EXPECT_EQ(WideToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // The pair joins into one character, while the trailing low half has nothing before it and
    // becomes one replacement character.
    const std::u16string utf16 = {u'x', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDC00)};
    EXPECT_EQ(Utf16ToWide(utf16), (std::wstring{L'x', wchar_t(0x1F600), wchar_t(0xFFFD)}));
}

TEST(TextTest, BytesBecomeCharactersOfTheSameValue) {
    // The explicit length 5 keeps the embedded zero, and each byte, including those above 0x7F,
    // comes through as a character of the same value with no decoding.
    EXPECT_EQ(BytesToWide(std::string("A\xE9\xFF\0z", 5)),
              (std::wstring{L'A', 0xE9, 0xFF, 0, L'z'}));
}

TEST(TextTest, FormatterTakesWideAndNarrowArguments) {
    EXPECT_EQ(FormatText(L"[%02d:%02d] %ls %s 0x%X", 9, 5, L"w\u00E9de", "narrow", 0xAB),
              L"[09:05] w\u00E9de narrow 0xAB");
    const std::wstring longText(5000, L'x');
    // A 5000-character argument shows the plain formatter is not held to a fixed buffer.
    EXPECT_EQ(FormatText(L"%ls!", longText.c_str()).size(), 5001u);
}

TEST(TextTest, CappedFormatterCutsToTheBufferLessOne) {
    // The cap counts the terminator: a cap of 8 leaves 7 characters, 11 fits all ten, and caps of
    // 1 and 0 both give an empty string.
    EXPECT_EQ(FormatTextCapped(8, L"%ls", L"0123456789"), L"0123456");
    EXPECT_EQ(FormatTextCapped(11, L"%ls", L"0123456789"), L"0123456789");
    EXPECT_EQ(FormatTextCapped(1, L"abc"), L"");
    EXPECT_EQ(FormatTextCapped(0, L"abc"), L"");
    const std::wstring longText(600, L'y');
    EXPECT_EQ(FormatTextCapped(512, L"[%02d] %ls", 1, longText.c_str()).size(), 511u);
}

}  // namespace
}  // namespace platform
