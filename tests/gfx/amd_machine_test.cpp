// The AMD back end over the simulated library as a program run binds it: the module in the
// machine's system folder, over the machine's displays, under either file name; never a library
// planted elsewhere.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/gfx_lib_amd.h"
#include "isp/zelt_aux_isp.h"
#include "platform/adl.h"
#include "platform/clock.h"
#include "sim/display_topology.h"
#include "sim/outside/dock_state.h"
#include "tests/gfx/backend_helpers.h"
#include "tests/platform/temp_folder.h"

namespace amdtest {
namespace {

namespace fs = std::filesystem;
namespace adl = platform::adl;

const fs::path kLibrary = SIM_ADL_LIBRARY;

fs::path WithoutEntry(const std::string& entry) {
    return kLibrary.parent_path() / ("adl_without_" + entry) / kLibrary.filename();
}

std::string Narrow(const wchar_t* name) {
    return std::string(name, name + std::wcslen(name));
}

class AmdMachineTest : public ::testing::Test {
  protected:
    AmdMachineTest() {
        gfx::amd::ResetAmdBackEnd();
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon One");
        topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
        topology.AddDock(0, 0, std::make_shared<sim::HubDock>());
        EXPECT_TRUE(sim::SaveTopology(topology, machine.path()));
        fs::remove_all(machine / "dock");  // no dock state yet: the default dock
        fs::create_directories(machine / "system");
    }
    ~AmdMachineTest() override { gfx::amd::ResetAmdBackEnd(); }

    // A new file each time: a library that is still mapped is never written over.
    static void Place(const fs::path& built, const fs::path& at) {
        fs::remove(at);
        fs::copy_file(built, at);
    }
    void PlaceInSystem(const fs::path& built, const wchar_t* name) {
        Place(built, machine / ("system/" + Narrow(name)));
    }
    // The module's journal lines: "<its file name> <what>".
    std::vector<std::string> Journal() const {
        std::vector<std::string> out;
        for (const auto& fields : sim::outside::ReadJournal(machine.path())) {
            if (fields.size() >= 4 && fields[0].rfind("atiadl", 0) == 0) {
                out.push_back(fields[0] + " " + fields[3]);
            }
        }
        return out;
    }
    void ExpectInitFails(const wchar_t* text) {
        g_GfxLibAmd.ClearError();
        EXPECT_EQ(g_GfxLibAmd.Init(), GFX_LIB_ERROR);
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -2);
        EXPECT_EQ(g_GfxLibAmd.GetErrorText(), text);
        gfx::amd::ResetAmdBackEnd();
    }

    platform::VirtualClockScope clock;
    testing_support::TempFolder machine;
    testing_support::MachineScope inMachine{machine.path()};
};

TEST_F(AmdMachineTest, OnlyTheSystemFolderIsSearchedUnderEitherName) {
    // Planted next to the program, in the current folder and in the machine folder itself.
    testing_support::TempFolder current;
    testing_support::CurrentFolderScope inCurrent(current.path());
    const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
    struct Planted {
        std::vector<fs::path> at;
        ~Planted() {
            for (const fs::path& p : at) {
                fs::remove(p);
            }
        }
    } planted;
    for (const wchar_t* name : adl::kLibraryNames) {
        planted.at.push_back(programFolder / Narrow(name));
        Place(kLibrary, planted.at.back());
        Place(kLibrary, current / Narrow(name));
        Place(kLibrary, machine / Narrow(name));
    }
    ExpectInitFails(L"Loading DLL... failed!");
    EXPECT_TRUE(Journal().empty());

    PlaceInSystem(kLibrary, adl::kLibraryNames[1]);
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    gfx::amd::ResetAmdBackEnd();
    // Both present: the first name, even when it lacks an entry point.
    PlaceInSystem(WithoutEntry(adl::kAdapterActiveGet), adl::kLibraryNames[0]);
    ExpectInitFails(L"Init handles... failed!");
    fs::remove(machine / ("system/" + Narrow(adl::kLibraryNames[1])));
    PlaceInSystem(kLibrary, adl::kLibraryNames[0]);
    EXPECT_EQ(g_GfxLibAmd.Init(), GFX_OK);
    gfx::amd::ResetAmdBackEnd();

    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             "atiadlxy.dll (load)",
                             "atiadlxy.dll ADL_Main_Control_Create",
                             "atiadlxy.dll ADL_Main_Control_Destroy",
                             "atiadlxy.dll (unload)",
                             "atiadlxx.dll (load)",
                             "atiadlxx.dll (unload)",
                             "atiadlxx.dll (load)",
                             "atiadlxx.dll ADL_Main_Control_Create",
                             "atiadlxx.dll ADL_Main_Control_Destroy",
                             "atiadlxx.dll (unload)",
                         }));
}

TEST_F(AmdMachineTest, EachEntryPointLeftOutOfTheModule) {
    for (size_t i = 0; i < std::size(adl::kEntryNames); ++i) {
        SCOPED_TRACE(adl::kEntryNames[i]);
        PlaceInSystem(WithoutEntry(adl::kEntryNames[i]), adl::kLibraryNames[0]);
        ExpectInitFails(i < 6    ? L"Init handles... failed!"
                        : i == 6 ? L"Getting Native AUX ch... failed!"
                                 : L"Getting DDC lock access... failed!");
    }
}

TEST_F(AmdMachineTest, CreateFailsWithoutTheMachinesDisplays) {
    fs::remove(machine / "displays.txt");
    PlaceInSystem(kLibrary, adl::kLibraryNames[0]);
    ExpectInitFails(L"Init ADL... failed!");
}

// Each Init binds anew and the end of the program releases the last binding: every load has its
// release and every context its destruction.
TEST_F(AmdMachineTest, InitThreeTimesThenTheProgramEnds) {
    PlaceInSystem(kLibrary, adl::kLibraryNames[0]);
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i) {
                if (g_GfxLibAmd.Init() != GFX_OK) {
                    std::_Exit(1);
                }
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        for (const char* what :
             {"(load)", "ADL_Main_Control_Create", "ADL_Main_Control_Destroy", "(unload)"}) {
            expected.push_back(std::string("atiadlxx.dll ") + what);
        }
    }
    EXPECT_EQ(Journal(), expected);
}

TEST_F(AmdMachineTest, TheEngineReadsTheMachinesDock) {
    PlaceInSystem(kLibrary, adl::kLibraryNames[0]);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        gfxtest::EngineScope engine(g_GfxLibAmd);
        std::wstring log;
        ASSERT_EQ(gfxtest::OpenAndScan(g_GfxLibAmd, &log), adl::DisplayHandle(0, 1));
        EXPECT_EQ(log,
                  L"     Active Adapter# 0 [AMD Radeon One]:  \r\n"
                  L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n"
                  L"        LogicId# 1 [DP]:  OK\r\n");
        ChipInfo info;
        EXPECT_TRUE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, info));
        EXPECT_EQ(info.type, CHIP_SORVIN);
        // The library saved the dock when its context was destroyed.
        gfx::amd::ResetAmdBackEnd();
        EXPECT_TRUE(fs::exists(machine / "dock/dock.ini"));
    }
}

}  // namespace
}  // namespace amdtest
