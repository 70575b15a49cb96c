#include "platform/clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

class RealClock : public Clock {
    static constexpr std::chrono::milliseconds kMostMadeUp{2};

  public:
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    int64_t Counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    int64_t Frequency() override { return 1'000'000'000; }

    LocalTime Now() override {
        const auto now = std::chrono::system_clock::now();
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&secs, &tm);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
                         tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
    }

    void NoteSpin(uint64_t) override {}

    // What a thread's last pass overslept (a short sleep wakes late) is taken off its next, so
    // its passes add up to their lengths rather than to the scheduler's wake-ups.
    void PassTime(uint64_t microseconds) override {
        thread_local std::chrono::nanoseconds overslept{0};
        const auto due =
            std::chrono::steady_clock::now() - overslept + std::chrono::microseconds(microseconds);
        std::this_thread::sleep_until(due);
        overslept =
            std::min<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - due, kMostMadeUp);
    }

    uint64_t NowUs() override { return static_cast<uint64_t>(Counter() / 1000); }
};

RealClock& Real() {
    static RealClock clock;
    return clock;
}

std::atomic<Clock*> g_clock{nullptr};
std::atomic<ClockSource> g_source{nullptr};

std::tm ToTm(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return tm;
}

// The process's own clock: the real one, or on a machine on virtual time a virtual one that
// starts at the real local time.
Clock& ProcessClock() {
    static Clock& clock = []() -> Clock& {
        if (!MachineOnVirtualTime()) {
            return Real();
        }
        static VirtualClock machineClock;
        machineClock.SetLocalTime(Real().Now());
        return machineClock;
    }();
    return clock;
}

}  // namespace

Clock& CurrentClock() {
    if (const ClockSource source = g_source.load(std::memory_order_acquire)) {
        return source();
    }
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : ProcessClock();
}

void UseClockOf(ClockSource source) {
    g_source.store(source, std::memory_order_release);
}

void SleepMs(uint32_t ms) {
    CurrentClock().Sleep(ms);
}
int64_t QueryCounter() {
    return CurrentClock().Counter();
}
int64_t CounterFrequency() {
    return CurrentClock().Frequency();
}
LocalTime LocalNow() {
    return CurrentClock().Now();
}
void NoteSpin(uint64_t microseconds) {
    CurrentClock().NoteSpin(microseconds);
}
void PassTime(uint64_t microseconds) {
    CurrentClock().PassTime(microseconds);
}
uint64_t ThreadNowUs() {
    return CurrentClock().NowUs();
}

std::wstring LocalDateTimeText() {
    std::tm tm = ToTm(LocalNow());
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills in the weekday
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, "%c", &tm);
    return Utf8ToWide(std::string_view(buf, n));
}

// Each thread's timeline. A thread moving its time on waits until no other timeline that can
// still act is more than a quantum behind where it goes: one that runs (or was forked and not
// yet taken up) or waits in the clock. One outside the clock, or stalled, holds no one back.
struct VirtualClock::State : std::enable_shared_from_this<VirtualClock::State> {
    // Stalled, having made no clock call while another waited for it: Blocked if it slept
    // meanwhile (blocked outside the clock), Busy if it kept running (long work, or a wait on
    // something other than the clock).
    enum class Mode { Running, Waiting, Outside, Blocked, Busy };
    struct Timeline {
        uint64_t us = 0;
        Mode mode = Mode::Running;
        uint64_t calls = 0;  // clock calls its thread made: one that makes none may be blocked
        pid_t tid = 0;       // its thread (0: not yet started)
        // The latest end of another thread while this one was outside or stalled: it cannot go
        // on before what it may have waited for.
        uint64_t endSeenUs = 0;
    };

    mutable std::mutex mutex;
    std::condition_variable moved;  // a timeline moved on or stopped holding others back
    int waiting = 0;
    std::map<uint64_t, Timeline> timelines;
    std::map<std::thread::id, uint64_t> threads;  // each thread's timeline
    uint64_t nextKey = 1;
    uint64_t latestUs = 0;  // the latest time a thread has reached
    uint64_t counterStepUs = 10;
    LocalTime base{2026, 1, 2, 3, 4, 5, 6};
    uint64_t baseAtUs = 0;  // virtual time at which `base` was the local time
    std::vector<WaitRecord> waits;

    // The calling thread's timeline, begun at the latest time when it has none.
    uint64_t Own();
    Timeline& OwnTimeline() { return timelines[Own()]; }
    uint64_t TimeOfCaller() const;
    void Notify() {
        if (waiting > 0) {
            moved.notify_all();
        }
    }
    // Those that hold a timeline back: still running, or waiting in the clock.
    static bool Holds(const Timeline& t) {
        return t.mode == Mode::Running || t.mode == Mode::Waiting;
    }
    bool HeldBack(uint64_t key, uint64_t us) const;
    void NotifyPassed(uint64_t fromUs, uint64_t toUs);  // a timeline moved on
    struct Watch {                                      // a holder as a waiter last saw it
        uint64_t calls;
        uint64_t cpuNs;  // it ran or waited to run
        int periods;     // of kStalledMs without a call since
    };
    // Marks stalled the holders that made no call since `watched` saw them: at once those that
    // slept, after kMostBusyPeriods those that ran or waited for a processor.
    void FindStalled(uint64_t key, uint64_t us, std::map<uint64_t, Watch>& watched);
    // Moves the timeline on to `us` and waits until no one holds it back there.
    void MoveTo(std::unique_lock<std::mutex>& lock, uint64_t key, uint64_t us);
    void Let(std::unique_lock<std::mutex>& lock, uint64_t us);  // the caller's time passes
    void Drop(std::thread::id thread, uint64_t key);
    // Back from outside the clock (or stalled): from its own time, or from the end of a thread
    // that ended meanwhile, or, when it waited (outside, or stalled asleep), from where the
    // others, running or outside, have all reached.
    uint64_t WakeTime(const Timeline& t) const;
    void Wake(Timeline& t);
    uint64_t LeaveClock();  // the caller blocks outside the clock; its timeline
};

namespace {

// The timelines this thread has, dropped when it ends.
struct Enrolments {
    std::vector<std::pair<std::weak_ptr<VirtualClock::State>, uint64_t>> list;
    ~Enrolments() {
        for (auto& [clock, key] : list) {
            if (const auto state = clock.lock()) {
                state->Drop(std::this_thread::get_id(), key);
            }
        }
    }
    void Add(const std::shared_ptr<VirtualClock::State>& clock, uint64_t key) {
        std::erase_if(list, [](const auto& e) { return e.first.expired(); });
        list.emplace_back(clock, key);
    }
};

thread_local Enrolments t_enrolments;

pid_t ThisThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

constexpr uint64_t kStalledNs = VirtualClock::kStalledMs * 1'000'000ull;
// A thread that keeps running without a clock call while another waits (long work, or a wait on
// something other than the clock) is set aside after this many periods.
constexpr int kMostBusyPeriods = 50;

// Nanoseconds the thread has run or waited for a processor so far; nothing where the system
// does not say.
std::optional<uint64_t> CpuNs(pid_t tid) {
    if (tid == 0) {
        return std::nullopt;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return std::nullopt;
    }
    unsigned long long ranNs = 0, queuedNs = 0;
    const int read = std::fscanf(f, "%llu %llu", &ranNs, &queuedNs);
    std::fclose(f);
    return read == 2 ? std::optional<uint64_t>(ranNs + queuedNs) : std::nullopt;
}

}  // namespace

uint64_t VirtualClock::State::Own() {
    const auto [it, added] = threads.try_emplace(std::this_thread::get_id(), nextKey);
    if (added) {
        timelines[nextKey].us = latestUs;
        timelines[nextKey].tid = ThisThreadId();
        t_enrolments.Add(shared_from_this(), nextKey++);
    }
    Timeline& t = timelines[it->second];
    ++t.calls;
    if (!Holds(t)) {
        Wake(t);  // back on the clock, from inside a wait outside it too
    }
    return it->second;
}

uint64_t VirtualClock::State::WakeTime(const Timeline& t) const {
    uint64_t us = std::max(t.us, t.endSeenUs);
    if (t.mode == Mode::Outside || t.mode == Mode::Blocked) {
        // It waited: the earliest of the others not stalled, which no one has passed yet.
        std::optional<uint64_t> earliest;
        for (const auto& [k, other] : timelines) {
            if (&other != &t && (Holds(other) || other.mode == Mode::Outside)) {
                earliest = std::min(earliest.value_or(other.us), other.us);
            }
        }
        us = std::max(us, earliest.value_or(0));
    }
    return us;
}

void VirtualClock::State::Wake(Timeline& t) {
    t.us = WakeTime(t);
    t.mode = Mode::Running;
}

uint64_t VirtualClock::State::LeaveClock() {
    const uint64_t key = Own();
    Timeline& t = timelines[key];
    t.mode = Mode::Outside;
    t.endSeenUs = 0;
    Notify();
    return key;
}

uint64_t VirtualClock::State::TimeOfCaller() const {
    const auto it = threads.find(std::this_thread::get_id());
    return it == threads.end() ? latestUs : WakeTime(timelines.at(it->second));
}

bool VirtualClock::State::HeldBack(uint64_t key, uint64_t us) const {
    return std::any_of(timelines.begin(), timelines.end(), [&](const auto& kt) {
        return kt.first != key && kt.second.us + kQuantumUs < us && Holds(kt.second);
    });
}

void VirtualClock::State::NotifyPassed(uint64_t fromUs, uint64_t toUs) {
    // A waiter it held back (its end more than a quantum ahead) and holds no longer.
    const bool released = std::any_of(timelines.begin(), timelines.end(), [&](const auto& kt) {
        const Timeline& w = kt.second;
        return w.mode == Mode::Waiting && fromUs + kQuantumUs < w.us && w.us <= toUs + kQuantumUs;
    });
    if (released) {
        moved.notify_all();
    }
}

void VirtualClock::State::FindStalled(uint64_t key, uint64_t us,
                                      std::map<uint64_t, Watch>& watched) {
    for (auto& [k, h] : timelines) {
        if (k == key || h.us + kQuantumUs >= us || h.mode != Mode::Running) {
            continue;
        }
        const std::optional<uint64_t> cpuNs = CpuNs(h.tid);
        const auto [w, added] = watched.try_emplace(k, Watch{h.calls, cpuNs.value_or(0), 0});
        if (added || w->second.calls != h.calls) {
            w->second = {h.calls, cpuNs.value_or(0), 0};  // it went on: watched anew
            continue;
        }
        const int periods = ++w->second.periods;
        if (!cpuNs || *cpuNs - w->second.cpuNs < periods * kStalledNs / 2) {
            h.mode = Mode::Blocked;
        } else if (periods >= kMostBusyPeriods) {
            h.mode = Mode::Busy;
        } else {
            continue;
        }
        Notify();
    }
}

void VirtualClock::State::MoveTo(std::unique_lock<std::mutex>& lock, uint64_t key, uint64_t us) {
    Timeline& t = timelines[key];
    if (us <= t.us) {
        return;
    }
    NotifyPassed(t.us, us);
    t.us = us;
    latestUs = std::max(latestUs, us);
    if (!HeldBack(key, us)) {
        return;
    }
    t.mode = Mode::Waiting;
    ++waiting;
    std::map<uint64_t, Watch> watched;
    FindStalled(key, us, watched);  // first sight of each
    const auto period = std::chrono::milliseconds(kStalledMs);
    auto lookAt = std::chrono::steady_clock::now() + period;
    while (HeldBack(key, us)) {
        if (moved.wait_until(lock, lookAt) == std::cv_status::timeout) {
            FindStalled(key, us, watched);
            lookAt = std::chrono::steady_clock::now() + period;
        }
    }
    --waiting;
    t.mode = Mode::Running;
}

void VirtualClock::State::Let(std::unique_lock<std::mutex>& lock, uint64_t us) {
    const uint64_t key = Own();
    MoveTo(lock, key, timelines[key].us + us);
}

void VirtualClock::State::Drop(std::thread::id thread, uint64_t key) {
    std::lock_guard lock(mutex);
    const auto it = threads.find(thread);
    if (it != threads.end() && it->second == key) {
        threads.erase(it);
    }
    const auto ended = timelines.find(key);
    if (ended == timelines.end()) {
        return;
    }
    const uint64_t endUs = ended->second.us;
    timelines.erase(ended);
    for (auto& [k, t] : timelines) {
        if (!Holds(t)) {
            t.endSeenUs = std::max(t.endSeenUs, endUs);
        }
    }
    Notify();
}

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}
VirtualClock::~VirtualClock() = default;

void VirtualClock::Sleep(uint32_t ms) {
    std::unique_lock lock(state_->mutex);
    const uint64_t startedAt = state_->OwnTimeline().us;
    state_->waits.push_back(
        {WaitRecord::Kind::Sleep, std::this_thread::get_id(), ms * 1000ull, startedAt});
    state_->Let(lock, ms * 1000ull);
}

int64_t VirtualClock::Counter() {
    std::unique_lock lock(state_->mutex);
    state_->Let(lock, state_->counterStepUs);
    return static_cast<int64_t>(state_->OwnTimeline().us) * (kFrequency / 1'000'000);
}

void VirtualClock::NoteSpin(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    const uint64_t startedAt = state_->OwnTimeline().us;
    state_->waits.push_back(
        {WaitRecord::Kind::Spin, std::this_thread::get_id(), microseconds, startedAt});
}

LocalTime VirtualClock::Now() {
    std::lock_guard lock(state_->mutex);
    const LocalTime& b = state_->base;
    std::tm tm = ToTm(b);
    const uint64_t sinceBaseUs = state_->OwnTimeline().us - state_->baseAtUs;
    const uint64_t totalMs = static_cast<uint64_t>(b.millisecond) + sinceBaseUs / 1000;
    // timegm keeps the arithmetic free of the machine's time zone and DST.
    std::time_t secs = timegm(&tm) + static_cast<std::time_t>(totalMs / 1000);
    std::tm out{};
    gmtime_r(&secs, &out);
    return LocalTime{out.tm_year + 1900,
                     out.tm_mon + 1,
                     out.tm_mday,
                     out.tm_hour,
                     out.tm_min,
                     out.tm_sec,
                     static_cast<int>(totalMs % 1000)};
}

uint64_t VirtualClock::NowUs() {
    std::lock_guard lock(state_->mutex);
    return state_->OwnTimeline().us;
}

uint64_t VirtualClock::ForkTimeline() {
    std::lock_guard lock(state_->mutex);
    const uint64_t from = state_->OwnTimeline().us;
    const uint64_t key = state_->nextKey++;
    state_->timelines[key].us = from;
    return key;
}

void VirtualClock::TakeTimeline(uint64_t key) {
    std::lock_guard lock(state_->mutex);
    const auto forked = state_->timelines.find(key);
    if (forked == state_->timelines.end() ||
        !state_->threads.try_emplace(std::this_thread::get_id(), key).second) {
        return;  // forked on another clock: this one begins a timeline when first used
    }
    forked->second.mode = State::Mode::Running;
    forked->second.tid = ThisThreadId();
    t_enrolments.Add(state_, key);
}

void VirtualClock::Join(const std::function<uint64_t()>& wait) {
    std::unique_lock lock(state_->mutex);
    const uint64_t key = state_->LeaveClock();
    lock.unlock();
    const uint64_t endUs = wait();
    lock.lock();
    // Only what it waited for moves it on: others may have run ahead while it was away.
    state_->timelines[key].mode = State::Mode::Running;
    state_->MoveTo(lock, state_->Own(), endUs);
}

void VirtualClock::BlockOutside(const std::function<void()>& wait) {
    std::unique_lock lock(state_->mutex);
    (void)state_->LeaveClock();
    lock.unlock();
    wait();
    lock.lock();
    (void)state_->Own();  // back on the clock
}

uint64_t VirtualClock::ElapsedUs() const {
    std::lock_guard lock(state_->mutex);
    return state_->TimeOfCaller();
}

void VirtualClock::PassTime(uint64_t microseconds) {
    std::unique_lock lock(state_->mutex);
    state_->Let(lock, microseconds);
}

void VirtualClock::SetCounterStep(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    state_->counterStepUs = microseconds;
}

void VirtualClock::SetLocalTime(const LocalTime& at) {
    std::lock_guard lock(state_->mutex);
    state_->base = at;
    state_->baseAtUs = state_->TimeOfCaller();
}

std::vector<WaitRecord> VirtualClock::Waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
}

std::vector<WaitRecord> VirtualClock::Sleeps() const {
    std::vector<WaitRecord> out;
    for (const WaitRecord& w : Waits()) {
        if (w.kind == WaitRecord::Kind::Sleep) {
            out.push_back(w);
        }
    }
    return out;
}

void VirtualClock::ClearWaits() {
    std::lock_guard lock(state_->mutex);
    state_->waits.clear();
}

ClockScope::ClockScope(Clock& clock)
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ClockScope::~ClockScope() {
    g_clock.store(previous_, std::memory_order_release);
}

VirtualClockScope::VirtualClockScope()
    : previous_(g_clock.exchange(&clock_, std::memory_order_acq_rel)) {
    (void)clock_.NowUs();  // the installing thread runs on it from its start
}

VirtualClockScope::~VirtualClockScope() {
    g_clock.store(previous_, std::memory_order_release);
}

}  // namespace platform
