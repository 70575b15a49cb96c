// Staging of the outside programs and firmware files into the current directory.
#pragma once

#include <array>
#include <string>

namespace update {

// The outside programs and libraries staged from "general\\", in staging order.
inline constexpr std::array<const wchar_t*, 4> kGeneralFiles = {
    L"ccg4_dock_fw_update.exe",
    L"cyusbserial.dll",
    L"RvcLib.dll",
    L"WdfCoinstaller01011.dll",
};

// Copies the four files of "general\\" and the configured "RZ3\\" files into the current
// directory, overwriting earlier copies; a copy that fails is passed over. A configured name that
// NameRefusal refuses is not copied and a line naming it goes to the run log (and to
// StagingReport).
void StageFiles();

// Why a configured file name is refused, by staging and by every reader of staging's copies (the
// audio image, the Cypress files; the hub chip files are read where they are): "is not a plain
// file name" (a path separator, a drive, "." or ".."), "is one of the tool's own files" (its
// Config.ini, its programs, the run log, CurrentVersion.log, the updater's report; compared as
// Windows opens files), "is a device name" (IsDeviceName: NUL, CON, COM1 and the like). "" for a
// name that is taken, and for an absent (empty) one.
std::wstring NameRefusal(const std::wstring& name);

// A configured file name or path as run-log lines show it: in quotes, control characters as '?'.
std::wstring QuotedFileName(const std::wstring& name);
// A run-log line about a configured file: "<step>: \"<name>\" <what>, <outcome>\r\n".
std::wstring FileLine(const wchar_t* step, const std::wstring& name, const std::wstring& what,
                      const wchar_t* outcome);

// Whether this run's staging made the copy of that name (as written, relative to the current
// directory); the finish deletes only such copies.
bool WasStagedThisRun(const std::wstring& name);

// Forgets what staging made, as at the start of a run before its staging.
void ForgetStagedFiles();

// The run-log lines of the names the last staging passed over, for a front end that starts its
// run log after the staging ("" when none).
std::wstring StagingReport();

}  // namespace update
