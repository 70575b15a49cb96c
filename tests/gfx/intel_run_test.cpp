// The engine's whole run and its chip information through the Intel back end, over the simulated
// Intel driver, in this process and as the machine's driver module.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "isp/zelt_aux_isp.h"
#include "sim/fixtures.h"
#include "sim/machine.h"
#include "tests/gfx/backend_helpers.h"
#include "tests/gfx/intel_fixture.h"
#include "tests/platform/temp_folder.h"

namespace inteltest {
namespace {

namespace fs = std::filesystem;

using gfxtest::EngineScope;
using gfxtest::FlashHolds;
using gfxtest::Image;
using gfxtest::Program;

uint32_t OpenAndScan() {
    return gfxtest::OpenAndScan(g_GfxLibIntel);
}

using IntelRunTest = IntelTest;

TEST_F(IntelRunTest, TheEngineProgramsTheWholeDockThroughTheIntelBackEnd) {
    topology.AddDisplay(0, {.id = 0x100, .connector = sim::Connector::Hdmi});
    topology.AddDock(0, 0x101, dock);
    EngineScope engine(g_GfxLibIntel);
    ASSERT_EQ(OpenAndScan(), 0x101u);

    ChipInfo before;
    ASSERT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, before));
    EXPECT_EQ(before.type, CHIP_SORVIN);

    driver.ClearCalls();
    const std::vector<Bytes> images = gfxtest::ThreeImages();
    ASSERT_TRUE(Program(images)) << ZeltAuxIsp::GetIspErrorText();
    gfxtest::ExpectProgrammed(*dock, images);
    gfxtest::ExpectRunningApp(images.size());
    EXPECT_EQ(dock->Violations(), 0);
    EXPECT_EQ(driver.WrongThreadCalls(), 0);
    // Every request went to the selected display in the ordinary record.
    for (const Call& c : Requests()) {
        EXPECT_EQ(c.display, 0x101u);
        EXPECT_FALSE(c.lsPcon);
    }
}

// A second program run, with the topology loaded anew from the machine folder, sees what the
// first one programmed.
TEST(IntelMachineTest, ASecondRunSeesWhatTheFirstProgrammed) {
    platform::VirtualClockScope clock;
    testing_support::TempFolder machine;
    {
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) Graphics One");
        topology.AddDock(0, 0x100, std::make_shared<sim::HubDock>());
        ASSERT_TRUE(sim::SaveTopology(topology, machine.path()));
    }
    const std::vector<Bytes> images = {Image(sim::ChipType::Sorvin, 7)};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        gfx::intel::ResetIntelBackEnd();
        const auto topology = sim::LoadTopology(machine.path());
        ASSERT_TRUE(topology);
        sim::IntelDriver driver(*topology);
        driver.OnLastRelease([&] { sim::SaveDock(*topology, machine.path()); });
        driver.Install();
        {
            EngineScope engine(g_GfxLibIntel);
            ASSERT_EQ(OpenAndScan(), 0x100u);
            if (run == 0) {
                EXPECT_FALSE(FlashHolds(*topology->Dock(), ISP_PORT_HOST, images[0]));
                EXPECT_TRUE(Program(images)) << ZeltAuxIsp::GetIspErrorText();
            } else {
                EXPECT_TRUE(FlashHolds(*topology->Dock(), ISP_PORT_HOST, images[0]));
            }
        }
        g_GfxLibIntel.Close();
    }
    gfx::intel::ResetIntelBackEnd();
}

// As a program run binds it: the driver module in the machine's system folder, registered for
// its ProgID, over the machine's displays; without it Init fails as on a PC without the driver.
// The dock in the module keeps the program's clock: its boot, erase and re-boot take the
// engine's virtual time.
TEST(IntelMachineTest, TheMachinesDriverModuleIsBoundThroughCom) {
    platform::VirtualClockScope clock;
    gfx::intel::ResetIntelBackEnd();
    testing_support::TempFolder machine;
    testing_support::MachineScope inMachine(machine.path());
    {
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) Graphics One");
        topology.AddDisplay(0, {.id = 0x100, .connector = sim::Connector::Hdmi});
        topology.AddDock(0, 0x101, std::make_shared<sim::HubDock>());
        ASSERT_TRUE(sim::SaveTopology(topology, machine.path()));
        fs::remove_all(machine / "dock");  // no dock state yet: the default dock
    }
    EXPECT_EQ(g_GfxLibIntel.Init(), GFX_LIB_ERROR);  // no driver registered
    platform::ComUninitialize();

    ASSERT_TRUE(sim::InstallVendorDriver(machine.path(), *sim::FindVendorDriver("intel"),
                                         fs::path(SIM_INTEL_DRIVER).parent_path().string()));
    EXPECT_FALSE(fs::exists(machine / "dock/dock.ini"));
    const Bytes image = Image(sim::ChipType::Sorvin, 9);
    for (int run = 0; run < 2; ++run) {
        EngineScope engine(g_GfxLibIntel);
        EXPECT_EQ(OpenAndScan(), 0x101u);
        EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"Intel(R) Graphics One");
        ChipInfo info;
        EXPECT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, info));
        EXPECT_EQ(info.type, CHIP_SORVIN);
        if (run == 0) {
            EXPECT_TRUE(Program({image})) << ZeltAuxIsp::GetIspErrorText();
        } else {
            BinInfo file;
            ASSERT_TRUE(ZeltAuxIsp::AssignFwBuffer(ISP_PORT_HOST, image.data(),
                                                   static_cast<uint32_t>(image.size()), file));
            EXPECT_EQ(info.fwVersion, file.fwVersion) << "the second run sees the new image";
        }
        g_GfxLibIntel.Close();
        // The driver saved the dock when the back end released it.
        EXPECT_TRUE(fs::exists(machine / "dock/dock.ini"));
    }
    EXPECT_EQ(platform::ComInitCount(), 0);
    gfx::intel::ResetIntelBackEnd();
}

// A program that ends with the back end still open releases the driver's instance in its exit
// handlers, after the module's own statics: the release must still find its driver and save the
// dock.
TEST(IntelMachineTest, AProgramEndingWithTheBackEndOpenEndsCleanly) {
    testing_support::TempFolder machine;
    testing_support::MachineScope inMachine(machine.path());
    {
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) Graphics One");
        topology.AddDock(0, 0x101, std::make_shared<sim::HubDock>());
        ASSERT_TRUE(sim::SaveTopology(topology, machine.path()));
    }
    fs::remove_all(machine / "dock");
    ASSERT_TRUE(sim::InstallVendorDriver(machine.path(), *sim::FindVendorDriver("intel"),
                                         fs::path(SIM_INTEL_DRIVER).parent_path().string()));
    EXPECT_EXIT(
        {
            ::alarm(5);  // a release that hangs ends the child
            gfx::intel::ResetIntelBackEnd();
            if (OpenAndScan() == 0x101u) {
                std::exit(7);
            }
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_TRUE(fs::exists(machine / "dock/dock.ini"));
}

}  // namespace
}  // namespace inteltest
