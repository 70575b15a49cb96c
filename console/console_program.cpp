#include "console/console_program.h"

#include <string>

#include "console/config_console.h"
#include "console/console_output.h"
#include "console/update_run_console.h"
#include "console/version_check_console.h"
#include "platform/files.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/dock_detection.h"
#include "update/finish_run.h"
#include "update/program_state.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace console {

uint8_t m_nExitCode = EXIT_OK;
bool m_bRunUpdate = true;

namespace {

constexpr const wchar_t* kDockNotDetectedText =
    L"The Tavrin USB-C Dock Z9 was not detected\r\nPlease plug the Tavrin USB-C Dock Z9 into a "
    L"USB-C port that support DP Alt mode.\r\n";

// On the console in the error colour and in the run log.
void ShowError(const std::wstring& text) {
    PrintErrorText(text);
    update::AppendLog(text);
}

// The old run log stays only with NotDeleteLogFile exactly 1 (the windowed tool keeps it for any
// value but 0 and -1).
void DeleteOldRunLog() {
    std::wstring dir;
    const int32_t keep = update::ExecutableDirectory(dir)
                             ? update::ReadIniInt(dir + update::kConfigFileName, L"Firmware Update",
                                                  L"NotDeleteLogFile")
                             : -1;
    if (keep != 1) {
        platform::DeleteFileAt(update::g_strLogFileName);  // no such file: nothing to do
    }
}

}  // namespace

int RunConsole() {
    update::g_strLogFileName = update::kRunLogFileName;
    ClearConsoleFromRow(0);
    DeleteOldRunLog();
    const std::wstring title =
        std::wstring(L"Tavrin Dock Firmware Update Tool") + L" (console) v" + L"5.0.2" + L"\r\n";
    PrintWide(title);
    update::AppendLogHeader(title);

    if (!update::DetectDock()) {
        ShowError(kDockNotDetectedText);
        return EXIT_NOT_UPDATED;
    }
    std::wstring text;
    if (!ReadConfigConsole(text)) {
        ShowError(text);
        return EXIT_NOT_UPDATED;
    }
    const std::wstring newVersion = L"New version: " + update::g_config.VersionInfo + L"\r\n";
    PrintWide(newVersion);
    update::AppendLog(newVersion);

    GetFwVersionConsole();
    if (update::m_bShowVersion || !m_bRunUpdate) {
        return m_nExitCode;
    }
    if (!update::DetectDock()) {
        ShowError(kDockNotDetectedText);
        // The GPIO goes off and the staged copies go, as on every other end of the run.
        update::FinishRun();
        return EXIT_NOT_UPDATED;
    }
    RunUpdateConsole();
    return m_nExitCode;
}

void ResetConsoleState() {
    update::ResetProgramState();
    m_nExitCode = EXIT_OK;
    m_bRunUpdate = true;
    ResetUpdateRunConsole();
}

}  // namespace console
