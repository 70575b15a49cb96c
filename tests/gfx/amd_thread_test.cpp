// The AMD back end handed between threads as the update run does: closed on one thread, opened,
// used and closed on the worker, opened again on the first; the transfers keep to the display
// the scan selected.
#include <thread>

#include "tests/gfx/amd_fixture.h"

namespace amdtest {
namespace {

using AmdThreadTest = AmdTest;

const Bytes kProbe = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};

// A DDC/CI exchange and a native read; true when all went through.
bool Transfers() {
    uint8_t reply[131];
    int32_t length = 0;
    uint8_t dpcd[4];
    return g_GfxLibAmd.DdcAuxWrite(0x6E, kProbe.data(), 8) == GFX_OK &&
           g_GfxLibAmd.DdcAuxRead(0x6E, reply, &length) == GFX_OK && length == 8 &&
           g_GfxLibAmd.NativeAuxRead(0x100, dpcd, 4) == GFX_OK;
}

TEST_F(AmdThreadTest, CloseHereOpenAndTransferOnTheWorkerOpenHereAgain) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
    topology.AddDock(0, 0, dock);
    Open();
    uint32_t port = 0;
    std::wstring log;
    ASSERT_EQ(g_GfxLibAmd.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_OK);
    g_GfxLibAmd.Close();
    library.ClearCalls();

    bool workerOk = false;
    std::thread worker([&] {
        workerOk = g_GfxLibAmd.Init() == GFX_OK && Transfers();
        g_GfxLibAmd.Close();
    });
    worker.join();
    EXPECT_TRUE(workerOk);

    ASSERT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    EXPECT_TRUE(Transfers());
    EXPECT_EQ(library.Creates(), 3);
    EXPECT_EQ(library.Destroys(), 2);
    for (const Call& c : library.Calls()) {
        if (c.entry == Entry::DdcBlockAccess || c.entry == Entry::NativeAux) {
            EXPECT_EQ(c.display, 1);
            EXPECT_EQ(c.result, 0);
        }
    }
    EXPECT_EQ(library.Violations(), 0);
    EXPECT_EQ(dock->Violations(), 0);
}

}  // namespace
}  // namespace amdtest
