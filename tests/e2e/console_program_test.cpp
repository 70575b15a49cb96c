// The built dockupdate-console in a simulated machine folder on virtual time, its output going
// to a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/dock_state.h"
#include "sim/outside/dock_state.h"
#include "tests/e2e/demo_machine.h"
#include "tests/platform/temp_folder.h"

namespace e2e {
namespace {

namespace so = sim::outside;

TEST(ConsoleProgramTest, UpdatesTheSimulatedDockFromAFolderWithItsOutputInAFile) {
    testing_support::TempFolder machine;
    testing_support::TempFolder tool;
    ASSERT_TRUE(MakeMachine(machine.path()));
    ConfigSpec spec;
    spec.firmwareUpdate = "PrintTimeStamp=0\n";
    ASSERT_TRUE(MakeToolFolder(tool.path(),
                               OutsidePrograms{SIM_UPDATER_EXE, SIM_DPINST_EXE, SIM_RVCLIB}, spec));
    machine.Write(platform::kVirtualTimeFile, "");
    fs::copy_file(DOCKUPDATE_CONSOLE_EXE, fs::path(tool.path()) / "dockupdate-console");

    const std::string command = "cd '" + tool.path() + "' && DOCKUPDATE_MACHINE='" +
                                machine.path() + "' ./dockupdate-console > out.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string out = tool.Read("out.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "escape codes in a file";
    EXPECT_TRUE(out.starts_with("Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n")) << out;
    EXPECT_TRUE(
        out.ends_with("The update is successful.\nDisconnect the AC Adapter and host "
                      "platform from the Dock to complete the update."))
        << out;
    // No graphics back end is built in yet: no port is found, the hub chips do not answer and
    // are left out; the Cypress and audio parts are updated.
    EXPECT_NE(out.find(" m_bHDMI_Connected = 0,m_bHDMI_or_DP_Connected=0 "), std::string::npos);
    EXPECT_NE(out.find("   <Host  > Connection failed!\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ISP Progress"), std::string::npos);

    const std::string log = tool.Read("Tavrin_USB-C_Dock_Z9.log");
    EXPECT_TRUE(log.starts_with("Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n" +
                                std::string(36, '=') + "\r\n"))
        << log;
    EXPECT_NE(log.find("New version: Z9 Release 2\r\n"), std::string::npos);
    EXPECT_NE(log.find("Graphics adapter initialization:\r\n"), std::string::npos);
    EXPECT_NE(tool.Read("CurrentVersion.log").find("m_bUpdateRequired_Cypress=1\r\n"),
              std::string::npos);

    const so::CypressState cypress = so::ReadCypressState(machine.path());
    EXPECT_EQ(cypress.billboard, kNewSet.billboard);
    EXPECT_EQ(cypress.hx3Upstream, kNewSet.hx3u);
    EXPECT_EQ(cypress.hx3Downstream, kNewSet.hx3d);
    EXPECT_EQ(cypress.ccg4Fw1, kNewSet.ccg4);
    EXPECT_EQ(so::ReadRealtekState(machine.path()).version, kNewSet.realtek);
    // The hub chips' flash as the machine keeps it: still what the dock ran before, since no
    // back end reached the chips (with one built in, the new images).
    const auto dock = sim::LoadDockState(so::DockFolder(machine.path()).string());
    ASSERT_TRUE(dock.has_value());
    const std::vector<uint8_t> before = OnDockHubChips().host.image;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), dock->host.image.begin()));
    EXPECT_FALSE(so::ReadDockGpio(machine.path()));
    EXPECT_FALSE(tool.Exists("ccg4_dock_fw_update.exe"));
    EXPECT_FALSE(tool.Exists("host.bin"));
}

}  // namespace
}  // namespace e2e
