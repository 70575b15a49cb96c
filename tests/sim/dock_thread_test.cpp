/*
 * Starts four threads that each do 50 write-then-read pairs on the shared HubDock, then checks
 * that every one of the 400 transfers is in the dock's trace and that the trace shows exactly four
 * distinct thread IDs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "sim/hub_dock.h"

namespace {

// The dock serialises transfers from several threads and traces each with its thread.
TEST(DockThreads, ConcurrentTransfersAreAllTracedWithTheirThreads) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread owns address 0x100 + t, so its read-back matches its own write however the
        // threads interleave.
        threads.push_back(platform::Thread::Start([&dock, t] {
            for (int i = 0; i < 50; ++i) {
                const uint8_t b = static_cast<uint8_t>(t);
                dock.NativeWrite(0x100 + t, &b, 1);
                // 0xEE differs from every value written (0..3), so a read that filled nothing
                // fails the check.
                uint8_t r = 0xEE;
                dock.NativeRead(0x100 + t, &r, 1);
                EXPECT_EQ(r, b);
            }
            return 0u;
        }));
    }
    for (auto& th : threads) {
        th->Wait();
    }
    const auto trace = dock.Trace();
    // 4 threads × 50 iterations × 2 transfers = 400 trace entries.
    EXPECT_EQ(trace.size(), 400u);
    std::vector<std::thread::id> seen;
    for (const auto& e : trace) {
        if (std::find(seen.begin(), seen.end(), e.thread) == seen.end()) {
            seen.push_back(e.thread);
        }
    }
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
