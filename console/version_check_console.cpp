/*
 * Runs the version pass before any update: scans the graphics port, switches the dock GPIO on when
 * HDMI is not seen, waits for the version report, rescans, then reads the hub chips, the updater's
 * log, the Realtek and new versions, and compares them with the released sets. Every early end
 * goes through EndPass, which finishes the run, sets the exit code and clears m_bRunUpdate so the
 * program skips RunUpdateConsole. Reaching the end of GetFwVersionConsole with a part flagged
 * leaves m_bRunUpdate untouched, and the update follows.
 */
#include "console/version_check_console.h"

#include "console/console_output.h"
#include "console/console_program.h"
#include "console/update_run_console.h"
#include "isp/zelt_aux_isp.h"
#include "platform/text.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/finish_run.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/update_run.h"
#include "update/version_check.h"

namespace console {

namespace {

using update::g_config;
using update::g_currentVersions;

// The run ends after the pass: the finish, and the code main returns.
void EndPass(ConsoleExitCode code) {
    // The run is finished before the code is set, on every early end alike.
    update::FinishRun();
    m_nExitCode = code;
    m_bRunUpdate = false;
}

std::wstring VersionDisplayText() {
    const update::CurrentVersions& f = g_currentVersions;
    return L"BillBoard=" + f.BillBoard + L"\r\nHX3u=" + f.HX3u + L"\r\nHX3d=" + f.HX3d +
           L"\r\nccg4=" + f.ccg4 + L"\r\nQuenra_Host=" + f.Host + L"\r\nQuenra_port1=" + f.port1 +
           L"\r\nQuenra_port2=" + f.port2 + L"\r\nAudio=" + f.Audio +
           L"\n\rYou can find these info on CurrentVersion.log file.\n\r\n\r";
}

}  // namespace

void ScanGraphicsPortConsole() {
    // The selector starts at 0 and is dropped after the scan.
    uint32_t selector = 0;
    update::FindGraphicsPort(selector);
}

std::wstring FormatHubVersionTextConsole() {
    const std::wstring indent(12, L' ');
    std::wstring text;
    for (int i = 0; i < 3; ++i) {
        if (!update::IsFwFileConfigured(i)) {
            continue;
        }
        // Every instance after the first gets its prefix, and the first gets one only with more
        // than one hub file; e.g. count 1: i 0 has none, i 2 has its prefix.
        const bool marked = g_config.m_nHubFwFileCount > 1 || i > 0;
        const std::wstring prefix = marked ? update::GetInstancePrefix(i) : L"";
        const ChipInfo& chip = update::m_aChipInfo[i];
        const BinInfo& bin = update::m_aBinInfo[i];
        std::wstring line1;
        std::wstring line2;
        if (chip.type != CHIP_NONE) {
            // The version text is written into the update control's stored version for this
            // instance.
            std::wstring& version = update::FoundHubVersion(i);
            version = update::GetChipVersionText(chip);
            line1 = L"   " + prefix + version;
            // The second line names the new version only when the bin's chip type matches the
            // chip; another non-empty type is reported as a mismatch, and no bin leaves the line
            // empty.
            if (bin.type == chip.type) {
                line2 = L"New F/W Version: " + update::GetBinVersionText(bin);
            } else if (bin.type != CHIP_NONE) {
                line2 = platform::FormatText(L"F/W BIN file not matched! (%ls)",
                                             ZeltAuxIsp::GetChipName(bin.type).c_str());
            }
        } else {
            // A chip that did not answer shows its error on an indented second line, and line2
            // stays empty.
            line1 = platform::FormatText(L"   %lsConnection failed!\r\n%ls(%ls)", prefix.c_str(),
                                         indent.c_str(), update::m_strChipError[i].c_str());
            // Port#1 not answering clears m_bHDMI_Connected, undoing the true set just before this
            // text is built.
            if (i == ISP_PORT_1) {
                update::m_bHDMI_Connected = false;
            }
        }
        // Marked instances indent the second line by 12 spaces, unmarked ones by 3.
        text += line1 + L"\r\n" + (marked ? indent : L"   ") + line2 + L"\r\n";
    }
    return text;
}

void GetFwVersionConsole() {
    ScanGraphicsPortConsole();
    PrintNarrowFormat("\n\r\n\r m_bHDMI_Connected = %d,m_bHDMI_or_DP_Connected=%d \n\r\n\r",
                      update::m_bHDMI_Connected ? 1 : 0, update::m_bHDMI_or_DP_Connected ? 1 : 0);
    // Without HDMI the GPIO is switched on before the version report is awaited.
    if (!update::m_bHDMI_Connected) {
        PrintNarrow("\n\r\n\r Run turn on GPIO \n\r\n\r");
        update::SwitchDockGpioOn();
    }
    update::RunVersionReportAndWait();
    // Rescanned after the report; HDMI is then taken as connected, so only a silent Port#1 can
    // clear it again.
    ScanGraphicsPortConsole();
    update::m_bHDMI_Connected = true;

    // A silent chip's firmware file is read too, as the windowed pass does; the engine never
    // programs it from here (no driver is handed over) and the text leaves it out.
    update::ReadHubChipInfo();
    const std::wstring hubText = FormatHubVersionTextConsole();
    update::AppendLog(hubText);
    PrintWide(hubText);

    // Any parse result other than FWLOG_OK ends the pass with EXIT_NOT_UPDATED.
    if (update::ParseFwUpdateLog() != update::FWLOG_OK) {
        PrintNarrow(
            "An unexpected system issue is identified, please re-plug the dock and re-run the "
            "tool.\n\r");
        EndPass(EXIT_NOT_UPDATED);
        return;
    }
    update::ReadRealtekVersion();
    update::ReadNewVersions();
    // A zero total means config.ini gave no released set to compare against.
    if (update::g_newVersions.TotalVersion == 0) {
        PrintNarrow("Can't find correct config.ini data, please consult vender to fix it\n\r");
        EndPass(EXIT_NOT_UPDATED);
        return;
    }
    int32_t compareCount = 0;
    std::wstring currentSet;
    update::FindCurrentVersionSet(compareCount, currentSet);
    update::WriteCurrentVersionLog(compareCount);

    // With m_bShowVersion the pass ends with EXIT_OK before any update flag is decided.
    if (update::m_bShowVersion) {
        PrintWide(VersionDisplayText());
        PrintWide(L"New version: " + g_config.VersionInfo + L"\r\nCurrent version: " + currentSet +
                  L"\r\n");
        EndPass(EXIT_OK);
        return;
    }
    update::DecideUpdateFlags();
    update::WriteUpdateFlagsLog();
    if (!update::AnyUpdateRequired()) {
        // Hub chips that could not be read are not current: the end says they were not updated.
        if (update::HubChipsUnreached()) {
            const update::UpdateOutcome outcome{.hubChipsUnreached = true};
            PrintNarrow(ConsoleEndText(outcome));
            update::AppendLogLines(update::UpdateEndText(outcome));
        } else {
            PrintNarrow("\n\rCurrent firmware is the latest one,\nPlease click OK to Exit.");
        }
        // m_bRunUpdate stays set only when some part was flagged.
        EndPass(EXIT_NOT_UPDATED);
    }
}

}  // namespace console
