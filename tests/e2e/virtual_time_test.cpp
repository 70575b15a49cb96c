// The console on virtual time on a made machine prints the times a real run would: the engine's
// log stamps of each hub chip's write phase and of the whole ISP agree with what the simulated
// dock's timing model gives, and are the same to the millisecond however busy the machine is.
//
// The dock's model charges each transfer its AUX time (per transaction and per byte,
// sim::TransferUs); its boot, erase and re-boot times show as the engine's waits until they are
// over. So a phase takes the model's time for the transfers the worker made in it plus the waits
// the worker asked for (sleeps and spins, as the clock recorded them).
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/e2e/console_fixture.h"

namespace e2e {
namespace {

// One stamped line of the engine's log: milliseconds since the local time's base, its text.
struct Stamped {
    uint64_t ms;
    std::string text;
};

std::vector<Stamped> StampedLines(const std::string& log) {
    std::vector<Stamped> lines;
    std::size_t at = 0;
    while ((at = log.find('[', at)) != std::string::npos) {
        int h = 0, m = 0, s = 0, ms = 0, used = 0;
        if (std::sscanf(log.c_str() + at, "[%2d:%2d:%2d.%3d] %n", &h, &m, &s, &ms, &used) == 4 &&
            used > 0) {
            const std::size_t end = log.find('\r', at);
            lines.push_back(
                {((h * 60ull + m) * 60 + s) * 1000 + ms,
                 log.substr(at + used, end == std::string::npos ? end : end - at - used)});
        }
        ++at;
    }
    return lines;
}

// A stretch of the ISP between two stamped lines.
struct Phase {
    std::string name;
    uint64_t fromMs = 0;
    uint64_t toMs = 0;
};

// Each chip's write phase, then the whole ISP from its start to the last chip reset.
std::vector<Phase> IspPhases(const std::vector<Stamped>& lines) {
    std::vector<Phase> phases;
    std::string chip;
    Phase whole{"whole ISP"};
    for (const Stamped& line : lines) {
        if (line.text.starts_with("ISP on [")) {
            chip = line.text.substr(8, line.text.find(']') - 8);
        } else if (line.text == "Start ZELT ISP...") {
            whole.fromMs = line.ms;
        } else if (line.text.ends_with("F/W... started")) {
            phases.push_back({chip + " write", line.ms});
        } else if (line.text.ends_with("F/W... done!") && !phases.empty()) {
            phases.back().toMs = line.ms;
        } else if (line.text == "Chip reset... done!") {
            whole.toMs = line.ms;
        }
    }
    phases.push_back(whole);
    return phases;
}

// What the dock's model and the worker's waits give for the stretch of the worker's time from
// `fromUs` to `toUs`.
uint64_t ModelledUs(const Machine& m, const platform::VirtualClock& clock, std::thread::id worker,
                    uint64_t fromUs, uint64_t toUs) {
    uint64_t us = 0;
    const sim::Timing timing = m.Dock().GetTiming();
    for (const sim::TraceEntry& e : m.Dock().Trace()) {
        const uint64_t cost = sim::TransferUs(timing, e.bytes.size());
        if (e.thread == worker && e.timeUs - cost >= fromUs && e.timeUs - cost < toUs) {
            us += cost;
        }
    }
    for (const platform::WaitRecord& w : clock.Waits()) {
        if (w.thread == worker && w.startedAtUs >= fromUs && w.startedAtUs < toUs) {
            us += w.microseconds;
        }
    }
    return us;
}

// Pins the calling thread, and the threads it starts from here, to one core.
class OnOneCore {
  public:
    OnOneCore() {
        (void)sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        (void)sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCore() { (void)sched_setaffinity(0, sizeof before_, &before_); }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

  private:
    cpu_set_t before_;
};

// Threads off the clock that keep the processor busy until they are stopped.
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!stop_) {
                    spins = spins + 1;
                }
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The engine's time is a function of the run alone: the same road prints the same stamps to the
// millisecond, alone, on one core shared with busy threads, or beside a thread that polls on the
// clock; and each phase takes what the dock's model and the worker's waits give.
TEST(VirtualTimeTest, IspPhasesTakeTheDocksModelledTimeWhateverRunsBesideThem) {
    struct Row {
        const char* name;
        bool oneBusyCore;    // the process pinned to one core, two busy loops beside it
        bool pollingBeside;  // a thread pausing 7 ms on the clock all along
    };
    const Row rows[] = {
        {"the console alone", false, false},
        {"on one core with two busy loops", true, false},
        {"a thread polling on the clock beside it", false, true},
        {"both", true, true},
    };
    std::vector<Stamped> first;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<OnOneCore> pinned;
        std::optional<BusyLoops> busy;
        if (row.oneBusyCore) {
            pinned.emplace();
            busy.emplace(2);
        }
        ConsoleProgram program;
        Machine& m = program.machine;
        MachineSpec spec;
        spec.outsideInProcess = true;
        m.Lay(spec);
        program.clock.clock.SetLocalTime({2026, 1, 1, 0, 0, 0, 0});
        const uint64_t baseUs = program.clock.clock.NowUs();
        std::atomic<bool> over{false};
        std::unique_ptr<platform::Thread> beside;
        if (row.pollingBeside) {
            beside = platform::Thread::Start([&over] {
                while (!over) {
                    (void)platform::QueryCounter();
                    platform::SleepMs(7);
                }
                return 0u;
            });
        }

        EXPECT_EQ(program.Run(), 0) << program.Transcript();
        over = true;
        if (beside) {
            beside->Wait();
        }

        std::thread::id worker;
        for (const sim::TraceEntry& e : m.Dock().Trace()) {
            if (e.thread != std::this_thread::get_id()) {
                worker = e.thread;
            }
        }
        const std::vector<Stamped> stamped = StampedLines(m.RunLog());
        const std::vector<Phase> phases = IspPhases(stamped);
        ASSERT_EQ(phases.size(), 4u) << m.RunLog();
        for (const Phase& p : phases) {
            const uint64_t modelledUs = ModelledUs(
                m, program.clock.clock, worker, baseUs + p.fromMs * 1000, baseUs + p.toMs * 1000);
            const double stampedUs = (p.toMs - p.fromMs) * 1000.0;
            std::printf("[ figures  ] %s, %s: stamped %.3f s, modelled %.3f s\n", row.name,
                        p.name.c_str(), stampedUs / 1e6, modelledUs / 1e6);
            EXPECT_GT(modelledUs, 1'000'000u) << p.name;
            EXPECT_NEAR(stampedUs, static_cast<double>(modelledUs), 0.1 * modelledUs) << p.name;
        }
        EXPECT_GT(program.clock.pollPauses.load(), 0);
        // Every stamp of the engine's log, to the millisecond, is the first row's.
        if (first.empty()) {
            first = stamped;
        }
        ASSERT_EQ(stamped.size(), first.size());
        for (std::size_t i = 0; i < stamped.size(); ++i) {
            EXPECT_EQ(stamped[i].ms, first[i].ms) << stamped[i].text;
            EXPECT_EQ(stamped[i].text, first[i].text);
        }
    }
}

}  // namespace
}  // namespace e2e
