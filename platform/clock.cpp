/*
 * Routes every timing call through one installed clock. The choice is made in this order: a clock
 * handed over by another copy of the platform, then a scoped test clock, then the process clock,
 * which is either real time or, on a machine on virtual time, a virtual clock. The real clock
 * reads the steady and system clocks directly. The virtual clock keeps all shared state in a State
 * behind one mutex, with one timeline per thread keyed by a global counter; time moves only when
 * no timeline runs, jumping to the earliest due time. A thread-local list drops a thread's
 * timelines when the thread ends.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform {

namespace {

class RealClock : public Clock {
    // Caps how much oversleep PassTime carries into the next pass, so one long stall cannot make a
    // later pass skip its whole sleep.
    static constexpr std::chrono::milliseconds kMostMadeUp{2};

  public:
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Steady-clock nanoseconds; with Frequency's 1'000'000'000 ticks per second, one tick is one
    // nanosecond.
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
        // localtime_r fills tm in the machine's time zone, with months from 0 and years from 1900,
        // hence the adjustments on return.
        localtime_r(&secs, &tm);
        // Milliseconds within the second, taken from the same instant as secs so the two agree;
        // for example, 12345678 ms since the epoch gives 678.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
                         tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
    }

    // The real clock records no waits, so a declared spin is ignored.
    void NoteSpin(uint64_t) override {}

    // What a thread's last pass overslept (a short sleep wakes late) is taken off its next, so
    // its passes add up to their lengths rather than to the scheduler's wake-ups.
    void PassTime(uint64_t microseconds) override {
        thread_local std::chrono::nanoseconds overslept{0};
        // Last pass's oversleep is taken off this one: after a pass that woke 300 us late, a 500
        // us pass is due only 200 us from now.
        const auto due =
            std::chrono::steady_clock::now() - overslept + std::chrono::microseconds(microseconds);
        std::this_thread::sleep_until(due);
        // How late this wake was, capped at kMostMadeUp (2 ms), to be taken off the thread's next
        // pass.
        overslept =
            std::min<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - due, kMostMadeUp);
    }

    // Truncates nanoseconds to whole microseconds.
    uint64_t NowUs() override { return static_cast<uint64_t>(Counter() / 1000); }
};

// Built on first use and shared by every caller.
RealClock& Real() {
    static RealClock clock;
    return clock;
}

// The clock installed by a ClockScope or VirtualClockScope; null when none is.
std::atomic<Clock*> g_clock{nullptr};
// Set by UseClockOf; when non-null it wins over g_clock.
std::atomic<ClockSource> g_source{nullptr};

// Copies only the date and time fields; weekday, day of year and DST stay zero, and milliseconds
// are dropped.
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
    // The lambda runs once, so the choice between real and virtual time is fixed for the process
    // at the first call.
    static Clock& clock = []() -> Clock& {
        if (!MachineOnVirtualTime()) {
            return Real();
        }
        static VirtualClock machineClock;
        // The virtual local time begins at the real local time of this first call.
        machineClock.SetLocalTime(Real().Now());
        FollowStarterTime(machineClock);
        return machineClock;
    }();
    return clock;
}

}  // namespace

Clock& CurrentClock() {
    // Acquire pairs with the release stores in UseClockOf and the scopes, so the clock a pointer
    // names is fully built when it is read.
    if (const ClockSource source = g_source.load(std::memory_order_acquire)) {
        return source();
    }
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : ProcessClock();
}

void UseClockOf(ClockSource source) {
    g_source.store(source, std::memory_order_release);
}

// Each function below resolves CurrentClock on every call, so a scope installed or removed between
// calls takes effect at once.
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
    // -1 lets mktime work out daylight saving itself.
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills in the weekday
    char buf[128];
    // strftime returns 0 when the text does not fit the 128 bytes, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, "%c", &tm);
    return Utf8ToWide(std::string_view(buf, n));
}

// The clock's threads and the time they have reached. A running thread is at `nowUs`; a waiting
// one at its due time; a blocked one goes on from its waker's time.
struct VirtualClock::State : std::enable_shared_from_this<VirtualClock::State> {
    // Running holds time still; Waiting carries a dueUs that Advance picks from; Blocked neither
    // holds time nor is picked.
    enum class Mode { Running, Waiting, Blocked };
    struct Timeline {
        Mode mode = Mode::Running;
        uint64_t dueUs = 0;            // while waiting
        std::condition_variable turn;  // its wait is over
    };

    mutable std::mutex mutex;
    std::map<uint64_t, Timeline> timelines;       // by key: the order threads came onto the clock
    std::map<std::thread::id, uint64_t> threads;  // each thread's timeline
    // Count of Running timelines; time may move only while it is zero.
    int running = 0;
    // Time reached, in microseconds since the clock was made.
    uint64_t nowUs = 0;
    uint64_t calls = 0;  // clock calls so far: the untold-wait check looks for none
    std::chrono::milliseconds untoldWaitLimit = kUntoldWaitLimit;
    // How far each Counter read moves the reader.
    uint64_t counterStepUs = 10;
    LocalTime base{2026, 1, 2, 3, 4, 5, 6};
    uint64_t baseAtUs = 0;  // virtual time at which `base` was the local time
    std::vector<WaitRecord> waits;
    // Told the old and new time whenever Advance moves nowUs forward.
    std::function<void(uint64_t, uint64_t)> follower;

    // A timeline with a fresh key in the given mode, counted in running if it runs.
    uint64_t Add(Mode mode);
    // The calling thread's timeline, begun (running) when it has none; a thread that uses the
    // clock while blocked is running again.
    uint64_t Own();
    // Called only on a timeline that is not Running, which keeps running equal to the number of
    // Running timelines.
    void SetRunning(Timeline& t) {
        t.mode = Mode::Running;
        ++running;
    }
    // Advance may hand time to a waiting timeline as soon as this one stops.
    void StopRunning(Timeline& t, Mode mode) {
        t.mode = mode;
        --running;
        Advance();
    }
    // Once none runs, the waiting thread due first goes on.
    void Advance();
    // The caller waits until its time `us`.
    void MoveTo(std::unique_lock<std::mutex>& lock, uint64_t key, uint64_t us);
    // The caller's wait of `us` microseconds from the time reached, taking the caller onto the
    // clock first.
    void Let(std::unique_lock<std::mutex>& lock, uint64_t us) { MoveTo(lock, Own(), nowUs + us); }
    void Drop(std::thread::id thread, uint64_t key);
    [[noreturn]] void UntoldWait() const;
};

namespace {

// The timelines this thread has, dropped when it ends.
struct Enrolments {
    // Weak pointers: a thread does not keep a destroyed clock's state alive, and it skips such a
    // clock when it ends.
    std::vector<std::pair<std::weak_ptr<VirtualClock::State>, uint64_t>> list;
    // Runs as the thread ends; each clock still alive drops the thread's timeline, so a running
    // one stops holding time still.
    ~Enrolments() {
        for (auto& [clock, key] : list) {
            if (const auto state = clock.lock()) {
                state->Drop(std::this_thread::get_id(), key);
            }
        }
    }
    void Add(const std::shared_ptr<VirtualClock::State>& clock, uint64_t key) {
        // Prunes entries of destroyed clocks, so a long-lived thread's list does not grow with
        // every clock it has used.
        std::erase_if(list, [](const auto& e) { return e.first.expired(); });
        list.emplace_back(clock, key);
    }
};

thread_local Enrolments t_enrolments;

// Keys are unique across clocks, so a token never names another clock's thread.
std::atomic<uint64_t> g_nextKey{1};

}  // namespace

uint64_t VirtualClock::State::Add(Mode mode) {
    // Keys rise with creation, so map order is enrolment order, which Advance uses to break ties.
    const uint64_t key = g_nextKey++;
    Timeline& t = timelines[key];
    t.mode = mode;
    if (mode == Mode::Running) {
        ++running;
    }
    return key;
}

uint64_t VirtualClock::State::Own() {
    // Every clock call counts, even one that changes nothing, so MoveTo's check sees the program
    // making progress.
    ++calls;
    const auto it = threads.find(std::this_thread::get_id());
    if (it != threads.end()) {
        Timeline& t = timelines.at(it->second);
        // A blocked thread making a clock call is running again.
        if (t.mode == Mode::Blocked) {
            SetRunning(t);
        }
        return it->second;
    }
    const uint64_t key = Add(Mode::Running);
    threads.emplace(std::this_thread::get_id(), key);
    // Enrolled so the thread's exit drops this timeline.
    t_enrolments.Add(shared_from_this(), key);
    return key;
}

void VirtualClock::State::Advance() {
    // Any running thread holds time still.
    if (running > 0) {
        return;
    }
    Timeline* next = nullptr;
    for (auto& [key, t] : timelines) {
        // Map order is key order and the comparison is strict, so among equal due times the
        // earliest-enrolled thread wins.
        if (t.mode == Mode::Waiting && (next == nullptr || t.dueUs < next->dueUs)) {
            next = &t;
        }
    }
    if (next == nullptr) {
        return;  // every thread is blocked: the one that wakes first goes on
    }
    // Two threads due at 500: the first picked moves nowUs to 500; the second then finds its due
    // time already reached and leaves it.
    if (next->dueUs > nowUs) {
        if (follower) {
            follower(nowUs, next->dueUs);
        }
        nowUs = next->dueUs;
    }
    // One waiter goes per call; the next goes when running falls to zero again.
    SetRunning(*next);
    next->turn.notify_one();
}

void VirtualClock::State::MoveTo(std::unique_lock<std::mutex>& lock, uint64_t key, uint64_t us) {
    Timeline& t = timelines.at(key);
    // A target at or before the time reached needs no wait, and the caller keeps running.
    if (us <= nowUs) {
        return;
    }
    t.dueUs = us;
    // This may pick this very timeline at once if it is due first; it is then Running and the loop
    // below never waits.
    StopRunning(t, Mode::Waiting);
    auto seenCalls = calls;
    auto since = std::chrono::steady_clock::now();
    while (t.mode != Mode::Running) {
        // Waits in one-second slices so the stall check can run between them; wait_for releases
        // the mutex meanwhile.
        if (t.turn.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::no_timeout) {
            continue;
        }
        const auto at = std::chrono::steady_clock::now();
        // Any thread's clock call, or no thread running, resets the stall timer; only running
        // threads making no call for untoldWaitLimit abort.
        if (calls != seenCalls || running == 0) {
            seenCalls = calls;
            since = at;
        } else if (at - since >= untoldWaitLimit) {
            UntoldWait();
        }
    }
}

void VirtualClock::State::UntoldWait() const {
    std::fprintf(stderr,
                 "virtual clock: %d thread(s) ran for %lld ms of real time at %llu us without a "
                 "clock call while another waited on the clock: a blocking wait the clock was not "
                 "told of (platform/sync.h)\n",
                 running, static_cast<long long>(untoldWaitLimit.count()),
                 static_cast<unsigned long long>(nowUs));
    std::abort();
}

void VirtualClock::State::Drop(std::thread::id thread, uint64_t key) {
    std::lock_guard lock(mutex);
    const auto it = threads.find(thread);
    // The thread's entry is erased only if it still names this key.
    if (it != threads.end() && it->second == key) {
        threads.erase(it);
    }
    const auto ended = timelines.find(key);
    if (ended == timelines.end()) {
        return;
    }
    const bool wasRunning = ended->second.mode == Mode::Running;
    timelines.erase(ended);
    // An ended running thread stops holding time still; a waiting or blocked one simply vanishes.
    if (wasRunning) {
        --running;
        Advance();
    }
}

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}
VirtualClock::~VirtualClock() = default;

void VirtualClock::Sleep(uint32_t ms) {
    std::unique_lock lock(state_->mutex);
    (void)state_->Own();
    // Recorded at the time the sleep starts, before Let moves the caller.
    state_->waits.push_back(
        {WaitRecord::Kind::Sleep, std::this_thread::get_id(), ms * 1000ull, state_->nowUs});
    state_->Let(lock, ms * 1000ull);
}

int64_t VirtualClock::Counter() {
    std::unique_lock lock(state_->mutex);
    // Each read lets counterStepUs pass, so a loop polling the counter sees time move and ends.
    state_->Let(lock, state_->counterStepUs);
    // Microseconds to 100 ns ticks: kFrequency / 1'000'000 is 10, so 15 us reads as 150.
    return static_cast<int64_t>(state_->nowUs) * (kFrequency / 1'000'000);
}

// Only records the spin; the time is moved by the spin's own counter reads.
void VirtualClock::NoteSpin(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    (void)state_->Own();
    state_->waits.push_back(
        {WaitRecord::Kind::Spin, std::this_thread::get_id(), microseconds, state_->nowUs});
}

LocalTime VirtualClock::Now() {
    std::lock_guard lock(state_->mutex);
    (void)state_->Own();
    const LocalTime& b = state_->base;
    std::tm tm = ToTm(b);
    const uint64_t sinceBaseUs = state_->nowUs - state_->baseAtUs;
    // A base millisecond of 900 plus 250 ms since the base gives 1150: one second is carried into
    // secs and 150 stays.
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
    (void)state_->Own();
    return state_->nowUs;
}

uint64_t VirtualClock::ForkTimeline() {
    std::lock_guard lock(state_->mutex);
    (void)state_->Own();
    return state_->Add(State::Mode::Running);  // it holds time from here until it runs
}

void VirtualClock::TakeTimeline(uint64_t key) {
    std::lock_guard lock(state_->mutex);
    // Also refused when the thread already has a timeline on this clock, since try_emplace keeps
    // the existing entry.
    if (state_->timelines.count(key) == 0 ||
        !state_->threads.try_emplace(std::this_thread::get_id(), key).second) {
        return;  // forked on another clock: this one begins a timeline when first used
    }
    t_enrolments.Add(state_, key);
}

// The returned key is the token that Unblock and EndBlock take.
uint64_t VirtualClock::BeginBlock() {
    std::lock_guard lock(state_->mutex);
    const uint64_t key = state_->Own();
    state_->StopRunning(state_->timelines.at(key), State::Mode::Blocked);
    return key;
}

void VirtualClock::Unblock(uint64_t token) {
    std::lock_guard lock(state_->mutex);
    // Counts as a clock call for the stall check in MoveTo.
    ++state_->calls;
    const auto it = state_->timelines.find(token);
    // An unknown token, or one already running, changes nothing, so Unblock followed by EndBlock
    // counts the thread once.
    if (it != state_->timelines.end() && it->second.mode == State::Mode::Blocked) {
        state_->SetRunning(it->second);
    }
}

void VirtualClock::EndBlock(uint64_t token) {
    Unblock(token);
}

uint64_t VirtualClock::ElapsedUs() const {
    std::lock_guard lock(state_->mutex);
    return state_->nowUs;
}

void VirtualClock::PassTime(uint64_t microseconds) {
    std::unique_lock lock(state_->mutex);
    state_->Let(lock, microseconds);
}

void VirtualClock::SetCounterStep(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    state_->counterStepUs = microseconds;
}

// Re-bases the clock: Now reports `at` plus the virtual time passed since this call.
void VirtualClock::SetLocalTime(const LocalTime& at) {
    std::lock_guard lock(state_->mutex);
    state_->base = at;
    state_->baseAtUs = state_->nowUs;
}

void VirtualClock::SetFollower(std::function<void(uint64_t, uint64_t)> follower) {
    std::lock_guard lock(state_->mutex);
    state_->follower = std::move(follower);
}

void VirtualClock::SetUntoldWaitLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(state_->mutex);
    state_->untoldWaitLimit = limit;
}

std::vector<WaitRecord> VirtualClock::Waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
}

// Filters a copy taken under the lock, so the loop runs unlocked.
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

// exchange hands back the clock that was installed, possibly null, for the destructor to put back.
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
