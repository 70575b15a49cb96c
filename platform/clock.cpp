#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

class RealClock : public Clock {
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

    void PassTime(uint64_t microseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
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

std::wstring LocalDateTimeText() {
    std::tm tm = ToTm(LocalNow());
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills in the weekday
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, "%c", &tm);
    return Utf8ToWide(std::string_view(buf, n));
}

struct VirtualClock::State {
    mutable std::mutex mutex;
    uint64_t nowUs = 0;
    uint64_t counterStepUs = 10;
    LocalTime base{2026, 1, 2, 3, 4, 5, 6};
    uint64_t baseAtUs = 0;  // virtual time at which `base` was the local time
    std::vector<WaitRecord> waits;
};

VirtualClock::VirtualClock() : state_(std::make_unique<State>()) {}
VirtualClock::~VirtualClock() = default;

void VirtualClock::Sleep(uint32_t ms) {
    std::lock_guard lock(state_->mutex);
    state_->waits.push_back(
        {WaitRecord::Kind::Sleep, std::this_thread::get_id(), ms * 1000ull, state_->nowUs});
    state_->nowUs += ms * 1000ull;
}

int64_t VirtualClock::Counter() {
    std::lock_guard lock(state_->mutex);
    state_->nowUs += state_->counterStepUs;
    return static_cast<int64_t>(state_->nowUs) * (kFrequency / 1'000'000);
}

void VirtualClock::NoteSpin(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    state_->waits.push_back(
        {WaitRecord::Kind::Spin, std::this_thread::get_id(), microseconds, state_->nowUs});
}

LocalTime VirtualClock::Now() {
    std::lock_guard lock(state_->mutex);
    const LocalTime& b = state_->base;
    std::tm tm = ToTm(b);
    const uint64_t totalMs =
        static_cast<uint64_t>(b.millisecond) + (state_->nowUs - state_->baseAtUs) / 1000;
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

uint64_t VirtualClock::ElapsedUs() const {
    std::lock_guard lock(state_->mutex);
    return state_->nowUs;
}

void VirtualClock::PassTime(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    state_->nowUs += microseconds;
}

void VirtualClock::SetCounterStep(uint64_t microseconds) {
    std::lock_guard lock(state_->mutex);
    state_->counterStepUs = microseconds;
}

void VirtualClock::SetLocalTime(const LocalTime& at) {
    std::lock_guard lock(state_->mutex);
    state_->base = at;
    state_->baseAtUs = state_->nowUs;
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
    : previous_(g_clock.exchange(&clock_, std::memory_order_acq_rel)) {}

VirtualClockScope::~VirtualClockScope() {
    g_clock.store(previous_, std::memory_order_release);
}

}  // namespace platform
