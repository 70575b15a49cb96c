// The process's one clock: sleeps, the high-resolution counter and the local time.
// Everything that waits goes through here, so tests can swap in a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // The calling thread's time in microseconds, letting none pass.
    virtual uint64_t NowUs() = 0;

    // Where threads meet. The real clock has one time for all threads and needs none of these;
    // a virtual clock is told of every wait of one thread on another, and of every start.

    // A timeline for a thread the caller is about to start, at the caller's time; the key the
    // thread takes it up with (TakeTimeline) as it starts.
    virtual uint64_t ForkTimeline() { return 0; }
    virtual void TakeTimeline(uint64_t) {}
    // The caller is about to block until another thread of the program wakes it (a lock, a
    // condition, a thread's end): meanwhile it holds no one back. The token its waker passes to
    // Unblock.
    virtual uint64_t BeginBlock() { return 0; }
    // The waker, as it wakes a blocked thread: that thread is back on the clock at once, at the
    // waker's time, before the waker can let any time pass.
    virtual void Unblock(uint64_t token) { (void)token; }
    // The blocked thread once it runs again: back on the clock (at the time the clock has
    // reached, when nothing of the program woke it).
    virtual void EndBlock(uint64_t token) { (void)token; }
    // Runs a wait on something outside the program (the user at a real window): meanwhile the
    // caller holds no one back, and it goes on from the time the clock has reached.
    void BlockOutside(const std::function<void()>& wait) {
        const uint64_t token = BeginBlock();
        wait();
        EndBlock(token);
    }
};

// Hands every call to another clock; a clock that changes some of them overrides those.
class ForwardingClock : public Clock {
  public:
    explicit ForwardingClock(Clock& inner) : inner_(inner) {}
    void Sleep(uint32_t ms) override { inner_.Sleep(ms); }
    int64_t Counter() override { return inner_.Counter(); }
    int64_t Frequency() override { return inner_.Frequency(); }
    LocalTime Now() override { return inner_.Now(); }
    void NoteSpin(uint64_t microseconds) override { inner_.NoteSpin(microseconds); }
    void PassTime(uint64_t microseconds) override { inner_.PassTime(microseconds); }
    uint64_t NowUs() override { return inner_.NowUs(); }
    uint64_t ForkTimeline() override { return inner_.ForkTimeline(); }
    void TakeTimeline(uint64_t key) override { inner_.TakeTimeline(key); }
    uint64_t BeginBlock() override { return inner_.BeginBlock(); }
    void Unblock(uint64_t token) override { inner_.Unblock(token); }
    void EndBlock(uint64_t token) override { inner_.EndBlock(token); }

  protected:
    Clock& inner_;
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
uint64_t ThreadNowUs();  // the calling thread's time (Clock::NowUs)

// The local date and time as "%c" gives it in the current locale (at most 127 characters).
std::wstring LocalDateTimeText();

// One recorded wait of the virtual clock.
struct WaitRecord {
    enum class Kind { Sleep, Spin };
    Kind kind;
    std::thread::id thread;
    uint64_t microseconds;  // how long the wait was asked to be
    uint64_t startedAtUs;   // its thread's virtual time when it started
};

// A clock for tests (and a machine on virtual time): a sleep advances virtual time at once, every
// counter read advances it by a small fixed step (so busy-waits end), the local time is settable
// and every wait is recorded. Thread-safe. Installed for the life of a VirtualClockScope.
//
// Its time is a function of the run alone, never of real time, load or scheduling. Its rules:
// - Each thread on the clock runs, waits on the clock (a sleep, a spin's counter reads, a
//   transfer's passed time: each until its due time), or is blocked on another thread of the
//   program in a wait the platform tells the clock of (platform/sync.h, a thread's end).
// - Time moves only while no thread runs: then the waiting thread due first (by due time, then by
//   the order the threads came onto the clock) goes on, and the time is its due time. So waits
//   on different threads overlap as in real time, a thread that only polls for another's work
//   goes no further than that work, and the work between waits takes no time.
// - Every running thread is at the time the clock has reached: a thread started through
//   platform::Thread begins at its starter's time, a woken one at its waker's, one the clock has
//   not seen (or one back from a wait outside the program) at the time reached.
// - A thread that blocks without telling the clock holds it still: that is a fault of the
//   program. When no clock call is made for kUntoldWaitLimit of real time while a thread waits on
//   the clock, the clock names the fault and ends the process.
class VirtualClock : public Clock {
  public:
    static constexpr int64_t kFrequency = 10'000'000;  // 100 ns ticks, like Windows'
    static constexpr std::chrono::seconds kUntoldWaitLimit{60};

    VirtualClock();
    ~VirtualClock() override;

    void Sleep(uint32_t ms) override;
    int64_t Counter() override;
    int64_t Frequency() override { return kFrequency; }
    LocalTime Now() override;
    void NoteSpin(uint64_t microseconds) override;
    uint64_t NowUs() override;
    uint64_t ForkTimeline() override;
    void TakeTimeline(uint64_t key) override;
    uint64_t BeginBlock() override;
    void Unblock(uint64_t token) override;
    void EndBlock(uint64_t token) override;

    // The time the clock has reached, in microseconds since it started, without taking the
    // caller onto the clock.
    uint64_t ElapsedUs() const;
    void PassTime(uint64_t microseconds) override;
    void SetCounterStep(uint64_t microseconds);
    // The local time as of now; Now() adds the virtual time that passes from here on.
    void SetLocalTime(const LocalTime& at);
    // Sees every move of the time, from and to, before any thread goes on from it (a process on
    // virtual time tells its starter how far it has come).
    void SetFollower(std::function<void(uint64_t fromUs, uint64_t toUs)> follower);
    // For the test of the untold-wait check.
    void SetUntoldWaitLimit(std::chrono::milliseconds limit);

    std::vector<WaitRecord> Waits() const;
    std::vector<WaitRecord> Sleeps() const;
    void ClearWaits();

    struct State;  // clock.cpp

  private:
    std::shared_ptr<State> state_;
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
