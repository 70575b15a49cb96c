// The AMD back end handed between threads as the update run does: closed on one thread, opened,
// used and closed on the worker, opened again on the first; the transfers keep to the display
// the scan selected.
#include "tests/gfx/amd_fixture.h"

namespace amdtest {
namespace {

using AmdThreadTest = AmdTest;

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

    EXPECT_TRUE(gfxtest::ExchangeOnWorker(g_GfxLibAmd).ok);

    ASSERT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    EXPECT_TRUE(gfxtest::Exchange(g_GfxLibAmd));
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
