/*
 * Exercises Thread: starting it suspended or running, resuming it, waiting for the value its body
 * returns, destroying a thread that was never resumed, and the FailNextStarts hook that makes the
 * next starts return null.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(ThreadTest, SuspendedThreadDoesNothingUntilResumed) {
    std::atomic<bool> ran{false};
    auto t = Thread::Start(
        [&] {
            ran = true;
            return 7u;
        },
        /*suspended=*/true, ThreadPriority::AboveNormal);
    ASSERT_NE(t, nullptr);
    // This is a real 20 ms sleep, not a virtual one, giving the body a chance to run if suspension
    // did not hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t->Finished());
    t->Resume();
    EXPECT_EQ(t->Wait(), 7u);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t->Finished());
}

TEST(ThreadTest, StartedThreadRunsAtOnceAndItsResultIsKept) {
    auto t = Thread::Start([] { return 42u; });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Wait(), 42u);
    // A second Wait on a finished thread returns the same kept result.
    EXPECT_EQ(t->Wait(), 42u);
}

TEST(ThreadTest, DroppingANeverResumedThreadDoesNotRunIt) {
    std::atomic<bool> ran{false};
    {
        auto t = Thread::Start([&] { return ran = true, 0u; }, true);
        ASSERT_NE(t, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
}

TEST(ThreadTest, TestsCanMakeStartsFail) {
    // Exactly the next two starts fail, and the third one succeeds.
    Thread::FailNextStarts(2);
    EXPECT_EQ(Thread::Start([] { return 0u; }), nullptr);
    EXPECT_EQ(Thread::Start([] { return 0u; }), nullptr);
    auto t = Thread::Start([] { return 1u; });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Wait(), 1u);
}

}  // namespace
}  // namespace platform
