/*
 * Drives the windowed tool's version pass. It powers and queries the dock, reads the hub chips,
 * the Cypress update log and the Realtek version, shows what it found, names the current released
 * set and decides what the update run must write. Each failing or final step ends through EndRun,
 * which gives FinishRun a callback that quits the window with code 0. Otherwise the pass arms
 * IDT_DOCK_RECHECK, and RecheckDock, on that timer, confirms that the dock is still present and
 * then offers or launches the Update command. FormatHubVersionText also sets m_bHDMI_Connected,
 * which the comparisons and the next pass read.
 */
#include "update/version_pass.h"

#include "platform/text.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/dock_detection.h"
#include "update/finish_run.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/update_run.h"
#include "update/version_check.h"

namespace update {

namespace {

constexpr uint32_t kRecheckMs = 1000;
constexpr Colour kWhite = 0xFFFFFF;

void EndRun(MainWindow& window) {
    FinishRun([&window] { window.Quit(0); });
}

}  // namespace

std::wstring FormatHubVersionText() {
    std::wstring text = L"Current on-board info:\r\n";
    // Assumed true. It is cleared below only when Port#1 has a firmware file and its chip did not
    // answer.
    m_bHDMI_Connected = true;
    const bool several = g_config.m_nHubFwFileCount > 1;
    for (int i = 0; i < 3; ++i) {
        if (!IsFwFileConfigured(i)) {
            continue;
        }
        // The prefix is left out only for instance 0 when a single firmware file is configured.
        const std::wstring prefix = several || i != 0 ? GetInstancePrefix(i) : L"";
        const ChipInfo& chip = m_aChipInfo[i];
        const BinInfo& bin = m_aBinInfo[i];
        std::wstring line1;
        std::wstring line2;
        if (chip.type != CHIP_NONE) {
            const std::wstring version = GetChipVersionText(chip);
            FoundHubVersion(i) = version;
            line1 = L"   " + prefix + version;
            // The second line shows the new version when the BIN matches the chip type and has a
            // nonzero version, and a mismatch warning naming the BIN's chip when the types differ;
            // otherwise it stays empty.
            if (bin.type == chip.type) {
                if (bin.fwVersion != 0) {
                    line2 = L"New F/W Version: " + GetBinVersionText(bin);
                }
            } else if (bin.type != CHIP_NONE) {
                line2 = platform::FormatText(L"F/W BIN file not matched! (%ls)",
                                             ZeltAuxIsp::GetChipName(bin.type).c_str());
            }
        } else {
            line1 = platform::FormatText(L"   %lsConnection failed! (%ls)", prefix.c_str(),
                                         m_strChipError[i].c_str());
            if (i == ISP_PORT_1) {
                m_bHDMI_Connected = false;
            }
        }
        // Each configured instance gives two lines, so an empty second line still leaves a blank
        // line. With several files, the second line is indented 12 spaces.
        text += line1 + L"\r\n" + (several ? std::wstring(12, L' ') : L"") + line2 + L"\r\n";
    }
    return text;
}

void RunVersionPass(MainWindow& window) {
    const ProgressFn progress = [&window](int position, int) { window.SetProgressPos(position); };
    window.ShowItem(IDC_PROGRESS, true);
    window.SetProgressPos(0);
    window.SetProgressRange(0, 100);
    window.SetItemText(IDC_STATUS, L"Preparing to start the firmware update...");
    ScanGraphicsPort(window);
    // The GPIO is switched on only while m_bHDMI_Connected is false, and this pass sets that flag
    // only later, in FormatHubVersionText.
    if (!m_bHDMI_Connected) {
        SwitchDockGpioOn(progress);
    }
    RunVersionReportAndWait(progress);
    ScanGraphicsPort(window);  // this scan's outcome is the one that counts
    window.SetBackgroundColour(IDC_LOG, kWhite);
    ReadHubChipInfo();
    const std::wstring hubText = FormatHubVersionText();
    AppendLog(hubText);
    window.SetItemText(IDC_LOG, hubText);
    window.SetProgressPos(85);

    // A failed read of the Cypress log ends the run before any version is compared.
    if (const FwLogResult parsed = ParseFwUpdateLog(); parsed != FWLOG_OK) {
        window.MessageBox(FwLogResultText(parsed), FwLogResultCaption(parsed));
        EndRun(window);
        return;
    }
    window.SetProgressPos(95);
    ReadRealtekVersion();
    window.SetProgressPos(100);

    ReadNewVersions();
    // DecideUpdateFlags never runs on this path, because DecimalValue gives 0 for a missing or
    // non-numeric TotalVersion.
    if (g_newVersions.TotalVersion == 0) {
        window.MessageBox(L"Can't find correct config.ini data, please consult vender to fix it",
                          L"Error");
        EndRun(window);
        return;
    }
    int32_t compareCount = 0;
    std::wstring currentSet;
    const bool matched = FindCurrentVersionSet(compareCount, currentSet);
    // The matched set's VersionInfo is shown. The recheck is armed here, and armed again at the
    // end when updates are required.
    if (matched) {
        window.SetItemText(IDC_CURRENT_VERSION, currentSet);
        window.SetTimer(IDT_DOCK_RECHECK, kRecheckMs);
    }
    window.ShowItem(IDC_CURRENT_VERSION_LABEL, matched);
    window.ShowItem(IDC_CURRENT_VERSION, matched);
    // The log gets the last compare count whether or not a set matched.
    WriteCurrentVersionLog(compareCount);

    // ShowVersion ends the run before the flags are decided, so they stay false and no update is
    // offered.
    if (m_bShowVersion) {
        window.MessageBox(FormatVersionSummary(), L"Firmware Version");
        // The GPIO goes off and the staged copies go, as on every other end of a run.
        EndRun(window);
        return;
    }
    DecideUpdateFlags();
    WriteUpdateFlagsLog();
    // Hides the current set unless both HDMI or DP and Port#1 answered, even when a set matched.
    if (!(m_bHDMI_or_DP_Connected && m_bHDMI_Connected)) {
        window.ShowItem(IDC_CURRENT_VERSION_LABEL, false);
        window.ShowItem(IDC_CURRENT_VERSION, false);
    }
    if (!AnyUpdateRequired()) {
        // Hub chips that could not be read are not current: the end says they were not updated.
        if (HubChipsUnreached()) {
            ShowRunEnd(window, UpdateOutcome{.hubChipsUnreached = true});
        } else {
            window.MessageBox(L"Current firmware is the latest one\nPlease click OK to Exit",
                              L"Tavrin USB-C Z9 Dock");
        }
        EndRun(window);
        return;
    }
    window.SetProgressPos(100);
    window.ShowItem(IDC_PROGRESS, false);
    window.SetTimer(IDT_DOCK_RECHECK, kRecheckMs);
}

void RecheckDock(MainWindow& window) {
    // The timer is killed first, so each arming gives exactly one recheck.
    window.KillTimer(IDT_DOCK_RECHECK);
    if (!DetectDock()) {
        window.MessageBox(
            L"Tavrin USB-C Dock Z9 is not connected, please connect it before run this utility!",
            L"Warnning");
        EndRun(window);
        return;
    }
    window.SetItemText(IDC_DOCK_STATUS, L"Tavrin USB-C Dock Z9 is detected");
    if (!AnyUpdateRequired()) {
        return;
    }
    // AutoLaunch posts the Update command itself; otherwise the button is enabled and shown for
    // the user.
    if (m_bAutoLaunch) {
        window.PostCommand(IDC_UPDATE);
    } else {
        window.EnableItem(IDC_UPDATE, true);
        window.ShowItem(IDC_UPDATE, true);
    }
}

}  // namespace update
