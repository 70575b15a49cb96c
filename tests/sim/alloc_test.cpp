// Transfers with tracing off allocate nothing, so an engine's own allocation checks can run
// over the simulated dock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/clock.h"
#include "sim/ddcci.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"

// The replacements below pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(DockAllocations, TransfersWithTracingOffAllocateNothing) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    dock.SetTracing(false);
    dock.Inject(sim::Fault(sim::FaultKind::NullReply));
    const std::vector<uint8_t> enter = sim::FrameRequest(0x6E, std::vector<uint8_t>{0x09});
    const std::vector<uint8_t> read =
        sim::FrameRequest(0x6E, std::vector<uint8_t>{0x52, 0, 0x40, 0, 0, 0, 0, 0, 96});
    uint8_t buf[131];
    size_t len = 0;
    const long before = g_allocations.load();
    dock.DdcWrite(0x6E, enter.data(), enter.size());
    dock.DdcRead(0x6E, buf, sizeof buf, &len);
    dock.DdcRead(0x6E, buf, sizeof buf, &len);
    dock.DdcWrite(0x6E, read.data(), read.size());
    dock.DdcRead(0x6E, buf, sizeof buf, &len);
    dock.NativeRead(0x503, buf, 10);
    dock.NativeWrite(0x100, buf, 16);
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_EQ(len, 3u + 3 + 98);
}

}  // namespace
