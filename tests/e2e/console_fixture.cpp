/*
 * Runs the console program in this process on a fresh grid, counts the main thread's pauses during
 * an ISP run, and rebuilds the transcript from the grid's call log.
 */
#include "tests/e2e/console_fixture.h"

#include "console/console_program.h"
#include "platform/text.h"
#include "update/isp_worker.h"

namespace e2e {

// Counted only on the thread that built the clock, and only while a worker thread exists and has
// not ended; every pause still advances the virtual clock.
void EngineTimeClock::Sleep(uint32_t ms) {
    if (std::this_thread::get_id() == main_ && update::m_pIspThread != nullptr &&
        !update::IspWorkerEnded()) {
        ++pollPauses;
        pollPauseMs = ms;
    }
    clock.Sleep(ms);
}

ConsoleProgram::ConsoleProgram() {
    console::ResetConsoleState();
}

ConsoleProgram::~ConsoleProgram() {
    console::ResetConsoleState();  // waits for a worker that still uses the dock
}

int ConsoleProgram::Run() {
    console::ResetConsoleState();
    machine.NewProcess();
    // A new 400-row grid for each run, so Grid and Transcript reflect only the last run.
    grid_ = std::make_unique<platform::GridConsole>(80, 400);
    platform::ConsoleScope onGrid(*grid_);
    return console::RunConsole();
}

std::string ConsoleProgram::Transcript() const {
    std::wstring text;
    for (const std::wstring& call : grid_->Calls()) {
        if (call.starts_with(L"write ")) {
            text += call.substr(6);
        }
    }
    return platform::WideToUtf8(text);
}

}  // namespace e2e
