// The console tool's update run: every part the version check flagged, in the order audio part,
// hub chips (the engine on the ISP worker, its progress drawn in place on the console while the
// main thread polls it), Cypress parts; then the end message worded from what each part came to,
// the finish of the run and the exit code.
#pragma once

#include <cstdint>
#include <string>

#include "update/update_run.h"

namespace console {

// The main thread's pause between two polls of the engine: the display keeps pace with the
// engine without taking a core for the whole flash.
inline constexpr uint32_t kPollPauseMs = 5;

// The run. m_nExitCode: EXIT_OK when every flagged part was updated, EXIT_FAILED otherwise.
void RunUpdateConsole();

// One tick on the main thread: the percent and bar redrawn on the progress row when the percent
// changed, at most one engine log line (console and run log), and with more than one hub firmware
// file a done or failed line for each port that has newly finished.
void PollIspProgress();

// What the end says when the outside updater still runs at its limit: the console ends without
// the finish of the run. A run meanwhile would switch the GPIO off and delete the updater's files
// under it.
inline constexpr const wchar_t* kNotFinishedText =
    L"The run was not finished: the outside updater is still running, so its files and the "
    L"dock's GPIO are left to it. Run the tool again only after the outside updater has ended.";

// The narrow end message: the console's success texts when every flagged part was updated, else
// the update control's failure text (no success text after a failure), with kNotFinishedText
// when the updater still runs.
std::string ConsoleEndText(const update::UpdateOutcome& outcome);

// Forgets the progress display (tests).
void ResetUpdateRunConsole();

}  // namespace console
