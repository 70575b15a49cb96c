// The process's one clock: sleeps, the high-resolution counter and the local time.
// Everything that waits goes through here, so tests can swap in a virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Local time as the system shows it (GetLocalTime's fields).
struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t ms) = 0;
    virtual int64_t Counter() = 0;    // performance counter ticks
    virtual int64_t Frequency() = 0;  // ticks per second
    virtual LocalTime Now() = 0;
    // A caller about to busy-wait on the counter says so, so the wait can be asserted.
    virtual void NoteSpin(uint64_t microseconds) = 0;
    // Lets time pass that something outside takes (a simulated transfer); not a recorded wait.
    virtual void PassTime(uint64_t microseconds) = 0;
};

// The installed clock: the real one unless a test installed another, or a virtual one for the
// whole process on a simulated machine on virtual time (platform/machine.h).
Clock& CurrentClock();

// A simulated driver module keeps its own copy of the platform; handed the loading program's
// CurrentClock, it keeps that program's time (virtual in a test), not a clock of its own.
using ClockSource = Clock& (*)();
void UseClockOf(ClockSource source);  // null: this copy's own clock again

void SleepMs(uint32_t ms);
int64_t QueryCounter();
int64_t CounterFrequency();
LocalTime LocalNow();
void NoteSpin(uint64_t microseconds);
void PassTime(uint64_t microseconds);

// The local date and time as "%c" gives it in the current locale (at most 127 characters).
std::wstring LocalDateTimeText();

// One recorded wait of the virtual clock.
struct WaitRecord {
    enum class Kind { Sleep, Spin };
    Kind kind;
    std::thread::id thread;
    uint64_t microseconds;  // how long the wait was asked to be
    uint64_t startedAtUs;   // virtual time when it started
};

// A clock for tests: a sleep advances virtual time at once, every counter read advances it by
// a small fixed step (so busy-waits end), the local time is settable and every wait is recorded.
// Thread-safe. Installed for the life of a VirtualClockScope.
class VirtualClock : public Clock {
  public:
    static constexpr int64_t kFrequency = 10'000'000;  // 100 ns ticks, like Windows'

    VirtualClock();
    ~VirtualClock() override;

    void Sleep(uint32_t ms) override;
    int64_t Counter() override;
    int64_t Frequency() override { return kFrequency; }
    LocalTime Now() override;
    void NoteSpin(uint64_t microseconds) override;

    // Virtual time since the clock started, in microseconds.
    uint64_t ElapsedUs() const;
    void PassTime(uint64_t microseconds) override;
    void SetCounterStep(uint64_t microseconds);
    // The local time as of now; Now() adds the virtual time that passes from here on.
    void SetLocalTime(const LocalTime& at);

    std::vector<WaitRecord> Waits() const;
    std::vector<WaitRecord> Sleeps() const;
    void ClearWaits();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Installs a clock for the life of the scope (a test's own, e.g. one wrapping a virtual clock).
class ClockScope {
  public:
    explicit ClockScope(Clock& clock);
    ~ClockScope();
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

  private:
    Clock* previous_;
};

// Installs a virtual clock and restores the previous one when it ends.
class VirtualClockScope {
  public:
    VirtualClockScope();
    ~VirtualClockScope();
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;

    VirtualClock& clock() { return clock_; }
    VirtualClock* operator->() { return &clock_; }

  private:
    VirtualClock clock_;
    Clock* previous_;
};

}  // namespace platform
