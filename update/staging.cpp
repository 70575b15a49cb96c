/*
 * Copies the helper programs from "general\\" and the configured firmware files from "RZ3\\" into
 * the current directory. A name is refused when it is not a plain file name, is a device name or
 * is one of the tool's own files. g_staged records the copies this run actually made, and
 * WasStagedThisRun answers from it. g_report gathers the refusal lines for a front end whose log
 * starts after staging. StageFiles clears both before it copies anything.
 */
#include "update/staging.h"

#include <set>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/outside_updater.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace update {

namespace {

// Names are stored as written and compared exactly; a name is inserted only after its copy
// succeeded.
std::set<std::wstring> g_staged;
std::wstring g_report;

// The files the tool owns in its folder, besides the running program itself.
constexpr std::wstring_view kOwnFiles[] = {
    kConfigFileName,           L"dockupdate",   L"dockupdate.exe",   L"dockupdate-console",
    L"dockupdate-console.exe", kRunLogFileName, kVersionSummaryFile, kFwUpdateReportFile,
};

bool IsOwnFile(const std::wstring& name) {
    for (const std::wstring_view own : kOwnFiles) {
        if (platform::SameFileName(name, own)) {
            return true;
        }
    }
    const std::wstring path = platform::ExecutablePath();
    // When the path has no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole path
    // is taken. For example, "C:\\tools\\dockupdate.exe" gives "dockupdate.exe".
    const std::wstring_view program = std::wstring_view(path).substr(path.rfind(L'\\') + 1);
    return !program.empty() && platform::SameFileName(name, program);
}

void Stage(const std::wstring& folder, const std::wstring& name) {
    if (name.empty()) {
        return;  // an absent key: nothing to copy
    }
    if (const std::wstring why = NameRefusal(name); !why.empty()) {
        const std::wstring line = FileLine(L"Staging", name, why, L"not copied");
        g_report += line;
        AppendLog(line);
        return;
    }
    // A failed copy is not recorded, so WasStagedThisRun stays false for that name.
    if (platform::CopyFileOver(folder + name, L".\\" + name)) {
        g_staged.insert(name);
    }
}

}  // namespace

void ForgetStagedFiles() {
    g_staged.clear();
    g_report.clear();
}

void StageFiles() {
    // Cleared first so that the set and the report describe only this staging.
    ForgetStagedFiles();
    for (const wchar_t* name : kGeneralFiles) {
        Stage(L"general\\", name);
    }
    const ConfigSettings& c = g_config;
    for (const std::wstring* name :
         {&c.Realtek_File, &c.BillBoard_File1, &c.BillBoard_File2, &c.HX3_File1, &c.HX3_File2,
          &c.CCG4_File1, &c.CCG4_File2, &c.KivratApp_File, &c.Sorvin_File, &c.DriverFilePathP1,
          &c.DriverFilePathHost}) {
        Stage(L"RZ3\\", *name);
    }
}

std::wstring NameRefusal(const std::wstring& name) {
    if (name.empty()) {
        return {};
    }
    // This check runs first, so the device-name and own-file checks only ever see a bare name.
    if (!platform::IsPlainFileName(name)) {
        return L"is not a plain file name";
    }
    if (platform::IsDeviceName(name)) {
        return L"is a device name";  // Windows would open the device, not a file
    }
    return IsOwnFile(name) ? L"is one of the tool's own files" : L"";
}

std::wstring QuotedFileName(const std::wstring& name) {
    return L"\"" + platform::ShowControlChars(name) + L"\"";
}

std::wstring FileLine(const wchar_t* step, const std::wstring& name, const std::wstring& what,
                      const wchar_t* outcome) {
    return std::wstring(step) + L": " + QuotedFileName(name) + L" " + what + L", " + outcome +
           L"\r\n";
}

bool WasStagedThisRun(const std::wstring& name) {
    return g_staged.count(name) != 0;
}

std::wstring StagingReport() {
    return g_report;
}

}  // namespace update
