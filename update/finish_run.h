// The one clean-up of a run.
#pragma once

#include <functional>

namespace update {

// Whether a part is still being written: the ISP worker still runs, or the outside updater's
// update run still runs. Meanwhile nothing may switch the GPIO, start a phase or an outside
// program, or delete a copy.
bool PartStillWritten();

// Switches the dock's GPIO off when it was switched on, waits 1 s, deletes the copies this run's
// staging made in the current folder (a file of the same name that staging did not make stays),
// then calls `endLoop` (the windowed tool ends its message loop there; the console passes none).
// A run is finished once: a later call of the same run does nothing. While a part is still being
// written it does nothing at all and returns false; the caller may try again later.
bool FinishRun(const std::function<void()>& endLoop = {});

// Starts a new run: nothing staged yet, and its finish runs again (a program runs once; tests
// run many).
void BeginRun();

}  // namespace update
