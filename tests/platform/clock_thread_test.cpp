#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

TEST(VirtualClockThreads, SleepsFromTwoThreadsAreRecordedWithTheirThread) {
    VirtualClockScope vc;
    std::thread::id a, b;
    std::thread ta([&] {
        a = std::this_thread::get_id();
        for (int i = 0; i < 100; ++i) {
            SleepMs(10);
            (void)QueryCounter();
        }
    });
    std::thread tb([&] {
        b = std::this_thread::get_id();
        for (int i = 0; i < 100; ++i) {
            SleepMs(20);
            (void)QueryCounter();
        }
    });
    ta.join();
    tb.join();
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
    EXPECT_EQ(vc->ElapsedUs(), 100 * 10'000u + 100 * 20'000u + 200 * 10u);
}

}  // namespace
}  // namespace platform
