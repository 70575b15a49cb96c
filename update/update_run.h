// The windowed tool's update run: every part the version pass flagged, in the order audio part,
// hub chips (the engine on the ISP worker, polled by IDT_ISP_POLL), Cypress parts; then the end
// message, worded from what each part came to, and the finish of the run.
#pragma once

#include <cstdint>
#include <string>

#include "update/main_window.h"

namespace update {

// The hub chip wait, after the worker started, follows the engine: it ends once the worker has
// ended and its end was handled, and it goes on past the fixed 220 s (150 s without
// m_bHDMI_Connected) up to this many seconds.
inline constexpr uint32_t kHubChipWaitLimitS = 1800;

// Colours of IDC_LOG after the engine's run.
inline constexpr Colour kIspSuccessColour = 0x78F0A0;
inline constexpr Colour kIspFailureColour = 0xB4A0F0;

// What the flagged parts of a run came to.
struct UpdateOutcome {
    bool audioFailed = false;
    bool hubChipsFailed = false;
    bool cypressFailed = false;
    bool hubChipsStillWriting = false;  // the worker still ran when the wait's limit passed
    bool cypressStillWriting = false;   // the updater still ran at its limit
    bool hubChipsUnreached = false;     // the version pass could not read them (HubChipsUnreached)

    bool Succeeded() const {
        return !audioFailed && !hubChipsFailed && !cypressFailed && !hubChipsUnreached;
    }
};

// The end message: the system's success texts when every flagged part was updated ("is
// successful" with the power instruction when the Cypress parts or the Host were flagged, else
// "was successful"); otherwise a failure text that names the parts that were not updated (the
// hub chips that could not be reached with the reason the pass logged for the Host) and gives
// the power instruction only when it was given on success and nothing is still being written.
std::wstring UpdateEndText(const UpdateOutcome& outcome);
// The failure's first line, which the status line also shows: "The update failed: " and the parts.
std::wstring UpdateFailureLine(const UpdateOutcome& outcome);
inline constexpr const wchar_t* kUpdateEndCaption = L"Tavrin USB-C Z9 Dock";

// The status line once the outside updater that outlasted its limit has ended: its end was not
// seen by the run, so a new run has to find out what the Cypress parts hold.
std::wstring LateUpdaterEndText(int exitCode);

// The end of a run as the window shows it: the status line (the failure's first line, empty on
// success), the end text into the run log, then the end message.
void ShowRunEnd(MainWindow& window, const UpdateOutcome& outcome);

// The Update command. Runs once: a later call does nothing. It holds the keep-awake request from
// its start until its parts are written and nothing is still written. No phase starts while the
// worker still writes the chips; IDC_CURRENT_VERSION takes the new set once, after the end
// message, and only when the whole run succeeded. The finish of the run follows the end message,
// or, while the worker or the outside updater still writes, their end (IDT_FINISH_WAIT).
void RunUpdate(MainWindow& window);

// IDT_FINISH_WAIT's tick: the pending finish of the run once nothing is written any more.
void FinishOnceWritten(MainWindow& window);

// One tick of IDT_ISP_POLL: the progress, one engine log line, and once the run has finished and
// the worker has ended, the rest of the lines, the outcome, its colour and error text, the
// controls unlocked and the back end opened again.
void PollIspEngine(MainWindow& window);

// From the start of the engine's run until its end was handled.
bool IspRunActive();
// While the engine's run is active or the outside updater still writes: the window must stay
// open.
bool WindowMustStayOpen();

// Forgets the run (tests), waiting for its worker.
void ResetUpdateRun();

}  // namespace update
