#include "update/update_run.h"

#include <optional>

#include "gfx/gfx_adapter.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "update/config_settings.h"
#include "update/finish_run.h"
#include "update/hub_chips.h"
#include "update/isp_worker.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace update {

namespace {

constexpr const wchar_t* kUpdatingText = L"Updating firmware...";
constexpr const wchar_t* kPowerText =
    L"Disconnect the AC Adapter and host platform from the Dock to complete the update.";

constexpr uint32_t kFinishWaitMs = 1000;

bool g_runStarted = false;
bool g_workerStarted = false;
bool g_ispEndHandled = false;
bool g_partsWritten = false;   // every flagged part's phase is behind the run
bool g_finishPending = false;  // IDT_FINISH_WAIT: the finish waits for what is still written
UpdateOutcome g_outcome;
InstanceSet g_flagged{};

// One engine log line to the log view and the run log.
void ShowLogLine(MainWindow& window, const std::wstring& line) {
    window.AppendItemText(IDC_LOG, line);
    AppendLog(line);
}

void WriteAudioPart(MainWindow& window) {
    window.ShowItem(IDC_PROGRESS, true);
    window.SetItemText(IDC_STATUS, kUpdatingText);
    window.SetProgressRange(0, 100);
    const EepromWrite write =
        WriteRealtekEeprom([&](int pos, int total) { window.SetProgress(pos, total); });
    g_outcome.audioFailed = write != EepromWrite::Written;
    if (write != EepromWrite::NoLibrary) {
        for (int j = 0; j < 100; ++j) {
            window.SetProgress(j, 100);
            platform::SleepMs(100);
        }
        window.ShowItem(IDC_PROGRESS, false);
    }
    platform::SleepMs(300);
}

// The hub chips: the hand-over, the worker and the wait that follows it; the note for the log
// view after the end message.
std::wstring ProgramHubChips(MainWindow& window) {
    window.EnableItem(IDC_UPDATE, false);
    window.SetItemText(IDC_STATUS, kUpdatingText);
    window.ShowItem(IDC_PROGRESS, true);
    window.SetProgressRange(0, 100);
    HandOverHubChips([&] { window.SetItemText(IDC_STATUS, kUpdatingText); },
                     [&](const std::wstring& line) { window.AppendItemText(IDC_LOG, line); });

    std::wstring note;
    g_workerStarted = StartIspWorkThread();
    if (g_workerStarted) {
        window.SetTimer(IDT_ISP_POLL, 150);
        window.DisableControls();
    } else {
        note = L"Start Zelt ISP work thread... failed!\r\n";
    }

    const int fixedS = m_bHDMI_Connected ? 220 : 150;
    if (g_workerStarted) {
        // The end message must not come while the chips are written: the wait follows the
        // engine, and the poll draws its progress meanwhile.
        const auto ended = [] { return g_ispEndHandled; };
        for (uint32_t s = 0; !g_ispEndHandled && s < kHubChipWaitLimitS; ++s) {
            window.RunLoopFor(1000, ended);
        }
    } else {
        for (int j = 0; j < fixedS; ++j) {
            window.SetProgress(j, fixedS);
            platform::SleepMs(1000);
        }
    }
    g_outcome.hubChipsFailed = !g_ispEndHandled || !HubChipsUpdated(g_flagged);
    g_outcome.hubChipsStillWriting = g_workerStarted && !g_ispEndHandled;
    return note;
}

void UpdateCypressParts(MainWindow& window) {
    window.SetItemText(IDC_STATUS, kUpdatingText);
    const CypressUpdate update = RunCypressUpdater([&](int pos, int total) {
        if (pos == 0) {
            window.ShowItem(IDC_PROGRESS, true);
            window.SetProgressRange(0, 100);
        }
        window.SetProgress(pos, total);
    });
    g_outcome.cypressFailed = update != CypressUpdate::Updated;
    g_outcome.cypressStillWriting = update == CypressUpdate::StillRunning;
}

// The finish of the run and the program's end; an updater that ended after its limit is told on
// the status line first, where the end named its parts failed.
void FinishAndQuit(MainWindow& window) {
    if (const std::optional<int> exitCode = CypressUpdaterLateExit()) {
        window.SetItemText(IDC_STATUS, LateUpdaterEndText(*exitCode));
    }
    FinishRun([&window] { window.Quit(0); });
}

// A long flash must not be cut short by the system's sleep: the request holds from the start of
// the run until its parts are written and nothing is written any more, whichever comes last.
void ReleaseKeepAwakeOnceWritten() {
    if (g_partsWritten && !WindowMustStayOpen() && platform::ui::KeepAwakeHeld()) {
        platform::ui::RequestKeepAwake(false);
    }
}

std::wstring FailedParts(const UpdateOutcome& outcome) {
    std::wstring parts;
    const auto add = [&](bool failed, const wchar_t* name) {
        if (failed) {
            parts += (parts.empty() ? L"" : L", ") + std::wstring(name);
        }
    };
    add(outcome.hubChipsFailed || outcome.hubChipsUnreached, L"hub chips");
    add(outcome.audioFailed, L"audio part");
    add(outcome.cypressFailed, L"Cypress parts");
    return parts;
}

}  // namespace

std::wstring UpdateFailureLine(const UpdateOutcome& outcome) {
    return L"The update failed: " + FailedParts(outcome) + L".";
}

std::wstring UpdateEndText(const UpdateOutcome& outcome) {
    const bool powerCycle = m_bUpdateRequired_Cypress || m_bUpdateRequired_Quenra_Host;
    if (outcome.Succeeded()) {
        return powerCycle ? std::wstring(L"The update is successful.\n") + kPowerText
                          : L"The update was successful.";
    }
    std::wstring text = UpdateFailureLine(outcome) + L"\n";
    if (outcome.hubChipsUnreached) {
        text += L"The hub chips could not be reached (" + m_strChipError[ISP_PORT_HOST] +
                L"): they were not updated.\n";
    }
    if (outcome.hubChipsStillWriting || outcome.cypressStillWriting) {
        text +=
            L"An update may still be in progress: do not disconnect the AC Adapter or the "
            L"host platform from the Dock.";
    } else if (powerCycle) {
        text +=
            L"Disconnect the AC Adapter and host platform from the Dock, connect them again "
            L"and run the tool again.";
    } else {
        text += L"Please run the tool again.";
    }
    return text;
}

std::wstring LateUpdaterEndText(int exitCode) {
    return platform::FormatText(
        L"The outside updater ended late (exit code %d): run the tool again to check the Cypress "
        L"parts.",
        exitCode);
}

void ShowRunEnd(MainWindow& window, const UpdateOutcome& outcome) {
    const bool succeeded = outcome.Succeeded();
    // The log view stays hidden: a failure must show where the user looks.
    window.SetItemText(IDC_STATUS, succeeded ? L"" : UpdateFailureLine(outcome));
    const std::wstring text = UpdateEndText(outcome);
    AppendLogLines(text);
    window.MessageBox(text, kUpdateEndCaption, succeeded ? BoxIcon::None : BoxIcon::Warning);
}

void RunUpdate(MainWindow& window) {
    // A click on Update while the run is under way or at its end must not start it again.
    if (g_runStarted) {
        return;
    }
    g_runStarted = true;
    platform::ui::RequestKeepAwake(true);
    g_outcome = UpdateOutcome{};
    g_outcome.hubChipsUnreached = HubChipsUnreached();
    g_flagged = FlaggedHubChips();

    window.KillTimer(IDT_DOCK_RECHECK);
    m_nEepromProgressCount = 0;
    if (m_bUpdateRequired_Audio) {
        WriteAudioPart(window);
    }
    std::wstring note;
    if (m_bUpdateRequired_Quenra_Host || m_bUpdateRequired_Quenra_Port1 ||
        m_bUpdateRequired_Quenra_Port2) {
        note = ProgramHubChips(window);
    }
    if (m_bUpdateRequired_Cypress) {
        if (g_outcome.hubChipsStillWriting) {
            // No phase starts while the worker still writes the chips.
            AppendLog(
                L"RunCypressUpdater: not started, the hub chips are still being written!\r\n");
            g_outcome.cypressFailed = true;
        } else {
            UpdateCypressParts(window);
        }
    }

    g_partsWritten = true;
    ReleaseKeepAwakeOnceWritten();
    window.ShowItem(IDC_PROGRESS, false);
    window.SetItemText(IDC_EXIT, L"EXIT");
    window.EnableItem(IDC_UPDATE, false);
    ShowRunEnd(window, g_outcome);
    if (g_outcome.Succeeded()) {
        window.SetItemText(IDC_CURRENT_VERSION, g_config.VersionInfo);
    }
    // The GPIO powers Port#1 and the copies are the updater's own files: while the worker or the
    // updater still writes, the finish waits for their end.
    if (WindowMustStayOpen()) {
        g_finishPending = true;
        window.SetTimer(IDT_FINISH_WAIT, kFinishWaitMs);
    } else {
        FinishAndQuit(window);
    }
    if (!note.empty()) {
        window.AppendItemText(IDC_LOG, note);
    }
}

void FinishOnceWritten(MainWindow& window) {
    ReleaseKeepAwakeOnceWritten();
    if (!g_finishPending || WindowMustStayOpen()) {
        return;
    }
    g_finishPending = false;
    window.KillTimer(IDT_FINISH_WAIT);
    FinishAndQuit(window);
}

void PollIspEngine(MainWindow& window) {
    const IspStatus status = theIsp.GetIspStatus();
    window.SetProgress(theIsp.GetProgressPercent(), 100);
    std::wstring line;
    if (theIsp.GetNextLogLine(line)) {
        ShowLogLine(window, line);
    }
    // The finished status alone is not the end: the worker still closes the back end after it.
    if ((status & 0x80) == 0 || !IspWorkerEnded() || g_ispEndHandled) {
        return;
    }
    const bool done = status == ISP_STATUS_DONE;
    // An end that comes after the end message leaves the run's own end on the status line.
    if (!g_partsWritten) {
        window.SetItemText(IDC_STATUS, done ? L"" : L"ISP failed!");
    }
    window.SetItemText(IDC_EXIT, L"EXIT");
    window.EnableItem(IDC_UPDATE, false);
    // IDC_CURRENT_VERSION waits for the whole run's outcome.
    while (theIsp.GetNextLogLine(line)) {
        ShowLogLine(window, line);
    }
    window.KillTimer(IDT_ISP_POLL);
    std::wstring error;
    if (!done && theIsp.GetIspErrorCode() != 0) {
        error = FormatIspErrorText();
    }
    window.SetBackgroundColour(IDC_LOG, done ? kIspSuccessColour : kIspFailureColour);
    ShowLogLine(window, done ? L"ISP completed!\r\n" : L"ISP failed!\r\n");
    ShowLogLine(window, error);
    window.EnableControls();
    window.EnableItem(IDC_UPDATE, false);  // the run does not start again
    window.RedrawItem(IDC_LOG);
    if (g_pGfxLib != nullptr) {
        g_pGfxLib->Init();
    }
    g_ispEndHandled = true;
    FinishOnceWritten(window);
}

bool IspRunActive() {
    return g_workerStarted && !g_ispEndHandled;
}

bool WindowMustStayOpen() {
    return IspRunActive() || CypressUpdaterRunning();
}

void ResetUpdateRun() {
    ResetIspWorker();
    g_runStarted = false;
    g_workerStarted = false;
    g_ispEndHandled = false;
    g_partsWritten = false;
    g_finishPending = false;
    g_outcome = UpdateOutcome{};
    g_flagged = {};
    ForgetCypressUpdater();
}

}  // namespace update
