// The outside updater stand-in started for real through the launcher, as a run starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "sim/outside/dock_state.h"
#include "tests/platform/temp_folder.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/outside_updater.h"
#include "update/staging.h"

namespace update {
namespace {

namespace fs = std::filesystem;
namespace so = sim::outside;

// The updater is never waited for: poll until its effect shows, for at most ten seconds.
template <class Done>
bool Eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(UpdaterStandInTest, ReportOfTheRealUpdaterParses) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    const fs::path machine = folder / "machine";
    testing_support::MachineScope machineScope(machine.string());
    so::CypressState dock;
    dock.billboard = "1.4.2";
    dock.hx3Upstream = "2.1.0";
    dock.hx3Downstream = "2.1.1";
    dock.ccg4Fw1 = "3.0.9";
    dock.ccg4Fw2 = "3.1.0";
    dock.ccg4Active = 2;
    ASSERT_TRUE(so::WriteCypressState(machine, dock));
    // Shipped in "general\\" and staged as a run stages it.
    fs::create_directory("general");
    fs::copy_file(SIM_UPDATER_EXE, "general/ccg4_dock_fw_update.exe");
    g_config = ConfigSettings{};
    StageFiles();
    ASSERT_TRUE(WasStagedThisRun(L"ccg4_dock_fw_update.exe"));
    platform::SetLauncher(nullptr);

    platform::VirtualClockScope clock;  // the runs start at once; only their effects are awaited
    SetDockGpio(true);
    ASSERT_TRUE(Eventually([&] { return so::ReadJournal(machine).size() == 3; }));
    EXPECT_TRUE(Eventually([&] { return so::ReadDockGpio(machine); }));
    ASSERT_TRUE(Eventually([&] { return ParseFwUpdateLog() == FWLOG_OK; }));
    EXPECT_EQ(g_currentVersions.BillBoard, L"1.4.2");
    EXPECT_EQ(g_currentVersions.HX3u, L"2.1.0");
    EXPECT_EQ(g_currentVersions.HX3d, L"2.1.1");
    EXPECT_EQ(g_currentVersions.ccg4, L"3.1.0");
    // Started at once, the three runs may come in any order.
    const auto journal = so::ReadJournal(machine);
    const std::vector<std::string> report{"ccg4_dock_fw_update.exe",
                                          folder.path(),
                                          folder.path(),
                                          "-vid",
                                          "29C1",
                                          "-pid",
                                          "0D09",
                                          "-v"};
    EXPECT_EQ(std::count(journal.begin(), journal.end(), report), 1);

    dock.report = so::ReportMode::NotFound;
    ASSERT_TRUE(so::WriteCypressState(machine, dock));
    RunVersionReport();
    EXPECT_TRUE(Eventually([&] { return ParseFwUpdateLog() == FWLOG_DEVICE_NOT_FOUND; }));
}

}  // namespace
}  // namespace update
