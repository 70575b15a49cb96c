// Interim settings, run log, staging and launcher until their full versions land: enough for the
// outside programs' code and its tests.
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace platform {
namespace {
Launcher* g_launcher = nullptr;
}
// Without a launcher the result is false and nothing is started.
bool StartHidden(const std::string& commandLine) {
    return g_launcher && g_launcher->Start(commandLine);
}
// Returns the launcher it replaces, so a test can put it back.
Launcher* SetLauncher(Launcher* launcher) {
    Launcher* previous = g_launcher;
    g_launcher = launcher;
    return previous;
}
}  // namespace platform

namespace update {

ConfigSettings g_config;
std::wstring g_strLogFileName;

void AppendLog(const std::wstring& text) {
    const std::string bytes = platform::WideToUtf8(text);
    // A text whose UTF-8 form is 2048 bytes or more is dropped whole, not cut; nothing is written
    // until a log file name is set.
    if (bytes.size() + 1 > 2048 || g_strLogFileName.empty()) {
        return;
    }
    // The file is opened for appending and closed again for each text, in binary mode so line ends
    // stay as given.
    std::ofstream(platform::NativePath(g_strLogFileName), std::ios::binary | std::ios::app)
        << bytes;
}

namespace {
// Names this run copied into the current folder; an empty name or a failed copy is not recorded,
// so WasStagedThisRun only answers yes for copies made here.
std::set<std::wstring> g_staged;
void Stage(const std::wstring& from, const std::wstring& name) {
    if (!name.empty() && platform::CopyFileOver(from + name, L".\\" + name)) {
        g_staged.insert(name);
    }
}
}  // namespace

// General files come from "general\", the configured ones from "RZ3\", each copied into the
// current folder under its own name.
void StageFiles() {
    for (const wchar_t* name : {L"ccg4_dock_fw_update.exe", L"cyusbserial.dll", L"RvcLib.dll",
                                L"WdfCoinstaller01011.dll"}) {
        Stage(L"general\\", name);
    }
    for (const std::wstring* name :
         {&g_config.Realtek_File, &g_config.BillBoard_File1, &g_config.BillBoard_File2,
          &g_config.HX3_File1, &g_config.HX3_File2, &g_config.CCG4_File1, &g_config.CCG4_File2,
          &g_config.KivratApp_File, &g_config.Sorvin_File, &g_config.DriverFilePathP1,
          &g_config.DriverFilePathHost}) {
        Stage(L"RZ3\\", *name);
    }
}

bool WasStagedThisRun(const std::wstring& name) {
    return g_staged.count(name) != 0;
}

}  // namespace update
