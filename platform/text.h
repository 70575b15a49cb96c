// Text conversions and formatting. Wide text is std::wstring holding Unicode code points.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Invalid sequences (bad bytes, overlongs, surrogates, values past U+10FFFF) become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
// A valid surrogate pair in the input is joined; a lone surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view wide);
// UTF-16 code units (e.g. a UTF-16LE file's contents) to wide text; lone surrogates become U+FFFD.
std::wstring Utf16ToWide(std::u16string_view utf16);

// Each byte becomes the character of the same value (0..255), as vendor libraries' texts are read.
std::wstring BytesToWide(std::string_view bytes);

// A C0 or C1 control character or DEL: none may reach a line of text, a console or a file as it
// stands, since each could end the line or start a code of its own.
bool IsControlChar(wchar_t c);
// The text with every control character shown as '?'.
std::wstring ShowControlChars(std::wstring_view text);

// printf-style formatting into a wide string; a wide string argument takes %ls.
std::wstring FormatText(const wchar_t* format, ...);
std::wstring FormatTextV(const wchar_t* format, va_list args);

// The same into a fixed buffer of `capacity` characters with its terminating zero: the result is
// cut to at most capacity - 1 characters, as the system's fixed buffers truncate.
std::wstring FormatTextCapped(std::size_t capacity, const wchar_t* format, ...);

}  // namespace platform
