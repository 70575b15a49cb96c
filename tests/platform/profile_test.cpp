/*
 * Tests for INI-style profile files. ProfileReadString, ProfileReadInt and ProfileSectionNames
 * read the file on each call, ProfileFile reads it once and answers every later look-up from that
 * reading, and ProfileWriteString rewrites the file in place. The cases pin down case-blind
 * matching, trimming, quote stripping, defaults, cuts to a buffer size, UTF-8 and UTF-16LE files
 * with or without a byte order mark, how a bare file name maps to the simulated machine's Windows
 * folder, and that a written value cannot add lines. Each test writes its file into the fixture's
 * temporary folder, mostly as p.ini.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

using testing_support::TempFolder;

// A byte literal with its embedded zeros.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
    // N - 1 drops the literal's closing zero but keeps any zeros inside it, which a constructor
    // taking a plain char pointer would stop at.
    return std::string(s, N - 1);
}

class ProfileTest : public ::testing::Test {
  protected:
    // Overwrites p.ini on each call, so the cases in a loop share one file; returns the system
    // path form the profile functions take.
    std::wstring File(const std::string& bytes) {
        folder_.Write("p.ini", bytes);
        return SystemPath(folder_ / "p.ini");
    }
    // The section names, each ended by a zero.
    static std::wstring SectionList(const std::wstring& file) {
        std::wstring names;
        ProfileSectionNames(file, names, 256);
        // The list ends at the first pair of zeros. Keeping end + 1 characters keeps each name's
        // own zero and drops the second zero of the pair, so "S\0\0" gives "S\0". An empty list
        // starts with the pair, so end 0 gives an empty string.
        const std::size_t end = names.find(std::wstring(2, L'\0'));
        return end == 0 ? std::wstring() : names.substr(0, end + 1);
    }
    TempFolder folder_;
};

struct StringCase {
    const char* name;
    std::string file;
    std::wstring section;
    std::wstring key;
    // Buffer size in characters; the result is cut to size - 1 to leave room for a terminating
    // zero, so 3 gives "Va" and 1 gives nothing.
    uint32_t size;
    std::wstring expected;
};

TEST_F(ProfileTest, StringReadsFollowTheProfileRules) {
    const std::string basic = "[Main]\r\nName=Value\r\n";
    // Only the first section with a matching name is searched: in the first-section-wins case,
    // Name lies in a second [Main] and the default comes back.
    const StringCase cases[] = {
        {"plain", basic, L"Main", L"Name", 512, L"Value"},
        {"section case ignored", basic, L"mAIN", L"Name", 512, L"Value"},
        {"key case ignored", basic, L"Main", L"NAME", 512, L"Value"},
        {"missing key gives default", basic, L"Main", L"Other", 512, L"dflt"},
        {"missing section gives default", basic, L"None", L"Name", 512, L"dflt"},
        {"trimmed", "[Main]\n  Name  =  a b \t\n", L"Main", L"Name", 512, L"a b"},
        {"double quotes stripped once", "[Main]\nName=\"\"x\"\"\n", L"Main", L"Name", 512,
         L"\"x\""},
        {"single quotes stripped", "[Main]\nName='x y'\n", L"Main", L"Name", 512, L"x y"},
        {"unmatched quote kept", "[Main]\nName=\"x\n", L"Main", L"Name", 512, L"\"x"},
        {"first duplicate wins", "[Main]\nName=1\nName=2\n", L"Main", L"Name", 512, L"1"},
        {"first section wins", "[Main]\nA=1\n[Main]\nName=2\n", L"Main", L"Name", 512, L"dflt"},
        {"comment line skipped", "[Main]\n;Name=1\nName=2\n", L"Main", L"Name", 512, L"2"},
        {"inline semicolon is value", "[Main]\nName=1 ;x\n", L"Main", L"Name", 512, L"1 ;x"},
        {"key of another section", "[A]\nName=1\n[Main]\nX=2\n", L"Main", L"Name", 512, L"dflt"},
        {"empty value", "[Main]\nName=\n", L"Main", L"Name", 512, L""},
        {"cut to size - 1", basic, L"Main", L"Name", 3, L"Va"},
        {"default cut too", basic, L"Main", L"Other", 2, L"d"},
        {"size 1 gives nothing", basic, L"Main", L"Name", 1, L""},
        {"utf8 bom", "\xEF\xBB\xBF[Main]\nName=\xC3\xA9\n", L"Main", L"Name", 512, L"\u00E9"},
        {"utf16le bom", Bytes("\xFF\xFE[\0M\0]\0\r\0\n\0N\0=\0\xE9\0"), L"M", L"N", 512, L"\u00E9"},
        {"cr only line ends", "[Main]\rName=v\r", L"Main", L"Name", 512, L"v"},
        {"blank section header trimmed", "[ Main ]\nName=v\n", L"Main", L"Name", 512, L"v"},
    };
    for (const auto& c : cases) {
        const std::wstring file = File(c.file);
        // "junk" must be replaced completely, even when the result is empty.
        std::wstring out = L"junk";
        const uint32_t n = ProfileReadString(file, c.section, c.key, L"dflt", out, c.size);
        EXPECT_EQ(out, c.expected) << c.name;
        // The return value is the number of characters given back, after any cut, and a default
        // counts the same way.
        EXPECT_EQ(n, c.expected.size()) << c.name;
    }
    std::wstring out;
    // A missing file gives the default, here one character.
    EXPECT_EQ(ProfileReadString(SystemPath(folder_ / "missing.ini"), L"A", L"B", L"d", out, 9), 1u);
    EXPECT_EQ(out, L"d");
}

TEST_F(ProfileTest, IntegerReadsTakeTheLeadingNumber) {
    const struct {
        const char* value;
        int32_t expected;
    } cases[] = {
        {"42", 42},       {"-1", -1},         {"+7", 7},         {"0x1F", 31},
        {"0XfF", 255},    {"12abc", 12},      {"abc", 0},        {"  5", 5},
        {"70000", 70000}, {"4294967295", -1}, {"4294967296", 0}, {"-0x10", -16},
        {"0x", 0},        {"\"9\"", 9},       {"1.5", 1},        {"0", 0},
    };
    for (const auto& c : cases) {
        const std::wstring file = File(std::string("[S]\nK=") + c.value + "\n");
        // Section and key are given in lower case against S and K. Values wrap at 32 bits, so
        // 4294967295 reads as -1 and 4294967296 as 0. A leading 0x switches to hex, parsing stops
        // at the first non-digit, and a value with no digits gives 0, not the default.
        EXPECT_EQ(ProfileReadInt(file, L"s", L"k", -99), c.expected) << c.value;
    }
    const std::wstring file = File("[S]\nEmpty=\n");
    // Only an empty value or a missing key falls back to the default.
    EXPECT_EQ(ProfileReadInt(file, L"S", L"Empty", -1), -1);
    EXPECT_EQ(ProfileReadInt(file, L"S", L"Missing", -1), -1);
    EXPECT_EQ(ProfileReadInt(SystemPath(folder_ / "none.ini"), L"S", L"K", 3), 3);
}

TEST_F(ProfileTest, SectionNamesListWithTwoZerosAndCutWhenFull) {
    const std::wstring file = File("; head\n[One]\nA=1\n[]\n[Two]\n");
    std::wstring out;
    // "[]" has an empty name and is left out. The count 8 covers "One\0Two\0" without the last
    // zero of the pair.
    EXPECT_EQ(ProfileSectionNames(file, out, 64), 8u);
    EXPECT_EQ(out.substr(0, 9), std::wstring(L"One\0Two\0\0", 9));

    // "One\0" fits; "Two" is cut to "T" so that two zeros still end the list.
    EXPECT_EQ(ProfileSectionNames(file, out, 7), 5u);
    EXPECT_EQ(out, std::wstring(L"One\0T\0\0", 7));

    EXPECT_EQ(ProfileSectionNames(SystemPath(folder_ / "none.ini"), out, 64), 0u);
    // A missing file and an empty file both give 0.
    EXPECT_EQ(ProfileSectionNames(File(""), out, 64), 0u);
}

TEST_F(ProfileTest, WritesReplaceInPlaceAndKeepTheRest) {
    const std::wstring file = File("; keep me\r\n[A]\r\nX = 1\r\nY=2\r\n\r\n[B]\r\nZ=3\r\n");
    // The matched line is rewritten as X=10: the file's own key spelling stays and the blanks
    // around '=' go. A new key follows the last key of its section, before the blank line, and a
    // new section is added at the end after a blank line.
    EXPECT_TRUE(ProfileWriteString(file, L"a", L"x", L"10"));
    EXPECT_TRUE(ProfileWriteString(file, L"A", L"New", L"n"));
    EXPECT_TRUE(ProfileWriteString(file, L"C", L"K", L"v"));
    EXPECT_EQ(folder_.Read("p.ini"),
              "; keep me\r\n[A]\r\nX=10\r\nY=2\r\nNew=n\r\n\r\n[B]\r\nZ=3\r\n\r\n[C]\r\nK=v\r\n");

    const std::wstring created = SystemPath(folder_ / "new.ini");
    // A missing file is created as UTF-8 with no mark and CRLF line ends.
    EXPECT_TRUE(ProfileWriteString(created, L"S", L"K", L"\u00E9"));
    EXPECT_EQ(folder_.Read("new.ini"), "[S]\r\nK=\xC3\xA9\r\n");

    // LF files keep LF; a last line without its end gets one before what follows it.
    const std::wstring lf = File("[S]\nK=1\nL=x");
    EXPECT_TRUE(ProfileWriteString(lf, L"S", L"M", L"3"));
    EXPECT_EQ(folder_.Read("p.ini"), "[S]\nK=1\nL=x\nM=3\n");
}

// As Windows takes them, a bare name is a file of the Windows folder, not of the current one: the
// simulated machine's, none without a machine; ".\\" names the current folder.
TEST_F(ProfileTest, ABareNameIsAFileOfTheWindowsFolder) {
    const testing_support::CurrentFolderScope here(folder_.path());
    folder_.Write("bare.ini", "[S]\r\nK=here\r\n");
    std::wstring out;
    {
        const testing_support::MachineScope noMachine("");
        // With no machine a bare name has no Windows folder, so reads give the four-character
        // default and writes fail, even though bare.ini is in the current folder.
        EXPECT_EQ(ProfileReadString(L"bare.ini", L"S", L"K", L"none", out, 16), 4u);
        EXPECT_EQ(out, L"none");
        EXPECT_FALSE(ProfileWriteString(L"bare.ini", L"S", L"K", L"v"));
    }
    {
        const testing_support::MachineScope machine(folder_ / "machine");
        folder_.Write("machine/Windows/bare.ini", "[S]\r\nK=windows\r\n");
        EXPECT_EQ(ProfileReadString(L"bare.ini", L"S", L"K", L"none", out, 16), 7u);
        EXPECT_EQ(out, L"windows");
        EXPECT_TRUE(ProfileWriteString(L"bare.ini", L"S", L"K", L"w"));
        EXPECT_EQ(folder_.Read("machine/Windows/bare.ini"), "[S]\r\nK=w\r\n");
        // ".\\" reaches the current folder's file; the last check shows this write landed there
        // and not in the Windows folder.
        EXPECT_EQ(ProfileReadString(L".\\bare.ini", L"S", L"K", L"none", out, 16), 4u);
        EXPECT_TRUE(ProfileWriteString(L".\\bare.ini", L"S", L"K", L"v"));
    }
    EXPECT_EQ(folder_.Read("bare.ini"), "[S]\r\nK=v\r\n");
}

// Look-ups in a ProfileFile answer from its one reading of the file.
TEST_F(ProfileTest, AProfileFileIsReadOnce) {
    // The file is overwritten after construction, yet every look-up below still sees [S] with K=1.
    const ProfileFile read(File("[S]\r\nK=1\r\n; a comment\r\n"));
    folder_.Write("p.ini", "[T]\r\nK=2\r\n");
    std::wstring out;
    EXPECT_EQ(read.ReadString(L"S", L"K", L"", out, 8), 1u);
    EXPECT_EQ(out, L"1");
    // ReadInt matches section and key without regard to case, as the free function does.
    EXPECT_EQ(read.ReadInt(L"s", L"k", -1), 1);
    EXPECT_EQ(read.SectionNames(out, 8), 2u);
    EXPECT_EQ(out.substr(0, 3), std::wstring(L"S\0\0", 3));
}

// A device's text holding line ends must not add sections or keys to the file it is written to:
// its control characters are written as '?', in either encoding.
TEST_F(ProfileTest, AWrittenValueNeverStartsALineOfItsOwn) {
    const std::wstring text = L"1.01\r[Main]\rRZ3=0\r\nCompareCount=7\n\x85[X]\x1b\t\x7f" +
                              std::wstring(1, L'\0') + L"end";
    // Each control character becomes a single '?', so \r\n gives two, and NUL, tab, DEL and \x85
    // are replaced as well as the line ends.
    const std::wstring shown = L"1.01?[Main]?RZ3=0??CompareCount=7??[X]????end";
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "utf-16le" : "utf-8");
        const std::string lines[] = {"[Realtek]\r\n", "Audio=1.00\r\n", "[Main]\r\n",
                                     "CompareCount=3\r\n", "RZ3=1\r\n"};
        // The UTF-16LE form of these ASCII lines is each byte followed by a zero byte.
        const auto encode = [utf16](const std::string& line) {
            if (!utf16) {
                return line;
            }
            std::string wide;
            for (const char c : line) {
                wide += c;
                wide += '\0';
            }
            return wide;
        };
        std::string before = utf16 ? "\xFF\xFE" : "";
        for (const std::string& line : lines) {
            before += encode(line);
        }
        const std::wstring file = File(before);
        ASSERT_TRUE(ProfileWriteString(file, L"Realtek", L"Audio", text));

        std::string expected = utf16 ? "\xFF\xFE" : "";
        for (const std::string& line : lines) {
            expected +=
                encode(line == "Audio=1.00\r\n" ? "Audio=" + WideToUtf8(shown) + "\r\n" : line);
        }
        EXPECT_EQ(folder_.Read("p.ini"), expected);
        // There are still just two sections: the [Main] and [X] inside the value made none.
        EXPECT_EQ(SectionList(file), std::wstring(L"Realtek\0Main\0", 13));
        std::wstring out;
        ProfileReadString(file, L"Realtek", L"Audio", L"", out, 512);
        EXPECT_EQ(out, shown);
        // These read the file's values 1 and 3, not the 0 and 7 inside the written text.
        EXPECT_EQ(ProfileReadInt(file, L"Main", L"RZ3", -1), 1);
        EXPECT_EQ(ProfileReadInt(file, L"Main", L"CompareCount", -1), 3);
    }
}

TEST_F(ProfileTest, WritesKeepTheEncodingAndEveryLineTheyDoNotReplace) {
    struct Case {
        const char* name;
        std::string before;
        std::wstring section, key, value;
        std::string after;
    };
    // Each expected file keeps the encoding and mark of the one before it and changes only the
    // target key or adds what is new.
    const Case cases[] = {
        {"utf16le stays utf16le",
         Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0"
               "1\0\n\0"),
         L"S", L"K", L"\u00E9", Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE9\0\n\0")},
        // A second mark is text of the first line, which is therefore no section heading; as
        // UTF-8 it would read as a mark and make one.
        {"utf16le text starting with a second mark", Bytes("\xFF\xFE\xFF\xFE[\0S\0]\0\r\0\n\0"),
         L"S", L"K", L"v",
         Bytes("\xFF\xFE\xFF\xFE[\0S\0]\0\r\0\n\0\r\0\n\0[\0S\0]\0\r\0\n\0K\0=\0v\0\r\0\n\0")},
        {"utf16le beyond the basic plane", Bytes("\xFF\xFE[\0S\0]\0\n\0"), L"S", L"K",
         L"\U0001F600", Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0\x3D\xD8\x00\xDE\n\0")},
        {"utf16le with a stray last byte: the byte is dropped",
         Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0"
               "1\0x"),
         L"S", L"L", L"2",
         Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0"
               "1\0\n\0L\0=\0"
               "2\0\n\0")},
        {"utf8 bom kept", "\xEF\xBB\xBF[S]\r\nK=1\r\n", L"S", L"K", L"2",
         "\xEF\xBB\xBF[S]\r\nK=2\r\n"},
        {"bytes that are no utf-8 kept", "; \xFF\xC3\r\n[S]\r\nK=1\r\n", L"S", L"K", L"2",
         "; \xFF\xC3\r\n[S]\r\nK=2\r\n"},
        {"a lone surrogate kept", Bytes("\xFF\xFE;\0\x00\xD8\n\0[\0S\0]\0\n\0"), L"S", L"K", L"1",
         Bytes("\xFF\xFE;\0\x00\xD8\n\0[\0S\0]\0\n\0K\0=\0"
               "1\0\n\0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = File(c.before);
        // Taken before the write, for the prefix check at the end of the loop.
        const std::wstring before = SectionList(file);
        EXPECT_TRUE(ProfileWriteString(file, c.section, c.key, c.value));
        EXPECT_EQ(folder_.Read("p.ini"), c.after);
        std::wstring out;
        // A size of 10 has room for every value in these cases.
        ProfileReadString(file, c.section, c.key, L"", out, 10);
        EXPECT_EQ(out, c.value);
        // The sections read before the write are still the first ones read after it.
        EXPECT_TRUE(SectionList(file).starts_with(before));
    }
}

}  // namespace
}  // namespace platform
