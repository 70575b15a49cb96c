// The process's one clock: sleeps, the high-resolution counter and the local time.
// Everything that waits goes through here, so tests can swap in a virtual clock.
#pragma once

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
    // a virtual clock keeps one timeline per thread and carries time across with them.

    // A timeline for a thread the caller is about to start, at the caller's time; the key the
    // thread takes it up with (TakeTimeline) as it starts.
    virtual uint64_t ForkTimeline() { return 0; }
    virtual void TakeTimeline(uint64_t) {}
    // The caller waits for another thread's end: `wait` blocks outside the clock until then (or
    // finds it ended) and gives that thread's NowUs as it ended; the caller goes on from there.
    virtual void Join(const std::function<uint64_t()>& wait) { (void)wait(); }
    // Runs a wait that blocks outside the clock (a child process, a real event loop, a test's
    // hold): meanwhile the caller holds no other thread back, and it goes on from the time the
    // threads still running have reached.
    virtual void BlockOutside(const std::function<void()>& wait) { wait(); }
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
    void Join(const std::function<uint64_t()>& wait) override { inner_.Join(wait); }
    void BlockOutside(const std::function<void()>& wait) override { inner_.BlockOutside(wait); }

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
// Each thread has its own time, and waits on different threads overlap as in real time: a
// thread's sleeps, spins and passed time move its own time on, and its counter, its local time
// and ElapsedUs read it. Threads keep in step: a wait ends only once every other thread that
// runs on the clock has come within kQuantumUs of its end, so a thread that only waits for
// another's work goes no further than that work. A thread started through platform::Thread
// begins at its starter's time; one that joins it goes on from its end. A thread blocked in a
// wait outside the clock that it names (BlockOutside) holds no one back and goes on from where
// the others are. One that makes no clock call while another waits for it is set aside after
// kStalledMs of real time if it sleeps (blocked outside the clock: it goes on from where the
// others are), or after some 50 times that if it keeps running (long work: it goes on from its
// own time). A thread the clock has not seen begins at the latest time a thread has reached.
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
    uint64_t NowUs() override;
    uint64_t ForkTimeline() override;
    void TakeTimeline(uint64_t key) override;
    void Join(const std::function<uint64_t()>& wait) override;
    void BlockOutside(const std::function<void()>& wait) override;

    // How far a thread may run ahead of another that still runs before it waits for it.
    static constexpr uint64_t kQuantumUs = 1000;
    // Real time a waiting thread gives another that neither waits nor reads the clock, before it
    // takes that one to be blocked outside it.
    static constexpr int kStalledMs = 10;

    // The calling thread's virtual time in microseconds (its NowUs, without taking it onto the
    // clock): on one thread the time since the clock started.
    uint64_t ElapsedUs() const;
    void PassTime(uint64_t microseconds) override;
    void SetCounterStep(uint64_t microseconds);
    // The local time as of now; Now() adds the virtual time that passes from here on.
    void SetLocalTime(const LocalTime& at);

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
