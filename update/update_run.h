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

    bool Succeeded() const { return !audioFailed && !hubChipsFailed && !cypressFailed; }
};

// The end message: the system's success texts when every flagged part was updated ("is
// successful" with the power instruction when the Cypress parts or the Host were flagged, else
// "was successful"); otherwise a failure text that names the parts that failed and gives the
// power instruction only when it was given on success and nothing is still being written.
std::wstring UpdateEndText(const UpdateOutcome& outcome);
// The failure's first line, which the status line also shows: "The update failed: " and the parts.
std::wstring UpdateFailureLine(const UpdateOutcome& outcome);
inline constexpr const wchar_t* kUpdateEndCaption = L"Tavrin USB-C Z9 Dock";

// The Update command. Runs once: a later call does nothing. It holds the keep-awake request from
// its start until its parts are written and the engine's end was handled.
void RunUpdate(MainWindow& window);

// One tick of IDT_ISP_POLL: the progress, one engine log line, and once the run has finished and
// the worker has ended, the rest of the lines, the outcome, its colour and error text, the
// controls unlocked and the back end opened again.
void PollIspEngine(MainWindow& window);

// From the start of the engine's run until its end was handled: the window must stay open.
bool IspRunActive();

// Forgets the run (tests), waiting for its worker.
void ResetUpdateRun();

}  // namespace update
