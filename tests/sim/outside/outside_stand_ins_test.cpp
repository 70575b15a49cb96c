#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/rvclib.h"
#include "platform/text.h"
#include "sim/ddcci.h"
#include "sim/hub_dock.h"
#include "sim/outside/dock_state.h"
#include "tests/platform/temp_folder.h"

namespace so = sim::outside;
namespace fs = std::filesystem;

namespace {

// A machine folder inside the test's current folder, named by DOCKUPDATE_MACHINE.
class StandInTest : public ::testing::Test {
  protected:
    // The members are already built when this body runs, so the working folder is the temporary
    // one and the relative path lands inside it.
    StandInTest() { fs::create_directories(machine_); }
    std::string Read(const fs::path& file) const { return folder_.Read(file.string()); }

    // Runs a stand-in program to its end in the current folder; its exit code.
    static int Run(const std::string& exe, const std::string& args) {
        // The program path is single-quoted and stderr is discarded. std::system returns a wait
        // status, so the exit code sits in bits 8–15: an exit of 3 arrives as 0x300 and decodes to
        // 3.
        const int status = std::system(("'" + exe + "' " + args + " 2>/dev/null").c_str());
        return (status >> 8) & 0xFF;
    }
    static int Updater(const std::string& args) {
        return Run(SIM_UPDATER_EXE, "-vid 29C1 -pid 0D09 " + args);
    }

    // Declaration order matters: the folder must exist before the current folder is switched to
    // it. MachineScope takes the absolute path, so it stays valid whatever the current folder is.
    testing_support::TempFolder folder_;
    testing_support::CurrentFolderScope inFolder_{folder_.path()};
    fs::path machine_ = "machine";  // relative: the current folder is the test's folder
    testing_support::MachineScope machineScope_{folder_ / "machine"};
};

// Port#1 behind the Host's forwarding, powered by the dock's GPIO line as the updater leaves it.
TEST_F(StandInTest, Port1AnswersOnlyWhileTheUpdaterHasTheGpioOn) {
    platform::VirtualClockScope clock;
    sim::DockConfig config = sim::DockConfig::Default();
    // The GPIO file is read on every send, so each updater run between two sends changes whether
    // Port#1 answers.
    config.port1Powered = [this] { return so::ReadDockGpio(machine_); };
    sim::HubDock dock(config);
    const auto send = [&](uint8_t addr, std::vector<uint8_t> command) {
        const std::vector<uint8_t> msg = sim::FrameRequest(addr, command);
        return dock.DdcWrite(addr, msg.data(), msg.size()).wire;
    };
    ASSERT_EQ(send(0x60, {0x61, 0x01}), sim::Wire::Ack);  // forwarding to Port#1
    EXPECT_EQ(send(0x6E, {0x09}), sim::Wire::Nack) << "GPIO off: Port#1 is silent";
    EXPECT_EQ(Updater("-dpc 1"), 0);
    EXPECT_EQ(send(0x6E, {0x09}), sim::Wire::Ack);
    EXPECT_EQ(send(0x60, {0x09}), sim::Wire::Ack) << "the Host answers either way";
    EXPECT_EQ(Updater("-dpc 0"), 0);
    EXPECT_EQ(send(0x6E, {0x0A}), sim::Wire::Nack);
    EXPECT_EQ(dock.Violations(), 0);
}

TEST_F(StandInTest, GpioSwitchesAreKeptAndEveryRunIsJournalled) {
    EXPECT_FALSE(so::ReadDockGpio(machine_));
    EXPECT_EQ(Updater("-dpc 1"), 0);
    EXPECT_TRUE(so::ReadDockGpio(machine_));
    // The GPIO state is kept as a text file holding "1\n" after "-dpc 1".
    EXPECT_EQ(Read(machine_ / "dock" / "gpio.txt"), "1\n");
    EXPECT_EQ(Updater("-dpc 0"), 0);
    EXPECT_FALSE(so::ReadDockGpio(machine_));

    const auto journal = so::ReadJournal(machine_);
    ASSERT_EQ(journal.size(), 2u);
    // Each journal line is the program name, the program's folder, the current folder, then each
    // argument in order.
    const std::vector<std::string> first{"ccg4_dock_fw_update.exe",
                                         fs::path(SIM_UPDATER_EXE).parent_path().string(),
                                         folder_.path(),
                                         "-vid",
                                         "29C1",
                                         "-pid",
                                         "0D09",
                                         "-dpc",
                                         "1"};
    EXPECT_EQ(journal[0], first);
    EXPECT_EQ(journal[1].back(), "0");
}

TEST_F(StandInTest, VersionReportFollowsTheSelectedMode) {
    so::CypressState state;
    state.billboard = "2.3.4";
    state.ccg4Fw2 = "9.8.7";
    state.ccg4Active = 2;
    struct Case {
        so::ReportMode mode;
        std::string ids;
        int exit;
        std::string report;  // "" = no file
    };
    const Case cases[] = {
        {so::ReportMode::Normal, "-vid 29C1 -pid 0D09", 0, so::FormatVersionReport(state)},
        {so::ReportMode::Normal, "-vid 0x29c1 -pid 0x0d09", 0, so::FormatVersionReport(state)},
        {so::ReportMode::Late, "-vid 29C1 -pid 0D09", 0, so::FormatVersionReport(state)},
        {so::ReportMode::NotFound, "-vid 29C1 -pid 0D09", 0, so::kDeviceNotFoundReport},
        {so::ReportMode::None, "-vid 29C1 -pid 0D09", 0, ""},
        {so::ReportMode::Normal, "-vid 29C1 -pid 0D0A", 1, so::kDeviceNotFoundReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids + " mode " + std::to_string(static_cast<int>(c.mode)));
        state.report = c.mode;
        // Each case rewrites the full state, so a mode from one case never carries over into the
        // next.
        state.reportDelayMs = 20;
        ASSERT_TRUE(so::WriteCypressState(machine_, state));
        // The old log is removed so a report left by the previous case cannot satisfy this case's
        // existence check.
        fs::remove("FwUpdate.log");
        EXPECT_EQ(Run(SIM_UPDATER_EXE, c.ids + " -v"), c.exit);
        EXPECT_EQ(fs::exists("FwUpdate.log"), !c.report.empty());
        if (!c.report.empty()) {
            EXPECT_EQ(Read("FwUpdate.log"), c.report);
        }
    }
    const std::string normal = so::FormatVersionReport(state);
    EXPECT_NE(normal.find("Version : 2.3.4\r\n"), std::string::npos);
    EXPECT_NE(normal.find("Active Firmware : Firmware-2"), std::string::npos);
}

TEST_F(StandInTest, WithoutAMachineTheDeviceIsNotFound) {
    // With an empty machine path there is no dock state, so a version query exits 1 and still
    // writes the not-found report.
    testing_support::MachineScope noMachine("");
    EXPECT_EQ(Updater("-v"), 1);
    EXPECT_EQ(Read("FwUpdate.log"), so::kDeviceNotFoundReport);
}

TEST_F(StandInTest, UpdatesTakeTheVersionsOfMatchingFiles) {
    ASSERT_TRUE(so::MakeCypressImage("bb fw.bin", "BillBoard", "1.2.0"));
    ASSERT_TRUE(so::MakeCypressImage("bb_cfg.bin", "BillBoard", "1.2.1"));
    ASSERT_TRUE(so::MakeCypressImage("ccg4_1.cyacd", "CCG4", "3.4.5"));
    ASSERT_TRUE(so::MakeCypressImage("ccg4_2.cyacd", "CCG4", "3.4.6"));
    ASSERT_TRUE(so::MakeCypressImage("hx3u.bin", "HX3", "5.0.1"));
    ASSERT_TRUE(so::MakeCypressImage("hx3d.bin", "HX3", "5.0.2"));
    // The quotes keep "bb fw.bin" as one argument. After both CCG4 images are written, firmware 2
    // is the active one.
    EXPECT_EQ(Updater("-bf \"bb fw.bin\" -bc bb_cfg.bin -cfu1 ccg4_1.cyacd -cfu2 ccg4_2.cyacd "
                      "-hfu hx3u.bin -hfd1 hx3d.bin"),
              0);
    auto s = so::ReadCypressState(machine_);
    EXPECT_EQ(s.billboard, "1.2.0");
    EXPECT_EQ(s.billboardConfig, "1.2.1");
    EXPECT_EQ(s.ccg4Fw1, "3.4.5");
    EXPECT_EQ(s.ccg4Fw2, "3.4.6");
    EXPECT_EQ(s.ccg4Active, 2);
    EXPECT_EQ(s.hx3Upstream, "5.0.1");
    EXPECT_EQ(s.hx3Downstream, "5.0.2");

    // A file of another part, a missing file or an empty name is refused; the rest still goes.
    EXPECT_EQ(Updater("-cfu1 hx3u.bin -hfu \"\" -hfd1 missing.bin -bf ccg4_1.cyacd -cfu2 "
                      "ccg4_1.cyacd"),
              3);
    s = so::ReadCypressState(machine_);
    EXPECT_EQ(s.ccg4Fw1, "3.4.5");
    EXPECT_EQ(s.hx3Upstream, "5.0.1");
    EXPECT_EQ(s.billboard, "1.2.0");
    EXPECT_EQ(s.ccg4Fw2, "3.4.5");
    const auto journal = so::ReadJournal(machine_);
    // Index 8 is the argument after -cfu1: name, folder and current folder take 0–2 and the four
    // ID words take 3–6. The empty name is kept as an empty entry at index 10.
    EXPECT_EQ(journal[1][8], "hx3u.bin");
    EXPECT_EQ(journal[1][10], "");

    // Both an unknown option and a run without IDs exit with 2.
    EXPECT_EQ(Updater("-x"), 2);
    EXPECT_EQ(Run(SIM_UPDATER_EXE, "-v"), 2);  // no IDs
}

TEST_F(StandInTest, DriverInstallerRecordsItsArgumentsAndFolder) {
    EXPECT_EQ(Run(SIM_DPINST_EXE, "/sw /c"), 0);
    const auto journal = so::ReadJournal(machine_);
    ASSERT_EQ(journal.size(), 1u);
    const std::vector<std::string> line{
        "dpinst.exe", fs::path(SIM_DPINST_EXE).parent_path().string(), folder_.path(), "/sw", "/c"};
    EXPECT_EQ(journal[0], line);
}

// The audio library stand-in, loaded as the update control loads it.
class RvcLibTest : public StandInTest {
  protected:
    // Loads from the build's library folder unless a variant folder is given; the folder name is
    // widened for the loader.
    platform::Module* Load(const std::string& folder = SIM_RVCLIB_DIR) {
        return platform::LoadModule(platform::Utf8ToWide(folder), L"RvcLib.dll");
    }
    template <class Fn>
    static Fn Entry(platform::Module* m, const char* name) {
        return platform::ModuleEntryAs<Fn>(m, name);
    }
};

int g_progressCalls = 0;
// Checks that the library hands back the caller's context, then returns the running count. Calls
// made with a null context would therefore fail this expectation.
int CountProgress(int, void* context) {
    EXPECT_EQ(context, &g_progressCalls);
    return ++g_progressCalls;
}

TEST_F(RvcLibTest, DevicesOpenAsTheDockStateSays) {
    namespace rvc = platform::rvclib;
    so::RealtekState state;
    state.count = 3;
    // Of the three devices, only index 2 opens; indexes 0 and 1 return null.
    state.opens = {2};
    state.version = std::string(130, 'V');  // fills all 128 bytes, no zero after
    ASSERT_TRUE(so::WriteRealtekState(machine_, state));
    platform::Module* m = Load();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Entry<rvc::GetCountFn>(m, "UVC_GetCount")(), 3);
    const auto open = Entry<rvc::OpenFn>(m, "UVC_Open");
    EXPECT_EQ(open(0), nullptr);
    EXPECT_EQ(open(1), nullptr);
    void* device = open(2);
    ASSERT_NE(device, nullptr);
    char text[rvc::kVersionTextSize + 1];
    // Filling with '#' shows the library writes exactly the 128 version bytes, with no terminator
    // after them.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(Entry<rvc::GetFWVersionFromDeviceFn>(m, "UVC_GetFWVersionFromDevice")(device, text),
              0);
    EXPECT_EQ(std::string(text, sizeof text), std::string(128, 'V') + "#");
    EXPECT_EQ(Entry<rvc::CloseFn>(m, "UVC_Close")(device), 0);
    platform::FreeModule(m);

    const auto journal = so::ReadJournal(machine_);
    // The eight lines are load, GetCount, the three opens, the version read, close and unload, so
    // index 4 is the open of device 2. A library's folder entry is "-".
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal.front()[3], "(load)");
    EXPECT_EQ(journal.back()[3], "(unload)");
    EXPECT_EQ(journal[4],
              (std::vector<std::string>{"RvcLib.dll", "-", folder_.path(), "UVC_Open", "2"}));
}

TEST_F(RvcLibTest, EepromWriteKeepsTheImageAndTheNewVersion) {
    namespace rvc = platform::rvclib;
    so::RealtekState state;
    state.progressCalls = 7;
    ASSERT_TRUE(so::WriteRealtekState(machine_, state));
    // The 1000-byte image is padded with 0xFF to the full EEPROM size, which is the only length
    // the write accepts.
    std::vector<uint8_t> image = so::MakeRealtekImage("2.05", 1000);
    image.resize(rvc::kEepromSize, 0xFF);

    platform::Module* m = Load();
    ASSERT_NE(m, nullptr);
    const auto write = Entry<rvc::EEPROMWrite2Fn>(m, "EEPROMWrite2");
    g_progressCalls = 0;
    EXPECT_EQ(write(2, 0, rvc::kEepromSize, image.data(), CountProgress, &g_progressCalls), 0);
    EXPECT_EQ(g_progressCalls, 7);
    EXPECT_EQ(Read(so::RealtekEepromFile(machine_)), std::string(image.begin(), image.end()));
    EXPECT_EQ(so::ReadRealtekState(machine_).version, "2.05");

    // Wrong mode, length or device, and a forced failure: nothing is written.
    fs::remove(so::RealtekEepromFile(machine_));
    // Mode 1, a length of 1000 and device 1 are each refused. Because these calls pass a null
    // context, any progress callback would also trip the check in CountProgress.
    EXPECT_NE(write(1, 0, rvc::kEepromSize, image.data(), CountProgress, nullptr), 0);
    EXPECT_NE(write(2, 0, 1000, image.data(), CountProgress, nullptr), 0);
    EXPECT_NE(write(2, 1, rvc::kEepromSize, image.data(), CountProgress, nullptr), 0);
    state.writeResult = -5;
    ASSERT_TRUE(so::WriteRealtekState(machine_, state));
    // The forced result is returned unchanged, the progress count stays at 7 and no EEPROM file
    // appears.
    EXPECT_EQ(write(2, 0, rvc::kEepromSize, image.data(), CountProgress, &g_progressCalls), -5);
    EXPECT_EQ(g_progressCalls, 7);
    EXPECT_FALSE(fs::exists(so::RealtekEepromFile(machine_)));
    platform::FreeModule(m);
}

TEST_F(RvcLibTest, EachVariantLacksExactlyItsEntryPoint) {
    const char* const entries[] = {"RvcLib_Initialize",
                                   "RvcLib_UnInitialize",
                                   "UVC_Open",
                                   "UVC_Close",
                                   "UVC_GetCount",
                                   "UVC_GetFWVersionFromDevice",
                                   "UVC_GetFWVersionFromBinary",
                                   "EEPROMWrite2",
                                   "CheckDeviceRevName"};
    for (const char* left : entries) {
        SCOPED_TRACE(left);
        // Each variant folder is named rvclib_without_ plus the one export it lacks; every other
        // export must still resolve.
        platform::Module* m = Load(std::string(SIM_RVCLIB_DIR) + "/rvclib_without_" + left);
        ASSERT_NE(m, nullptr);
        for (const char* entry : entries) {
            EXPECT_EQ(platform::ModuleEntry(m, entry) == nullptr, std::string(entry) == left)
                << entry;
        }
        platform::FreeModule(m);
    }
}

}  // namespace
