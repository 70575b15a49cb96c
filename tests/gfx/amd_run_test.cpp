// The engine's whole run and its chip information through the AMD back end, over the simulated
// AMD display library in this process.
#include "tests/gfx/amd_fixture.h"

namespace amdtest {
namespace {

using AmdRunTest = AmdTest;

TEST_F(AmdRunTest, TheEngineProgramsTheWholeDockThroughTheAmdBackEnd) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon One").extra[sim::kAdlIndexExtra] = 3;
    topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
    topology.AddDock(0, 0, dock);
    gfxtest::EngineScope engine(g_GfxLibAmd);
    library.Install();
    ASSERT_EQ(gfxtest::OpenAndScan(g_GfxLibAmd), DisplayHandle(3, 1));

    ChipInfo before;
    ASSERT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, before));
    EXPECT_EQ(before.type, CHIP_SORVIN);

    // The worker's own Init, as a programming run makes it.
    g_GfxLibAmd.Close();
    ASSERT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    library.ClearCalls();
    const std::vector<Bytes> images = gfxtest::ThreeImages();
    ASSERT_TRUE(gfxtest::Program(images)) << ZeltAuxIsp::GetIspErrorText();
    gfxtest::ExpectProgrammed(*dock, images);
    gfxtest::ExpectRunningApp(images.size());
    EXPECT_EQ(dock->Violations(), 0);
    EXPECT_EQ(library.Violations(), 0);
    // Every transaction went to the display the scan selected.
    for (const Call& c : library.Calls()) {
        EXPECT_EQ(c.adapter, 3);
        EXPECT_EQ(c.display, 1);
        EXPECT_EQ(c.result, 0);
    }
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), 0);
}

}  // namespace
}  // namespace amdtest
