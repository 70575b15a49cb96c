// The console tool's whole road in this process against the simulated machine (machine.h): the
// console a grid, time virtual.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/screen_buffer.h"
#include "tests/e2e/machine.h"

namespace e2e {

// The virtual clock, counting the main thread's pauses while the ISP worker runs (the progress
// poll's).
class EngineTimeClock : public platform::ForwardingClock {
  public:
    EngineTimeClock() : ForwardingClock(clock) {}
    void Sleep(uint32_t ms) override;

    platform::VirtualClock clock;
    std::atomic<int> pollPauses{0};
    std::atomic<uint32_t> pollPauseMs{0};

  private:
    std::thread::id main_ = std::this_thread::get_id();
};

// dockupdate-console on the machine; each Run is one process of it.
class ConsoleProgram {
  public:
    ConsoleProgram();
    ~ConsoleProgram();
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    // One run of the program on a fresh console; its exit code.
    int Run();
    // Everything the last run wrote to the console, in order.
    std::string Transcript() const;
    const platform::GridConsole& Grid() const { return *grid_; }

    EngineTimeClock clock;
    Machine machine{L"dockupdate-console"};

  private:
    platform::ClockScope clockScope_{clock};
    std::unique_ptr<platform::GridConsole> grid_;
};

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace e2e
