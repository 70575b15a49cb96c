// The Intel back end handed between threads as the update run does, as far as COM goes: each
// thread starts and ends its own COM, and an instance is used only on the thread that made it
// (where the transfers go is the contract test's).
#include <thread>

#include "platform/thread.h"
#include "tests/gfx/intel_fixture.h"

namespace inteltest {
namespace {

using IntelThreadTest = IntelTest;

TEST_F(IntelThreadTest, EachThreadOpensAndEndsItsOwnCom) {
    topology.AddDock(0, 0x100, dock);
    ASSERT_EQ(g_GfxLibIntel.Init(), GFX_OK);
    uint32_t port = 0;
    std::wstring log;
    ASSERT_EQ(g_GfxLibIntel.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_OK);
    g_GfxLibIntel.Close();
    EXPECT_EQ(platform::ComInitCount(), 0);

    int workerComAfter = -1;
    const gfxtest::WorkerTurn worker = gfxtest::ExchangeOnWorker(
        g_GfxLibIntel, [&] { workerComAfter = platform::ComInitCount(); });
    EXPECT_TRUE(worker.ok);
    EXPECT_EQ(workerComAfter, 0);

    ASSERT_EQ(g_GfxLibIntel.Init(), GFX_OK);
    EXPECT_TRUE(gfxtest::Exchange(g_GfxLibIntel));  // the port selected before the hand-over
    g_GfxLibIntel.Close();

    EXPECT_EQ(driver.WrongThreadCalls(), 0);
    EXPECT_EQ(driver.Created(), 3);
    EXPECT_EQ(driver.LiveInstances(), 0);
    EXPECT_EQ(platform::ComInitCount(), 0);
    EXPECT_EQ(dock->Violations(), 0);
}

TEST_F(IntelThreadTest, AnInstanceUsedFromAnotherThreadRefusesTheCall) {
    topology.AddDock(0, 0x100, dock);
    ASSERT_EQ(g_GfxLibIntel.Init(), GFX_OK);
    g_GfxLibIntel.SetPort(0x100);
    GfxResult onOtherThread = GFX_OK;
    platform::Thread::Start([&] {
        uint8_t dpcd[4];
        onOtherThread = g_GfxLibIntel.NativeAuxRead(0x100, dpcd, 4);
        return 0u;
    })->Wait();
    EXPECT_EQ(onOtherThread, GFX_LIB_ERROR);
    EXPECT_EQ(driver.WrongThreadCalls(), 1);
    EXPECT_TRUE(dock->Trace().empty());
}

}  // namespace
}  // namespace inteltest
