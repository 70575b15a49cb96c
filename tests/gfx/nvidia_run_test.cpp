// The engine's whole run and its chip information through the NVIDIA back end, over the
// simulated NVIDIA driver in this process and as the machine's driver module.
#include <filesystem>

#include "tests/gfx/nvidia_fixture.h"
#include "tests/platform/temp_folder.h"

namespace nvidiatest {
namespace {

namespace fs = std::filesystem;
using gfxtest::EngineScope;

using NvidiaRunTest = NvidiaTest;

TEST_F(NvidiaRunTest, TheEngineProgramsTheWholeDockThroughTheNvidiaBackEnd) {
    topology.AddDisplay(0, {.id = 0x1000, .connector = sim::Connector::Hdmi});
    sim::Display& root = topology.AddDock(0, 0x1001, dock);
    root.extra[sim::nv::kMstRoot] = 1;
    EngineScope engine(g_GfxLibNvidia);
    ASSERT_EQ(Scan(), GFX_OK) << log;
    ASSERT_EQ(port, 0x1001u);

    ChipInfo before;
    ASSERT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, before));
    EXPECT_EQ(before.type, CHIP_SORVIN);

    driver.ClearCalls();
    driver.SetRecording(false);
    const uint64_t callsBefore = driver.CallCount();
    const std::vector<Bytes> images = gfxtest::ThreeImages();
    ASSERT_TRUE(gfxtest::Program(images)) << ZeltAuxIsp::GetIspErrorText();
    gfxtest::ExpectProgrammed(*dock, images);
    EXPECT_GT(driver.CallCount(), callsBefore);
    driver.SetRecording(true);
    gfxtest::ExpectRunningApp(images.size());
    EXPECT_EQ(dock->Violations(), 0);
    // Every request went to the selected display, on its MST node's path, and was carried.
    const auto path = sim::NvidiaDriver::NodePath(0x1001, 0);
    for (const Call& c : driver.AuxCalls()) {
        ASSERT_EQ(c.display, 0x1001u);
        ASSERT_EQ(c.path, path);
        ASSERT_EQ(c.status, 0);
    }
}

// A second program run, with the topology loaded anew from the machine folder, sees what the
// first one programmed: the driver saves the dock when NVAPI unloads it.
TEST(NvidiaMachineTest, ASecondRunSeesWhatTheFirstProgrammed) {
    platform::VirtualClockScope clock;
    testing_support::TempFolder machine;
    {
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", kGpuName);
        topology.AddDock(0, 0x1000, std::make_shared<sim::HubDock>());
        ASSERT_TRUE(sim::SaveTopology(topology, machine.path()));
    }
    const std::vector<Bytes> images = {gfxtest::Image(sim::ChipType::Sorvin, 7)};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        gfx::nvidia::ResetNvidiaBackEnd();
        const auto topology = sim::LoadTopology(machine.path());
        ASSERT_TRUE(topology);
        sim::NvidiaDriver driver(*topology);
        driver.OnUnload([&] { sim::SaveDock(*topology, machine.path()); });
        driver.Install();
        EngineScope engine(g_GfxLibNvidia);
        ASSERT_EQ(gfxtest::OpenAndScan(g_GfxLibNvidia), 0x1000u);
        const bool holds = gfxtest::FlashHolds(*topology->Dock(), ISP_PORT_HOST, images[0]);
        if (run == 0) {
            EXPECT_FALSE(holds);
            EXPECT_TRUE(gfxtest::Program(images)) << ZeltAuxIsp::GetIspErrorText();
        } else {
            EXPECT_TRUE(holds);
        }
        driver.Uninstall();  // NVAPI unloads the driver
    }
    gfx::nvidia::ResetNvidiaBackEnd();
}

// As a program run binds it: the driver module in the machine's system folder over the
// machine's displays; without it Init fails as on a PC without an NVIDIA driver.
TEST(NvidiaMachineTest, TheMachinesDriverModuleIsBound) {
    platform::VirtualClockScope clock;
    gfx::nvidia::ResetNvidiaBackEnd();
    testing_support::TempFolder machine;
    testing_support::MachineScope inMachine(machine.path());
    {
        sim::DisplayTopology topology;
        sim::Adapter& gpu = topology.AddAdapter(L"\\\\.\\DISPLAY1", kGpuName);
        gpu.extra[sim::nv::kDriverVersion] = 53632;
        topology.AddDisplay(0, {.id = 0x1000, .connector = sim::Connector::Hdmi});
        topology.AddDock(0, 0x1001, std::make_shared<sim::HubDock>());
        ASSERT_TRUE(sim::SaveTopology(topology, machine.path()));
        fs::remove_all(machine / "dock");  // no dock state yet: the default dock
    }
    EXPECT_EQ(g_GfxLibNvidia.Init(), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), L"Library not found!");

    fs::create_directories(machine / "system");
    fs::copy_file(SIM_NVIDIA_DRIVER, machine / "system/nvapi64.dll");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EngineScope engine(g_GfxLibNvidia);
        std::wstring log;
        ASSERT_EQ(gfxtest::OpenAndScan(g_GfxLibNvidia, &log), 0x1001u);
        EXPECT_EQ(log,
                  L"       DispId# 0x00001000: HDMI-A  ... not DP\r\n"
                  L"       DispId# 0x00001001: DP_External  ... OK\r\n");
        EXPECT_EQ(g_GfxLibNvidia.m_strAdapter, kGpuName);
        EXPECT_EQ(g_GfxLibNvidia.m_strDriverVer, L"53632");
        ChipInfo info;
        EXPECT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, info));
        EXPECT_EQ(info.type, CHIP_SORVIN);
        EXPECT_EQ(fs::exists(machine / "dock/dock.ini"), run == 1);
        platform::NvUnload();  // the driver saves the dock
        EXPECT_TRUE(fs::exists(machine / "dock/dock.ini"));
    }
    gfx::nvidia::ResetNvidiaBackEnd();
}

}  // namespace
}  // namespace nvidiatest
