// The console tool's one unattended pass: the run log's start, the dock, the configuration, the
// version check and the update, ending in an exit code. `main` is only RunConsole.
#pragma once

#include <cstdint>

namespace console {

enum ConsoleExitCode : uint8_t {
    EXIT_OK = 0,           // every flagged part was updated, or the version display was shown
    EXIT_NOT_UPDATED = 1,  // the run stopped before the update
    EXIT_FAILED = 2,       // the update ran and a flagged part failed
};

// What the version check and the update run hand to the program (main thread only).
extern uint8_t m_nExitCode;
extern bool m_bRunUpdate;  // cleared when the run ends after the version check

// The whole pass; the process's exit code.
int RunConsole();

// The console tool's program-wide state and the update control's, as at the program's start
// (tests run many passes in one process).
void ResetConsoleState();

}  // namespace console
