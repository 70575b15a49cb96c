/*
 * Converts between UTF-8, UTF-16 units, raw bytes and wide text of code points, and formats
 * printf-style text into wide strings. Each decoder and encoder writes U+FFFD for what it cannot
 * represent instead of failing. JoinSurrogates serves both WideToUtf8 and Utf16ToWide, so wide
 * input holding paired halves encodes like UTF-16. FormatText and FormatTextCapped both format
 * through FormatTextV.
 */
#include "platform/text.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as the three
    // bytes of the replacement.
    if (c > 0x10FFFF || IsSurrogate(c)) {
        c = kReplacement;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes cover U+10000..U+10FFFF. For example, U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Joins surrogate pairs in a sequence of 16- or 32-bit units; lone halves become U+FFFD.
template <typename Unit>
std::wstring JoinSurrogates(std::basic_string_view<Unit> in) {
    std::wstring out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t c = static_cast<char32_t>(in[i]);
        // A high half is joined only when a low half follows at once. Otherwise it falls through
        // and is replaced below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
            const char32_t low = static_cast<char32_t>(in[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A value past U+10FFFF can only come from 32-bit units.
        out += static_cast<wchar_t>(IsSurrogate(c) || c > 0x10FFFF ? kReplacement : c);
    }
    return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            // min is the smallest value this length may carry. A smaller value is an overlong
            // form: C0 80 decodes to 0, which is below 0x80, so it is replaced.
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        int taken = 0;
        // Stops at the end of the input or at the first byte that is not 10xxxxxx, so a cut-short
        // sequence takes only the continuation bytes it has.
        while (taken < extra && i + 1 + taken < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1 + taken]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + 1 + taken]) & 0x3F);
            ++taken;
        }
        if (taken < extra || c < min || c > 0x10FFFF || IsSurrogate(c)) {
            // One replacement for the lead byte and the continuation bytes it took.
            out += static_cast<wchar_t>(kReplacement);
            // The byte that broke the sequence is not consumed and starts the next one. For
            // example, E2 82 41 gives U+FFFD and then 'A'.
            i += 1 + taken;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += 1 + extra;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    const std::wstring joined = JoinSurrogates(wide);
    std::string out;
    out.reserve(joined.size());
    for (wchar_t c : joined) {
        AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::wstring Utf16ToWide(std::u16string_view utf16) {
    return JoinSurrogates(utf16);
}

std::wstring BytesToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(b));
    }
    return out;
}

std::wstring FormatTextV(const wchar_t* format, va_list args) {
    // vswprintf gives no length on overflow, so grow until the text fits; an encoding failure
    // also gives -1, hence the upper bound.
    constexpr std::size_t kMaxChars = std::size_t{1} << 20;
    std::vector<wchar_t> buf(256);
    while (true) {
        va_list copy;
        va_copy(copy, args);
        // vswprintf uses up a va_list, so each attempt formats from a fresh copy and args stays
        // usable for the next attempt.
        const int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            return std::wstring(buf.data(), static_cast<std::size_t>(n));
        }
        // Buffer sizes run 256, 1024, 4096 and so on up to 1048576. A format that still fails at
        // that size yields an empty string.
        if (buf.size() >= kMaxChars) {
            return std::wstring();
        }
        buf.resize(buf.size() * 4);
    }
}

std::wstring FormatText(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatTextV(format, args);
    va_end(args);
    return out;
}

std::wstring FormatTextCapped(std::size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatTextV(format, args);
    va_end(args);
    // This check comes before capacity - 1, which would wrap around for 0. A capacity of 0 leaves
    // no room even for the terminator.
    if (capacity == 0) {
        return std::wstring();
    }
    // For example, capacity 4 with "hello" keeps "hel", because the fourth slot holds the
    // terminator.
    if (out.size() > capacity - 1) {
        out.resize(capacity - 1);
    }
    return out;
}

bool IsControlChar(wchar_t c) {
    // 0x00–0x1F is C0, 0x7F is DEL and 0x80–0x9F is C1.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::wstring ShowControlChars(std::wstring_view text) {
    std::wstring shown(text);
    std::replace_if(shown.begin(), shown.end(), IsControlChar, L'?');
    return shown;
}

}  // namespace platform
