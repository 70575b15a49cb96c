// Locks and conditions that tell the virtual clock of their waits: a blocked thread holds no one
// back and goes on from its waker's time, whatever the scheduler does.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {
namespace {

std::unique_ptr<Thread> StartBody(std::function<void()> body) {
    auto thread = Thread::Start([body = std::move(body)] {
        body();
        return 0u;
    });
    EXPECT_NE(thread, nullptr);
    return thread;
}

// A lock held across a wait on the clock: who waits for it goes on from its unlock, and the
// waiters get it in the order they came.
TEST(SyncTest, ALockHeldAcrossAWaitIsHandedOnAtItsUnlockInTheOrderOfTheWaiters) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    Mutex mutex;
    std::vector<std::pair<std::string, uint64_t>> got;  // under the lock
    std::unique_lock held(mutex);
    auto first = StartBody([&] {
        std::lock_guard lock(mutex);
        got.emplace_back("first", ThreadNowUs());
        SleepMs(50);
    });
    SleepMs(10);  // the second comes later
    auto second = StartBody([&] {
        std::lock_guard lock(mutex);
        got.emplace_back("second", ThreadNowUs());
    });
    SleepMs(90);
    held.unlock();
    first->Wait();
    second->Wait();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(std::string("first"), uint64_t{100'000}));
    EXPECT_EQ(got[1], std::make_pair(std::string("second"), uint64_t{150'000}));
    EXPECT_EQ(ThreadNowUs(), 150'000u);
}

// A waiter on a condition goes on from its notifier's time, however long it was blocked.
TEST(SyncTest, AConditionsWaiterGoesOnFromItsNotifiersTime) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    Mutex mutex;
    CondVar changed;
    int stage = 0;
    uint64_t sawUs = 0;
    auto waiter = StartBody([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stage == 2; });
        sawUs = ThreadNowUs();
    });
    for (int i = 1; i <= 2; ++i) {
        SleepMs(700);
        std::lock_guard lock(mutex);
        stage = i;
        changed.notify_all();
    }
    waiter->Wait();
    EXPECT_EQ(sawUs, 1'400'000u);
    EXPECT_EQ(ThreadNowUs(), 1'400'000u);
}

// Waits that end at the same time end in the order their threads came onto the clock, so what
// each sees of the other is the same on every run.
TEST(SyncTest, WaitsDueTogetherEndInTheOrderTheThreadsCameOntoTheClock) {
    for (int round = 0; round < 20; ++round) {
        VirtualClockScope vc;
        vc->SetCounterStep(0);
        std::atomic<int> seq{0};
        int mainSaw = -1;
        int workerSaw = -1;
        auto worker = StartBody([&] {
            SleepMs(100);
            workerSaw = seq++;
        });
        SleepMs(100);
        mainSaw = seq++;
        worker->Wait();
        EXPECT_EQ(mainSaw, 0);
        EXPECT_EQ(workerSaw, 1);
    }
}

// A latch the clock is told of: the waiter goes on from the time it reached zero.
TEST(SyncTest, ALatchsWaiterGoesOnFromItsLastCountDown) {
    VirtualClockScope vc;
    vc->SetCounterStep(0);
    Latch done(2);
    auto a = StartBody([&] {
        SleepMs(30);
        done.count_down();
    });
    auto b = StartBody([&] {
        SleepMs(80);
        done.count_down();
    });
    EXPECT_FALSE(done.try_wait());
    done.wait();
    EXPECT_EQ(ThreadNowUs(), 80'000u);
    EXPECT_TRUE(done.try_wait());
    a->Wait();
    b->Wait();
}

// A thread that blocks without telling the clock while another waits on it is a fault of the
// program: the clock names it and ends the process rather than guess.
TEST(SyncDeathTest, ABlockingWaitTheClockWasNotToldOfEndsTheProcessWithItsCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VirtualClockScope vc;
            vc->SetUntoldWaitLimit(std::chrono::milliseconds(100));
            std::mutex untold;
            std::unique_lock held(untold);
            auto worker = StartBody([&] {
                SleepMs(1);
                std::lock_guard lock(untold);  // blocks without telling the clock
            });
            SleepMs(10);  // waits for the worker, which never waits on the clock again
        },
        "a blocking wait the clock was not told of");
}

}  // namespace
}  // namespace platform
