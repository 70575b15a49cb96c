// The hub chips' programming run as both front ends drive it: the hand-over of the images to the
// engine, the ISP worker thread that runs the engine on the current back end, and the run's
// outcome per instance.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "isp/zelt_aux_isp.h"
#include "platform/thread.h"

namespace update {

// A yes or no per instance, by IspPort.
using InstanceSet = std::array<bool, 3>;

// The worker's thread, null until a start and after a failed one. The windowed tool never waits
// for it; the console waits for it (Wait) before it reads the run's final status.
extern std::unique_ptr<platform::Thread> m_pIspThread;

// Where a front end shows a line of the run (the windowed tool's log view, the console).
using ShowLineFn = std::function<void(const std::wstring& line)>;

// Loads the instance's ISP driver and firmware files and hands both to the engine. A file that
// its load or the engine refuses is not programmed (the engine is handed an empty image, which
// it refuses): the refusal's text, after the instance's prefix, goes to the run log and to
// `show`. False when a file was refused.
bool HandOverInstance(IspPort instance, const ShowLineFn& show = {});

// The hand-over of every flagged instance with its run-log heading and waits: the separator and
// the date, 500 ms, the Host, 1000 ms, Port#1 (only while m_bHDMI_Connected), 500 ms, Port#2.
// `beforePortChip` runs just before each port chip's hand-over (the windowed tool's status text).
void HandOverHubChips(const std::function<void()>& beforePortChip = {},
                      const ShowLineFn& show = {});

// Closes the current back end, makes it the engine's transport (with none, a stand-in whose
// transfers are all "not ready", never a back end an earlier scan chose) and starts
// IspWorkThread at once with above-normal priority. When the start fails the back end is opened
// again and the result is false.
bool StartIspWorkThread();

// The worker: opens the current back end on its own thread, runs the engine, closes the back end
// and sets the worker-ended signal. `param` is not used.
uint32_t IspWorkThread(void* param);

// The worker-ended signal: set (release) after the worker closed the back end, read (acquire)
// here; reset by each start.
bool IspWorkerEnded();
// A worker was started and has not ended: it may still write the chips.
bool IspWorkerRunning();

// The hub chip flags of the version pass, by IspPort.
InstanceSet FlaggedHubChips();

// True only when the run ended done and so did every flagged instance, on its own port status:
// a run can end done while an instance was passed over (no answer, a file for another chip) or
// was never handed over.
bool HubChipsUpdated(const InstanceSet& flagged);

// Waits for a worker still running and forgets it; the signal is reset (tests).
void ResetIspWorker();

}  // namespace update
