#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Starts `body` through platform::Thread; asserts it started.
std::unique_ptr<Thread> StartBody(std::function<void()> body, bool suspended = false) {
    auto thread = Thread::Start(
        [body = std::move(body)] {
            body();
            return 0u;
        },
        suspended);
    EXPECT_NE(thread, nullptr);
    return thread;
}

TEST(VirtualClockThreads, SleepsFromTwoThreadsAreRecordedWithTheirThread) {
    VirtualClockScope vc;
    std::thread::id a, b;
    uint64_t aTookUs = 0, bTookUs = 0;
    auto ta = StartBody([&] {
        a = std::this_thread::get_id();
        const uint64_t startUs = ThreadNowUs();  // on the clock from here
        for (int i = 0; i < 100; ++i) {
            SleepMs(10);
            (void)QueryCounter();
        }
        aTookUs = vc->ElapsedUs() - startUs;
    });
    auto tb = StartBody([&] {
        b = std::this_thread::get_id();
        const uint64_t startUs = ThreadNowUs();  // on the clock from here
        for (int i = 0; i < 100; ++i) {
            SleepMs(20);
            (void)QueryCounter();
        }
        bTookUs = vc->ElapsedUs() - startUs;
    });
    ta->Wait();
    tb->Wait();
    int fromA = 0, fromB = 0;
    for (const WaitRecord& w : vc->Sleeps()) {
        if (w.thread == a) {
            EXPECT_EQ(w.microseconds, 10'000u);
            ++fromA;
        } else if (w.thread == b) {
            EXPECT_EQ(w.microseconds, 20'000u);
            ++fromB;
        }
    }
    EXPECT_EQ(fromA, 100);
    EXPECT_EQ(fromB, 100);
    // They overlap: each thread's time is its own waits.
    EXPECT_EQ(aTookUs, 100 * 10'000u + 100 * 10u);
    EXPECT_EQ(bTookUs, 100 * 20'000u + 100 * 10u);
}

TEST(VirtualClockThreads, WaitsOnTwoThreadsOverlapAndEachReadsItsOwnTime) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    vc->SetLocalTime({2026, 3, 4, 10, 0, 0, 0});
    uint64_t workerEndUs = 0;
    LocalTime workerEnd;
    auto worker = StartBody([&] {
        for (int i = 0; i < 10; ++i) {
            SleepMs(100);
        }
        PassTime(5'000);
        workerEndUs = ThreadNowUs();
        workerEnd = LocalNow();
    });
    for (int i = 0; i < 3; ++i) {
        SleepMs(100);
    }
    EXPECT_EQ(ThreadNowUs(), 300'000u);  // its own waits only
    EXPECT_EQ(LocalNow().millisecond, 300);
    worker->Wait();

    EXPECT_EQ(workerEndUs, 1'005'000u);
    EXPECT_EQ(workerEnd.second, 1);
    EXPECT_EQ(workerEnd.millisecond, 5);
    EXPECT_EQ(ThreadNowUs(), 1'005'000u);  // the join goes on from the worker's end
    EXPECT_EQ(vc->ElapsedUs(), 1'005'000u);
    EXPECT_EQ(vc->Sleeps().size(), 13u);
}

// A thread that only waits for another's end, whatever else runs meanwhile, goes no further than
// the work it waits for (and a pause): the time is the working thread's, not the sum of
// everyone's pauses.
TEST(VirtualClockThreads, APollForAnotherThreadsEndGoesNoFurtherThanItsWork) {
    struct Row {
        const char* name;
        std::function<void(const std::atomic<bool>& done)> load;  // on a thread of its own
    };
    const Row rows[] = {
        {"the poll alone", {}},
        {"a thread reading the counter",
         [](const std::atomic<bool>& done) {
             while (!done) {
                 (void)QueryCounter();
             }
         }},
        {"a thread pausing 1 ms",
         [](const std::atomic<bool>& done) {
             while (!done) {
                 SleepMs(1);
             }
         }},
    };
    constexpr uint64_t kWorkUs = 300 * 240 + 20 * 30'000 + 2 * 500'000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClockScope vc;
        SleepMs(1000);
        std::atomic<bool> done{false};
        std::unique_ptr<Thread> load;
        if (row.load) {
            load = StartBody([&] { row.load(done); });
        }
        uint64_t workEndUs = 0;
        auto worker = StartBody([&] {
            for (int i = 0; i < 300; ++i) {
                PassTime(240);  // transfers
                if (i % 15 == 0) {
                    SleepMs(30);
                }
            }
            SleepMs(500);
            SleepMs(500);
            workEndUs = ThreadNowUs();
            done = true;
        });
        int polls = 0;
        while (!done) {
            SleepMs(5);
            ++polls;
        }
        const uint64_t polledTo = ThreadNowUs();
        worker->Wait();
        if (load) {
            load->Wait();
        }

        // The poll saw the end at the first pause that ended after it.
        EXPECT_EQ(workEndUs, 1'000'000 + kWorkUs);
        EXPECT_EQ(polls, static_cast<int>((kWorkUs + 4'999) / 5'000));
        EXPECT_EQ(polledTo, 1'000'000 + polls * 5'000u);
        EXPECT_EQ(ThreadNowUs(), polledTo);
    }
}

TEST(VirtualClockThreads, AThreadBeginsAtItsStartersTimeAndAJoinGoesOnFromItsEnd) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    SleepMs(2000);
    uint64_t begunUs = 0;
    auto worker = StartBody(
        [&] {
            begunUs = ThreadNowUs();
            SleepMs(500);
        },
        /*suspended=*/true);
    SleepMs(1000);
    worker->Resume();  // it runs from here
    worker->Wait();
    EXPECT_EQ(begunUs, 3'000'000u);
    EXPECT_EQ(ThreadNowUs(), 3'500'000u);

    // A thread that ended before the joiner's time has ended when the joiner looks, and leaves
    // the joiner's time as it is.
    auto quick = StartBody([] { SleepMs(10); });
    SleepMs(2000);
    EXPECT_TRUE(quick->Finished());
    EXPECT_EQ(ThreadNowUs(), 5'500'000u);
    quick->Wait();
    EXPECT_EQ(ThreadNowUs(), 5'500'000u);

    // One that ends later has not ended at the look.
    auto slow = StartBody([] { SleepMs(60'000); });
    SleepMs(59'999);
    EXPECT_FALSE(slow->Finished());
    slow->Wait();
    EXPECT_EQ(ThreadNowUs(), 65'500'000u);
}

// A wait with a limit for a thread that is blocked on another (here at a latch the clock is told
// of) lets the waiter's time go on by its limit; the blocked thread holds no one back, and once
// released goes on from its releaser's time.
TEST(VirtualClockThreads, ABoundedWaitForAThreadBlockedOutsideTheClockGoesOnByItsLimit) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    Latch release(1);
    std::atomic<bool> ended{false};
    uint64_t workerEndUs = 0;
    auto worker = StartBody([&] {
        SleepMs(100);
        release.wait();
        SleepMs(100);
        workerEndUs = ThreadNowUs();
        ended = true;
    });
    int steps = 0;
    for (; steps < 36'000 && !ended; ++steps) {  // one hour in 100 ms steps
        SleepMs(100);
    }
    EXPECT_EQ(steps, 36'000);
    EXPECT_EQ(ThreadNowUs(), 3'600'000'000u);
    release.count_down();
    worker->Wait();
    EXPECT_EQ(workerEndUs, 3'600'100'000u);
    EXPECT_EQ(ThreadNowUs(), 3'600'100'000u);
}

// A thread that runs without a clock call (work) holds time still until it waits: its work
// takes none, and a waiter on another thread goes on only after it.
TEST(VirtualClockThreads, AThreadRunningWithoutTheClockHoldsTimeStillAndKeepsItsTime) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    uint64_t afterWorkUs = 1;
    uint64_t workerEndUs = 0;
    auto worker = StartBody([&] {
        volatile uint64_t sum = 0;
        for (uint64_t i = 0; i < 20'000'000; ++i) {
            sum = sum + i;
        }
        afterWorkUs = ThreadNowUs();
        SleepMs(1);
        workerEndUs = ThreadNowUs();
    });
    SleepMs(100);
    EXPECT_EQ(afterWorkUs, 0u);
    EXPECT_EQ(workerEndUs, 1'000u);
    worker->Wait();
    EXPECT_EQ(ThreadNowUs(), 100'000u);
}

// A wait said to be outside the clock holds no one back, and the waiter goes on from where the
// threads still running are.
TEST(VirtualClockThreads, AWaitOutsideTheClockGoesOnFromTheRunningThreads) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    std::latch working(1);  // not told: the wait outside is
    Latch seen(1);
    auto worker = StartBody([&] {
        for (int i = 0; i < 40; ++i) {
            SleepMs(50);
        }
        working.count_down();
        seen.wait();
        SleepMs(50);
    });
    vc->BlockOutside([&] {
        working.wait();
        EXPECT_EQ(vc->ElapsedUs(), 2'000'000u);  // time went on meanwhile
    });
    EXPECT_EQ(ThreadNowUs(), 2'000'000u);
    seen.count_down();
    worker->Wait();
    EXPECT_EQ(ThreadNowUs(), 2'050'000u);
}

}  // namespace
}  // namespace platform
