// The console tool's whole road in this process against the simulated machine (machine.h): the
// console a grid, time virtual, and while the ISP worker runs the engine's own time is what passes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/screen_buffer.h"
#include "tests/e2e/machine.h"

namespace e2e {

// The virtual clock, except that while the ISP worker runs the main thread's pauses let no
// virtual time pass: the time that passes then is the engine's own. Each such pause lets a little
// real time pass instead, for the worker to go on, and is counted.
class EngineTimeClock : public platform::Clock {
  public:
    void Sleep(uint32_t ms) override;
    int64_t Counter() override { return clock.Counter(); }
    int64_t Frequency() override { return clock.Frequency(); }
    platform::LocalTime Now() override { return clock.Now(); }
    void NoteSpin(uint64_t us) override { clock.NoteSpin(us); }
    void PassTime(uint64_t us) override { clock.PassTime(us); }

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
