// Runs of the outside updater, ccg4_dock_fw_update.exe, staged into the current folder: the
// dock's GPIO switch, the version report and its parse, and the update of the Cypress parts.
// The updater is started and never waited for; fixed sleeps follow its runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/progress.h"

namespace update {

// The updater's version report in the current folder.
inline constexpr const wchar_t* kFwUpdateReportFile = L"FwUpdate.log";

// Set when SetDockGpio switched the GPIO on; the finish of a run switches it off again.
extern bool m_bGpioOn;

enum FwLogResult {
    FWLOG_OK = 0,
    FWLOG_NO_FILE = 1,           // FwUpdate.log missing or still held by the updater
    FWLOG_DEVICE_NOT_FOUND = 2,  // the report says "Cypress Device not found!"
};

// The report is read up to this many bytes.
inline constexpr std::size_t kFwUpdateLogReadMax = 6000;
// The Cypress update line's buffer, with its terminating zero.
inline constexpr std::size_t kCypressLineCapacity = 512;

// On: "-dpc 1" twice and a version report, 200 ms after each, then m_bGpioOn. Off: "-dpc 0"
// twice at once, 200 ms, a version report; the caller waits afterwards.
void SetDockGpio(bool on);

// Removes the report of an earlier run, then starts the "-v" run; no wait.
void RunVersionReport();

// Reads FwUpdate.log from the current folder; on FWLOG_OK stores BillBoard, HX3u, HX3d and ccg4
// in g_currentVersions.
FwLogResult ParseFwUpdateLog();

// The message box text and caption the version pass shows for a failed parse.
const wchar_t* FwLogResultText(FwLogResult result);
const wchar_t* FwLogResultCaption(FwLogResult result);

// The Cypress update line with every configured file name quoted. False (and nothing in `line`)
// when staging refuses a name (NameRefusal), a name holds a character the narrow line cannot
// carry unchanged ('"', a control character, anything beyond 8 bits, or a trailing backslash
// that would escape its quote) or the line would not fit its buffer; the reason, naming a
// refused file, is appended to the run log.
bool BuildCypressUpdateLine(std::string& line);

// The longest the Cypress update waits for the updater to end after its 30 s.
inline constexpr uint32_t kCypressExitLimitMs = 600'000;

// What the Cypress update came to.
enum class CypressUpdate {
    Updated,       // the updater ended with exit status 0
    Failed,        // refused line, failed start or an exit status other than 0
    StillRunning,  // the updater had not ended at the limit: it may still write
};

// Starts the Cypress update, waits 30 s in 100 steps of 300 ms, reporting position j of 250
// before step j, then waits for the updater to end (at most kCypressExitLimitMs) and takes its
// exit status. A failed start, an exit status other than 0 and an updater still running at the
// limit go to the run log. Without a start or a wait when the line was refused. An updater still
// running is kept: CypressUpdaterRunning follows it.
CypressUpdate RunCypressUpdater(const ProgressFn& progress = {});

// Whether the updater that RunCypressUpdater left running still runs. Never blocks; its late end
// goes to the run log with its exit status, once.
bool CypressUpdaterRunning();

// The exit status of the updater that CypressUpdaterRunning saw end after its limit; none before.
std::optional<int> CypressUpdaterLateExit();

// Lets go of an updater still followed, without waiting for it, and of its late end (tests).
void ForgetCypressUpdater();

}  // namespace update
