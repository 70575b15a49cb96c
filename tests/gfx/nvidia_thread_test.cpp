// The NVIDIA back end handed between threads as the update run does: closed on one, opened,
// used and closed on the worker, opened again on the first; the scan's display stays selected.
#include <thread>

#include "tests/gfx/nvidia_fixture.h"

namespace nvidiatest {
namespace {

using NvidiaThreadTest = NvidiaTest;

const Bytes kProbe = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};

// A DDC/CI exchange and a native read; true when all went through.
bool Transfers() {
    uint8_t reply[131];
    int32_t length = 0;
    uint8_t dpcd[4];
    return g_GfxLibNvidia.DdcAuxWrite(0x6E, kProbe.data(), 8) == GFX_OK &&
           g_GfxLibNvidia.DdcAuxRead(0x6E, reply, &length) == GFX_OK && length == 8 &&
           g_GfxLibNvidia.NativeAuxRead(0x100, dpcd, 4) == GFX_OK;
}

TEST_F(NvidiaThreadTest, CloseHereOpenAndTransferOnTheWorkerOpenHereAgain) {
    topology.AddDisplay(0, {.id = 0x1000, .behind = sim::Behind::BadAck});
    topology.AddDock(0, 0x1001, dock);
    ASSERT_EQ(Scan(), GFX_OK);
    g_GfxLibNvidia.Close();
    driver.ClearCalls();

    std::thread::id workerId;
    bool workerOk = false;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        workerOk = g_GfxLibNvidia.Init() == GFX_OK && Transfers();
        g_GfxLibNvidia.Close();
    });
    worker.join();
    EXPECT_TRUE(workerOk);

    ASSERT_EQ(g_GfxLibNvidia.Init(), GFX_OK);
    EXPECT_TRUE(Transfers());

    size_t onWorker = 0;
    for (const Call& c : driver.AuxCalls()) {
        EXPECT_EQ(c.display, 0x1001u);
        onWorker += c.thread == workerId;
    }
    // The write, the read's header and data, the native read.
    EXPECT_EQ(onWorker, 4u);
    EXPECT_EQ(driver.AuxCalls().size(), 8u);
    EXPECT_EQ(dock->Violations(), 0);
}

}  // namespace
}  // namespace nvidiatest
