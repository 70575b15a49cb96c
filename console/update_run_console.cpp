/*
 * Runs the console's update of each flagged part in a fixed order (audio EEPROM, hub chips,
 * Cypress parts) and fills one UpdateOutcome that decides the end text, whether the run is
 * finished and the exit code. The hub chips are flashed on the ISP worker thread while the main
 * thread loops over PollIspProgress, which redraws the percent and bar in place on the progress
 * row and prints port lines below it. That display lives in file-level variables set by
 * ProgramHubChips and by the first tick, so ResetUpdateRunConsole must run between passes in one
 * process.
 */
#include "console/update_run_console.h"

#include <array>

#include "console/console_output.h"
#include "console/console_program.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/finish_run.h"
#include "update/hub_chips.h"
#include "update/isp_worker.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace console {

namespace {

// The shown percent starts at this value, so the first tick whose percent is not 255 redraws the
// row.
constexpr int16_t kPercentUnshown = 255;
// After an audio write, 100 steps of 100 ms wait about 10 s; the 300 ms settle follows whether or
// not the library was found.
constexpr uint32_t kAudioSteps = 100;
constexpr uint32_t kAudioStepMs = 100;
constexpr uint32_t kAudioSettleMs = 300;
// After the hub chips, 5 steps of 1000 ms give 5 s of settling, whether or not the worker started.
constexpr uint32_t kHubSettleSteps = 5;
constexpr uint32_t kHubSettleStepMs = 1000;

// Console row of the "ISP Progress" line, taken from the cursor right after that line is printed.
uint16_t m_nProgressRow = 0;
int16_t m_nShownPercent = kPercentUnshown;
// Last status drawn for each port (host, 1, 2), so a port's done or failed line is printed once
// per status.
std::array<uint32_t, 3> m_nShownPortStatus{};
// Next row for a port line: one below the progress row on the first tick, then one further down
// after each line.
uint16_t s_nStatusLine = 0;
bool g_firstTickDone = false;

// Any status without bit 0x80 counts as still running.
bool Finished(IspStatus status) {
    return (status & 0x80) != 0;
}

// An engine log line on the console and in the run log.
void ShowLogLine(const std::wstring& line) {
    PrintWide(line);
    update::AppendLog(line);
}

// True only when the write reports Written; every result but NoLibrary still waits the full 10 s,
// so a failed write takes as long as a good one.
bool WriteAudioPart() {
    PrintNarrow("Updating firmware...\n\r");
    const update::EepromWrite write = update::WriteRealtekEeprom();
    if (write != update::EepromWrite::NoLibrary) {
        for (uint32_t j = 0; j < kAudioSteps; ++j) {
            platform::SleepMs(kAudioStepMs);
        }
    }
    platform::SleepMs(kAudioSettleMs);
    return write == update::EepromWrite::Written;
}

// For a non-done status the error line comes from the graphics library's text, or from the ISP
// text for any other nonzero code; code 0 prints no line, only the banner.
void ShowIspOutcome(IspStatus status) {
    if (status == ISP_STATUS_DONE) {
        PrintSuccessText(L"ISP completed!");
    } else {
        const int32_t code = ZeltAuxIsp::GetIspErrorCode();
        std::wstring line;
        if (code == GFX_LIB_ERROR) {
            // The back end's text as the engine took it with the error: the worker has closed
            // the back end since, and its own record may have moved on.
            line = L"Gfx Error: " + ZeltAuxIsp::GetGfxErrorText();
        } else if (code != 0) {
            line = ZeltAuxIsp::GetIspErrorText();
        }
        if (!line.empty()) {
            ShowLogLine(line + L"\r\n");
        }
        PrintFailedBanner(L"ISP failed!");
    }
    PrintNarrow("\r\n");
}

// The hub chips; true when every flagged one took its firmware.
bool ProgramHubChips() {
    // The chips flagged now are the set HubChipsUpdated checks at the end.
    const update::InstanceSet flagged = update::FlaggedHubChips();
    // Handed over with an empty set; the callback prints each error line it is given through
    // PrintErrorText.
    update::HandOverHubChips({}, [](const std::wstring& line) { PrintErrorText(line); });
    const bool started = update::StartIspWorkThread();
    // On success the start text is empty, so the log and console receive an empty string.
    const std::wstring startText = started ? L"" : L"Start Zelt ISP work thread... failed!\r\n";
    update::AppendLog(startText);
    PrintWide(startText);
    PrintNarrow("ISP Progress:   0%\r\n");
    // The progress line has just been printed with its line break, so its row is the one above the
    // cursor.
    m_nProgressRow = static_cast<uint16_t>(platform::CurrentConsole().BufferInfo().cursor.y - 1);
    if (started) {
        // The finished status is the run's last store: the tick after it has been seen draws
        // the final percent and the last ports.
        for (;;) {
            const bool finished = Finished(theIsp.GetIspStatus());
            PollIspProgress();
            if (finished) {
                break;
            }
            platform::SleepMs(kPollPauseMs);
        }
        // The worker is joined and dropped before the status is reread and the remaining log
        // drained.
        update::m_pIspThread->Wait();
        update::m_pIspThread.reset();
        const IspStatus status = theIsp.GetIspStatus();
        std::wstring line;
        // A tick shows at most one log line, so any lines left over are flushed here, before the
        // outcome.
        while (theIsp.GetNextLogLine(line)) {
            ShowLogLine(line);
        }
        ShowIspOutcome(status);
    }
    for (uint32_t j = 0; j < kHubSettleSteps; ++j) {
        platform::SleepMs(kHubSettleStepMs);
    }
    // False when the worker never started, even though the settle wait still ran.
    return started && update::HubChipsUpdated(flagged);
}

// Any result but Updated marks a failure; StillRunning also marks the updater as still writing,
// which makes the run skip FinishRun.
void UpdateCypressParts(update::UpdateOutcome& outcome) {
    PrintNarrow("Updating firmware...\n\r\n\r");
    const update::CypressUpdate result = update::RunCypressUpdater();
    outcome.cypressFailed = result != update::CypressUpdate::Updated;
    outcome.cypressStillWriting = result == update::CypressUpdate::StillRunning;
}

}  // namespace

void RunUpdateConsole() {
    update::UpdateOutcome outcome;
    // Recorded before any part is written, so the end text can name hub chips that could not be
    // read.
    outcome.hubChipsUnreached = update::HubChipsUnreached();
    update::m_nEepromProgressCount = 0;
    if (update::m_bUpdateRequired_Audio) {
        outcome.audioFailed = !WriteAudioPart();
    }
    if (update::m_bUpdateRequired_Quenra_Host || update::m_bUpdateRequired_Quenra_Port1 ||
        update::m_bUpdateRequired_Quenra_Port2) {
        outcome.hubChipsFailed = !ProgramHubChips();
    }
    if (update::m_bUpdateRequired_Cypress) {
        UpdateCypressParts(outcome);
    }
    PrintNarrow(ConsoleEndText(outcome));
    update::AppendLogLines(update::UpdateEndText(outcome));
    if (outcome.cypressStillWriting) {
        // The console cannot wait for ever: it leaves the copies and the GPIO to the updater.
        update::AppendLogLines(kNotFinishedText);
    } else {
        update::FinishRun();
    }
    m_nExitCode = outcome.Succeeded() ? EXIT_OK : EXIT_FAILED;
}

void PollIspProgress() {
    // The first tick fixes the port-line row just below the progress row, which ProgramHubChips
    // set before its loop.
    if (!g_firstTickDone) {
        g_firstTickDone = true;
        s_nStatusLine = static_cast<uint16_t>(m_nProgressRow + 1);
    }
    const uint8_t percent = theIsp.GetProgressPercent();
    // Percent and bar are drawn at their own columns on the progress row, then the cursor returns
    // so later prints continue where they were.
    if (percent != m_nShownPercent) {
        platform::Console& out = platform::CurrentConsole();
        const platform::ConsolePos saved = out.BufferInfo().cursor;
        const auto row = static_cast<int16_t>(m_nProgressRow);
        out.SetCursorPosition({kProgressPercentColumn, row});
        PrintProgressPercent(percent);
        m_nShownPercent = percent;
        out.SetCursorPosition({kProgressBarColumn, row});
        PrintProgressBar(percent);
        out.SetCursorPosition(saved);
    }
    std::wstring line;
    if (theIsp.GetNextLogLine(line)) {
        ShowLogLine(line);
    }
    // With one hub firmware file only the percent and bar are shown, no port lines.
    if (update::g_config.m_nHubFwFileCount <= 1) {
        return;
    }
    for (IspPort port = ISP_PORT_HOST; port <= ISP_PORT_2; ++port) {
        const IspStatus status = theIsp.GetPortStatus(port);
        // Skips ports still running, not selected, or already drawn with this status; a port
        // moving to another finished status gets a new line.
        if (!Finished(status) || status == ISP_STATUS_NOT_SELECTED ||
            status == m_nShownPortStatus[port]) {
            continue;
        }
        // Each new port line clears the console from its row and takes the next row.
        ClearConsoleFromRow(s_nStatusLine++);
        m_nShownPortStatus[port] = status;
        const std::wstring prefix = update::GetInstancePrefix(port) + L": ";
        if (status == ISP_STATUS_DONE) {
            PrintSuccessText(prefix + L"F/W update done!\r\n");
        } else if (status == ISP_STATUS_FAILED) {
            PrintErrorText(prefix + L"F/W update failed!\r\n");
        }
    }
}

std::string ConsoleEndText(const update::UpdateOutcome& outcome) {
    // The short success text is used only when the run succeeded and neither the Cypress parts nor
    // the Quenra host were flagged.
    if (outcome.Succeeded() && !update::m_bUpdateRequired_Cypress &&
        !update::m_bUpdateRequired_Quenra_Host) {
        return "The update was successful.\n\r";
    }
    std::string text = platform::WideToUtf8(update::UpdateEndText(outcome));
    if (outcome.cypressStillWriting) {
        text += "\n" + platform::WideToUtf8(kNotFinishedText);
    }
    return outcome.Succeeded() ? text : text + "\n\r";
}

void ResetUpdateRunConsole() {
    m_nProgressRow = 0;
    m_nShownPercent = kPercentUnshown;
    m_nShownPortStatus = {};
    s_nStatusLine = 0;
    g_firstTickDone = false;
}

}  // namespace console
