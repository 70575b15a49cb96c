#include "update/outside_updater.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unshared_file.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/dock_identity.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace update {

bool m_bGpioOn = false;

namespace {

// The Cypress update that was still running at its limit: it may still write the parts.
std::unique_ptr<platform::Process> g_runningUpdater;
std::optional<int> g_lateExit;

constexpr uint32_t kGpioStepMs = 200;
constexpr int kCypressWaitSteps = 100;
constexpr uint32_t kCypressStepMs = 300;
constexpr uint32_t kCypressExitStepMs = 500;
constexpr std::size_t kValueMax = 18;

// "ccg4_dock_fw_update.exe -vid XXXX -pid XXXX": every line starts so.
std::string LineHead() {
    char head[64];
    std::snprintf(head, sizeof head, "ccg4_dock_fw_update.exe -vid %04X -pid %04X",
                  kDockUsbVendorId, kDockUsbProductId);
    return head;
}

void StartUpdater(const char* switches) {
    platform::StartHidden(LineHead() + " " + switches);
}

bool IsValueChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
}

// Each anchor is searched from where the previous one was found; the value starts two characters
// after the last one (the ':') and stays within the text read.
std::string ValueAfter(std::string_view text, std::initializer_list<std::string_view> anchors) {
    std::size_t at = 0;
    for (const auto anchor : anchors) {
        at = text.find(anchor, at);
        if (at == std::string_view::npos) {
            return {};
        }
    }
    std::string value;
    for (std::size_t i = at + 2;
         i < text.size() && value.size() < kValueMax && IsValueChar(text[i]); ++i) {
        value.push_back(text[i]);
    }
    return value;
}

// Firmware 1 unless "Active Firmware" is followed by "Firmware-" and a character other than '1'.
// With nothing after "Firmware-" the report's end stands there, which is not '1'.
bool SecondFirmwareActive(std::string_view text) {
    const auto active = text.find("Active Firmware");
    if (active == std::string_view::npos) {
        return false;
    }
    constexpr std::string_view kSlot = "Firmware-";
    const auto slot = text.find(kSlot, active);
    if (slot == std::string_view::npos) {
        return false;
    }
    const std::size_t digit = slot + kSlot.size();
    return digit >= text.size() || text[digit] != '1';
}

// A name the quoted narrow line carries unchanged and that cannot close its quotes early:
// printable characters of the 8-bit range, which narrowing keeps, and no quote.
bool FitsQuoted(const std::wstring& name) {
    for (const wchar_t c : name) {
        if (platform::IsControlChar(c) || c > 0xFF || c == L'"') {
            return false;
        }
    }
    return name.empty() || name.back() != L'\\';
}

}  // namespace

void SetDockGpio(bool on) {
    if (on) {
        StartUpdater("-dpc 1");
        platform::SleepMs(kGpioStepMs);
        StartUpdater("-dpc 1");
        platform::SleepMs(kGpioStepMs);
        RunVersionReport();
        platform::SleepMs(kGpioStepMs);
        m_bGpioOn = true;
    } else {
        StartUpdater("-dpc 0");
        StartUpdater("-dpc 0");
        platform::SleepMs(kGpioStepMs);
        RunVersionReport();
    }
}

void RunVersionReport() {
    // A report left by an earlier run must never pass for the dock's current versions.
    platform::DeleteFileAt(kFwUpdateReportFile);
    StartUpdater("-v");
}

FwLogResult ParseFwUpdateLog() {
    std::vector<uint8_t> bytes;
    if (!platform::ReadFileUnshared(kFwUpdateReportFile, kFwUpdateLogReadMax, bytes)) {
        return FWLOG_NO_FILE;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    text = text.substr(0, text.find('\0'));  // the report is text: it ends at a zero byte
    if (text.find("Cypress Device not found!") != std::string_view::npos) {
        return FWLOG_DEVICE_NOT_FOUND;
    }
    const std::string billboard =
        ValueAfter(text, {"Billboard Firmware Version", "-----", "Version", ":"});
    const std::string hx3d =
        ValueAfter(text, {"DOWNSTREAM HX3 VERSION INFO", "-----", "Version", ":"});
    const std::string hx3u =
        ValueAfter(text, {"UPSTREAM HX3 VERSION INFO", "-----", "Version", ":"});
    const std::string fw1 =
        ValueAfter(text, {"CCGx Firmware-1 Version:", "Application Version", ":"});
    const std::string fw2 =
        ValueAfter(text, {"CCGx Firmware-2 Version:", "Application Version", ":"});
    g_currentVersions.BillBoard = platform::BytesToWide(billboard);
    g_currentVersions.HX3d = platform::BytesToWide(hx3d);
    g_currentVersions.HX3u = platform::BytesToWide(hx3u);
    g_currentVersions.ccg4 = platform::BytesToWide(SecondFirmwareActive(text) ? fw2 : fw1);
    return FWLOG_OK;
}

const wchar_t* FwLogResultText(FwLogResult result) {
    switch (result) {
        case FWLOG_NO_FILE:
            return L"An unexpected system issue is identified, please re-plug the dock and re-run "
                   L"the tool.";
        case FWLOG_DEVICE_NOT_FOUND:
            return L"An unexpected system issue is identified, please re - plug the dock and re - "
                   L"run the tool.";
        case FWLOG_OK:
            break;
    }
    return L"";
}

const wchar_t* FwLogResultCaption(FwLogResult result) {
    return result == FWLOG_DEVICE_NOT_FOUND ? L"Error" : L"OK";
}

bool BuildCypressUpdateLine(std::string& line) {
    line.clear();
    const std::pair<const wchar_t*, const std::wstring*> pieces[] = {
        {L"-bf ", &g_config.BillBoard_File1}, {L" -bc ", &g_config.BillBoard_File2},
        {L" -cfu1 ", &g_config.CCG4_File1},   {L" -cfu2 ", &g_config.CCG4_File2},
        {L" -hfu ", &g_config.HX3_File1},     {L" -hfd1 ", &g_config.HX3_File2},
    };
    std::wstring wide = platform::Utf8ToWide(LineHead()) + L" ";
    for (const auto& [sw, name] : pieces) {
        // The updater would read a refused name where it leads.
        if (const std::wstring why = NameRefusal(*name); !why.empty()) {
            AppendLog(FileLine(L"RunCypressUpdater", *name, why, L"update not started!"));
            return false;
        }
        if (!FitsQuoted(*name)) {
            AppendLog(
                L"RunCypressUpdater: file name not usable in the command line, update not "
                L"started!\r\n");
            return false;
        }
        wide += sw + (L"\"" + *name + L"\"");
    }
    if (wide.size() > kCypressLineCapacity - 1) {
        AppendLog(L"RunCypressUpdater: command line too long, update not started!\r\n");
        return false;
    }
    line.assign(wide.begin(), wide.end());  // every character fits in 8 bits: narrowing keeps it
    return true;
}

CypressUpdate RunCypressUpdater(const ProgressFn& progress) {
    std::string line;
    if (!BuildCypressUpdateLine(line)) {
        return CypressUpdate::Failed;
    }
    auto updater = platform::StartHiddenProcess(line);
    for (int j = 0; j < kCypressWaitSteps; ++j) {
        if (progress) {
            progress(j, 250);
        }
        platform::SleepMs(kCypressStepMs);
    }
    if (!updater) {
        AppendLog(L"RunCypressUpdater: the updater could not be started!\r\n");
        return CypressUpdate::Failed;
    }
    // Its copies are deleted and the GPIO switched off after this: it must have ended first.
    const auto status = platform::WaitForExit(*updater, kCypressExitLimitMs, kCypressExitStepMs);
    if (!status) {
        AppendLog(platform::FormatText(
            L"RunCypressUpdater: the updater did not end within %u s!\r\n",
            (kCypressWaitSteps * kCypressStepMs + kCypressExitLimitMs) / 1000));
        g_runningUpdater = std::move(updater);
        return CypressUpdate::StillRunning;
    }
    if (*status != 0) {
        AppendLog(platform::FormatText(L"RunCypressUpdater: the updater failed (exit code %d)!\r\n",
                                       *status));
        return CypressUpdate::Failed;
    }
    return CypressUpdate::Updated;
}

bool CypressUpdaterRunning() {
    if (!g_runningUpdater) {
        return false;
    }
    const auto status = g_runningUpdater->ExitStatus();
    if (!status) {
        return true;
    }
    AppendLog(platform::FormatText(
        L"RunCypressUpdater: the updater ended after its limit (exit code %d).\r\n", *status));
    g_runningUpdater.reset();
    g_lateExit = *status;
    return false;
}

std::optional<int> CypressUpdaterLateExit() {
    return g_lateExit;
}

void ForgetCypressUpdater() {
    g_runningUpdater.reset();
    g_lateExit.reset();
}

}  // namespace update
