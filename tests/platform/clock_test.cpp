/*
 * Exercises the virtual clock a VirtualClockScope installs: counter reads, sleeps, spins and
 * passed time move or record virtual time, local time follows it, and nested scopes each restore
 * the clock before them.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(VirtualClockTest, BusyWaitOnTheCounterEnds) {
    VirtualClockScope vc;
    const int64_t freq = CounterFrequency();
    const int64_t start = QueryCounter();
    const int64_t target = start + 49 * freq / 1000;
    int reads = 0;
    // This loop ends only because each counter read moves virtual time on a little; the bounds
    // below let it overshoot 49 ms by under 100 µs.
    while (QueryCounter() < target) {
        ++reads;
    }
    EXPECT_GT(reads, 0);
    EXPECT_GE(vc->ElapsedUs(), 49'000u);
    EXPECT_LT(vc->ElapsedUs(), 49'100u);
}

TEST(VirtualClockTest, SleepAdvancesAtOnceAndIsRecorded) {
    VirtualClockScope vc;
    SleepMs(150);
    // A zero sleep is still recorded, starting at 150 ms; the spin after it is recorded but adds
    // no time, and Sleeps() leaves it out.
    SleepMs(0);
    NoteSpin(40'000);
    const auto waits = vc->Waits();
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0].kind, WaitRecord::Kind::Sleep);
    EXPECT_EQ(waits[0].microseconds, 150'000u);
    EXPECT_EQ(waits[0].startedAtUs, 0u);
    EXPECT_EQ(waits[1].startedAtUs, 150'000u);
    EXPECT_EQ(waits[2].kind, WaitRecord::Kind::Spin);
    EXPECT_EQ(vc->Sleeps().size(), 2u);
    EXPECT_EQ(vc->ElapsedUs(), 150'000u);
}

TEST(VirtualClockTest, PassedTimeIsNotAWait) {
    VirtualClockScope vc;
    PassTime(250);
    EXPECT_EQ(vc->ElapsedUs(), 250u);
    EXPECT_TRUE(vc->Waits().empty());
}

TEST(VirtualClockTest, LocalTimeIsSettableAndMovesWithVirtualTime) {
    VirtualClockScope vc;
    // 23:59:59.990 plus 20 ms crosses midnight and the year end, landing at 2027-01-01
    // 00:00:00.010.
    vc->SetLocalTime({2026, 12, 31, 23, 59, 59, 990});
    SleepMs(20);
    const LocalTime t = LocalNow();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 10);
    EXPECT_FALSE(LocalDateTimeText().empty());
}

TEST(VirtualClockTest, ScopeRestoresThePreviousClock) {
    {
        VirtualClockScope outer;
        {
            VirtualClockScope inner;
            SleepMs(5);
            EXPECT_EQ(inner->ElapsedUs(), 5000u);
        }
        // The outer clock counts only this 7 ms, not the inner scope's 5 ms.
        SleepMs(7);
        EXPECT_EQ(outer->ElapsedUs(), 7000u);
    }
    EXPECT_EQ(CounterFrequency(), 1'000'000'000);  // the real clock again
}

}  // namespace
}  // namespace platform
