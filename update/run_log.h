// The run log: UTF-8 text appended to a file in the current directory.
#pragma once

#include <string>

namespace update {

// The run log's name in the current folder.
inline constexpr const wchar_t* kRunLogFileName = L"Tavrin_USB-C_Dock_Z9.log";

// kRunLogFileName, set by the front end before the first append.
extern std::wstring g_strLogFileName;

// Appends the text up to its first zero character whole, or not at all when its UTF-8 form with
// a terminating zero needs more than 2048 bytes or the file cannot be opened. Adds no line end.
void AppendLog(const std::wstring& text);

// Appends the text on lines of its own: first a line end when the last append left its line
// open (an error text has none), then the text with each "\n" as "\r\n", then "\r\n".
void AppendLogLines(const std::wstring& text);

// Forgets that the last append left its line open, as for a new run log (tests).
void ResetRunLogLine();

// The header of a run, as four appends: the title line (ended by the caller), a rule of 36 '=',
// the local date and time as "%c" gives it, and a line end with another rule.
void AppendLogHeader(const std::wstring& titleLine);

}  // namespace update
