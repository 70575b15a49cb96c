// The NVIDIA back end handed between threads as the update run does: closed on one, opened,
// used and closed on the worker, opened again on the first; the scan's display stays selected.
#include "tests/gfx/nvidia_fixture.h"

namespace nvidiatest {
namespace {

using NvidiaThreadTest = NvidiaTest;

TEST_F(NvidiaThreadTest, CloseHereOpenAndTransferOnTheWorkerOpenHereAgain) {
    topology.AddDisplay(0, {.id = 0x1000, .behind = sim::Behind::BadAck});
    topology.AddDock(0, 0x1001, dock);
    ASSERT_EQ(Scan(), GFX_OK);
    g_GfxLibNvidia.Close();
    driver.ClearCalls();

    const gfxtest::WorkerTurn worker = gfxtest::ExchangeOnWorker(g_GfxLibNvidia);
    EXPECT_TRUE(worker.ok);

    ASSERT_EQ(g_GfxLibNvidia.Init(), GFX_OK);
    EXPECT_TRUE(gfxtest::Exchange(g_GfxLibNvidia));

    size_t onWorker = 0;
    for (const Call& c : driver.AuxCalls()) {
        EXPECT_EQ(c.display, 0x1001u);
        onWorker += c.thread == worker.thread;
    }
    // The write, the read's header and data, the native read.
    EXPECT_EQ(onWorker, 4u);
    EXPECT_EQ(driver.AuxCalls().size(), 8u);
    EXPECT_EQ(dock->Violations(), 0);
}

}  // namespace
}  // namespace nvidiatest
