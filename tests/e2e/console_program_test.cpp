// The built dockupdate-console in a made machine (sim/machine.h: the Intel driver module in its
// system folder, on virtual time), its output going to a file: the whole dock updated, and what
// the machine keeps afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/chip_types.h"
#include "sim/dock_state.h"
#include "sim/machine.h"
#include "sim/outside/dock_state.h"
#include "tests/platform/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace so = sim::outside;

std::vector<uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A made machine on virtual time with the console in its tool folder.
sim::MachineSpec ConsoleMachine() {
    sim::MachineSpec spec;
    spec.modulesFolder = SIM_DRIVER_DIR;
    spec.outsideFolder = SIM_OUTSIDE_DIR;
    spec.virtualTime = true;
    spec.programs = {DOCKUPDATE_CONSOLE_EXE};
    return spec;
}

// Runs the console in the machine's tool folder, its output into out.txt; its exit code.
int RunConsole(const std::string& machine) {
    const fs::path program = fs::path(machine) / sim::kProgramFolder;
    const std::string command = "cd '" + program.string() + "' && DOCKUPDATE_MACHINE='" + machine +
                                "' ./dockupdate-console > out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConsoleProgramTest, UpdatesTheWholeDockOfAMadeMachineWithItsOutputInAFile) {
    testing_support::TempFolder machine;
    std::string error;
    ASSERT_TRUE(sim::MakeMachine(machine.path(), ConsoleMachine(), &error)) << error;
    const fs::path program = fs::path(machine.path()) / sim::kProgramFolder;

    EXPECT_EQ(RunConsole(machine.path()), 0);

    const std::string out = Read(program / "out.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "escape codes in a file";
    EXPECT_TRUE(out.starts_with("Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n")) << out;
    EXPECT_NE(out.find("ISP completed!"), std::string::npos) << out;
    EXPECT_TRUE(
        out.ends_with("The update is successful.\nDisconnect the AC Adapter and host "
                      "platform from the Dock to complete the update."))
        << out;

    // What the machine keeps: the hub chips' new flash (saved by the driver module), the Cypress
    // and audio parts at the new release, the GPIO off and no copy left behind.
    const sim::ReleaseSet& next = sim::MachineReleases()[2].set;
    const auto dock = sim::LoadDockState(so::DockFolder(machine.path()).string());
    ASSERT_TRUE(dock.has_value());
    // The Kivrat keeps its boot-code block: its application is what must be new.
    const auto holds = [&](const std::vector<uint8_t>& flash, const char* file, uint32_t kept) {
        const std::vector<uint8_t> image = ReadAll(program / "RZ3" / file);
        return image.size() > kept && flash.size() >= image.size() &&
               std::equal(image.begin(), image.end() - kept, flash.begin());
    };
    EXPECT_TRUE(holds(dock->host.image, sim::kSorvinFile, 0));
    EXPECT_TRUE(holds(dock->port1->image, sim::kKivratFile,
                      sim::TypeInfo(sim::ChipType::Kivrat4953).bootBlockSize));
    EXPECT_TRUE(holds(dock->port2->image, sim::kSorvinFile, 0));
    const so::CypressState cypress = so::ReadCypressState(machine.path());
    EXPECT_EQ(cypress.hx3Upstream, next.hx3u);
    EXPECT_EQ(cypress.ccg4Active == 1 ? cypress.ccg4Fw1 : cypress.ccg4Fw2, next.ccg4);
    EXPECT_EQ(so::ReadRealtekState(machine.path()).version, next.realtek);
    EXPECT_FALSE(so::ReadDockGpio(machine.path()));
    EXPECT_FALSE(fs::exists(program / "ccg4_dock_fw_update.exe"));
    EXPECT_FALSE(fs::exists(program / sim::kSorvinFile));
}

// Ends the programs still running in `folder` (a stand-in left running by the tool).
void EndProgramsRunningIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(entry.path() / "cwd", ec) == folder) {
            ::kill(std::stoi(pid), SIGKILL);
        }
    }
}

// An updater whose update run never ends reaches the console's limit on virtual time as on real
// time: the same end, run log and exit code, in moments rather than for ever.
TEST(ConsoleProgramTest, AnUpdaterThatNeverEndsReachesTheLimitOnVirtualTime) {
    testing_support::TempFolder machine;
    sim::MachineSpec spec = ConsoleMachine();
    spec.outdated = {sim::Part::Cypress};
    spec.updaterRunMs = so::kRunsForever;
    std::string error;
    ASSERT_TRUE(sim::MakeMachine(machine.path(), spec, &error)) << error;
    const fs::path program = fs::canonical(fs::path(machine.path()) / sim::kProgramFolder);

    const int exitCode = RunConsole(machine.path());
    EndProgramsRunningIn(program);

    EXPECT_EQ(exitCode, 2);
    const std::string out = Read(program / "out.txt");
    EXPECT_NE(out.find("The update failed: Cypress parts.\nAn update may still be in progress: do "
                       "not disconnect the AC Adapter or the host platform from the Dock.\nThe "
                       "run was not finished: the outside updater is still running"),
              std::string::npos)
        << out;
    const std::string log = Read(program / "Tavrin_USB-C_Dock_Z9.log");
    EXPECT_NE(log.find("RunCypressUpdater: the updater did not end within 630 s!\r\n"),
              std::string::npos)
        << log;
    // Left to the updater: its copy, and the GPIO it was switched on with.
    EXPECT_TRUE(fs::exists(program / "ccg4_dock_fw_update.exe"));
    EXPECT_TRUE(so::ReadDockGpio(machine.path()));
    EXPECT_EQ(so::ReadCypressState(machine.path()).hx3Upstream, sim::MachineReleases()[1].set.hx3u);
}

}  // namespace
