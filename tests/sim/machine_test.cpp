// The made machine: every part where the platform and the simulated drivers look for it, the
// dock at the older release, the tool's files at the new one, and the variants the scenarios use.
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/files.h"
#include "platform/osinfo.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "sim/display_topology.h"
#include "sim/intel_driver.h"
#include "sim/outside/dock_state.h"
#include "tests/platform/temp_folder.h"
#include "tests/sim/host_side.h"

namespace {

namespace fs = std::filesystem;
namespace so = sim::outside;
using simtest::Bytes;

// The dock's USB hardware ID, compared with each device's first hardware ID.
const std::wstring kDockHardwareId = L"USB\\VID_29C1&PID_0D09&REV_0100";

Bytes ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The version a chip reports at DPCD 0x50A..0x50C.
sim::VersionBytes Reported(const sim::HubChip& chip) {
    const auto id = chip.BranchIdentification();
    return {id[7], id[8], id[9]};
}

// Entry 1 of the release list is the one the dock's chips hold; entry 2, returned by New, is the
// one the tool's files hold.
const sim::MachineRelease& OnDock() {
    return sim::MachineReleases()[1];
}
const sim::MachineRelease& New() {
    return sim::MachineReleases()[2];
}

class MachineTest : public ::testing::Test {
  protected:
    // The built simulated modules and outside programs come from folders given by the build;
    // MakeMachine refuses to make a machine without them.
    MachineTest() {
        spec.modulesFolder = SIM_DRIVER_DIR;
        spec.outsideFolder = SIM_OUTSIDE_DIR;
    }

    bool Make() {
        std::string error;
        // On failure the error text is attached to the failed expectation, and false is returned
        // so callers can stop with ASSERT.
        const bool made = sim::MakeMachine(folder.path(), spec, &error);
        EXPECT_TRUE(made) << error;
        return made;
    }
    fs::path Program(const std::string& file = "") const {
        // Builds a path inside the made machine's program folder.
        return fs::path(folder / sim::kProgramFolder) / file;
    }
    std::wstring Ini(const std::string& section, const std::string& key) const {
        std::wstring value;
        // "(none)" is the default for a missing key, so tests can tell absence apart from an empty
        // value.
        platform::ProfileReadString(platform::SystemPath(Program("Config.ini").string()),
                                    platform::Utf8ToWide(section), platform::Utf8ToWide(key),
                                    L"(none)", value, 512);
        return value;
    }
    std::unique_ptr<sim::DisplayTopology> Displays() const {
        return sim::LoadTopology(folder.path());
    }
    // The first hardware ID of every present USB device.
    std::vector<std::wstring> UsbIds() const {
        // The platform's USB listing reads the made machine only while this scope lives.
        testing_support::MachineScope machine(folder.path());
        std::vector<platform::UsbDevice> devices;
        EXPECT_TRUE(platform::ListUsbDevices(devices));
        std::vector<std::wstring> ids;
        for (const auto& d : devices) {
            // A device with no IDs gets an empty entry, so the list still has one entry per
            // device.
            ids.push_back(d.hardwareIds.empty() ? L"" : d.hardwareIds[0]);
        }
        return ids;
    }
    bool DockOnUsb() const {
        const auto ids = UsbIds();
        return std::find(ids.begin(), ids.end(), kDockHardwareId) != ids.end();
    }

    testing_support::TempFolder folder;
    sim::MachineSpec spec;
};

TEST_F(MachineTest, EveryPartIsWhereThePlatformAndTheDriversLook) {
    // The default machine has the dock on USB among at least three devices, OS version 10.0 under
    // WOW64, and the CUI ProgId mapped to the simulated class.
    ASSERT_TRUE(Make());
    EXPECT_TRUE(DockOnUsb());
    EXPECT_GE(UsbIds().size(), 3u) << "the dock among other devices";
    {
        testing_support::MachineScope machine(folder.path());
        platform::OsVersion os;
        ASSERT_TRUE(platform::GetOsVersion(os));
        EXPECT_EQ(os.major, 10u);
        EXPECT_EQ(os.minor, 0u);
        bool wow64 = false;
        EXPECT_TRUE(platform::QueryWow64(wow64));
        EXPECT_TRUE(wow64);
        platform::Guid classId;
        EXPECT_EQ(platform::ComClassFromProgId(platform::kCuiProgId, &classId), platform::kComOk);
        EXPECT_EQ(classId, sim::kCuiClassId);
    }
    // The driver module is placed in system/.
    EXPECT_TRUE(fs::exists(folder / "system/igfxext.dll"));

    const auto topology = Displays();
    ASSERT_TRUE(topology);
    ASSERT_EQ(topology->Adapters().size(), 1u);
    EXPECT_EQ(topology->Adapters()[0].description, L"Intel(R) UHD Graphics 620");
    // Display 0x102 is a DP display sitting behind the dock.
    const auto dockDisplay = topology->Find(0x102);
    ASSERT_TRUE(dockDisplay);
    EXPECT_EQ(topology->At(*dockDisplay)->behind, sim::Behind::Dock);
    EXPECT_EQ(topology->At(*dockDisplay)->connector, sim::Connector::Dp);
    EXPECT_FALSE(so::ReadDockGpio(folder.path())) << "the GPIO starts off";

    // The tool's folder as shipped.
    for (const char* file :
         {"general/ccg4_dock_fw_update.exe", "general/RvcLib.dll", "general/cyusbserial.dll",
          "general/WdfCoinstaller01011.dll", "cyusb3/drivers/win10/x64/dpinst.exe"}) {
        EXPECT_TRUE(fs::exists(Program(file))) << file;
    }
    // The update program must be executable by its owner.
    EXPECT_NE(fs::status(Program("general/ccg4_dock_fw_update.exe")).permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    // spec.programs is empty, so no program is copied in.
    EXPECT_FALSE(fs::exists(Program("dockupdate"))) << "no program asked for";
}

TEST_F(MachineTest, EachVendorsDisplayAndDriverModule) {
    struct Row {
        const char* vendor;
        const char* module;
        const wchar_t* adapter;
        const char* key;
        bool comClass;
    };
    // Only the first vendor's module is registered as a COM class, through system/com_classes.txt.
    const Row rows[] = {
        {"intel", "igfxext.dll", L"Intel(R) UHD Graphics 620", "IntelDeviceId", true},
        {"nvidia", "nvapi64.dll", L"NVIDIA GeForce RTX 3050 Laptop GPU", "NvidiaDeviceId", false},
        {"amd", "atiadlxx.dll", L"AMD Radeon(TM) Graphics", "AmdDeviceId", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vendor);
        spec.vendor = row.vendor;
        // vendorKey writes the vendor's device-ID key as "0" in the Firmware Update section.
        spec.vendorKey = true;
        // Make runs again in the same folder for each row, replacing the previous row's machine.
        ASSERT_TRUE(Make());
        EXPECT_TRUE(fs::exists(fs::path(folder / "system") / row.module));
        EXPECT_EQ(fs::exists(folder / "system/com_classes.txt"), row.comClass);
        const auto topology = Displays();
        ASSERT_TRUE(topology && topology->Dock());
        EXPECT_EQ(topology->Adapters()[0].description, row.adapter);
        EXPECT_EQ(Ini("Firmware Update", row.key), L"0");
    }
}

TEST_F(MachineTest, ConfigNamesTheFilesAndAHistoryEndingWithTheNewSet) {
    ASSERT_TRUE(Make());
    EXPECT_EQ(Ini("Firmware Update", "NotDeleteLogFile"), L"0");
    EXPECT_EQ(Ini("Firmware Update", "IntelDeviceId"), L"(none)") << "the tools try every vendor";
    // The history holds three version sets. The third equals the new set, and the second differs
    // from it in every key checked.
    EXPECT_EQ(Ini("RZ3_NewVersion", "TotalVersion"), L"3");
    for (const char* key :
         {"CCG4", "HX3u", "HX3d", "BillBoard", "Sorvin", "KivratApp", "Realtek", "VersionInfo"}) {
        EXPECT_EQ(Ini("RZ3_Version3", key), Ini("RZ3_NewVersion", key)) << key;
        EXPECT_NE(Ini("RZ3_Version2", key), Ini("RZ3_NewVersion", key)) << key;
    }
    EXPECT_EQ(Ini("RZ3_NewVersion", "Sorvin"), L"1.26.2.1");
    EXPECT_EQ(Ini("RZ3_NewVersion", "KivratApp"), L"1.06");
    EXPECT_EQ(Ini("RZ3_Version2", "Sorvin"), L"1.25.1.5");
    EXPECT_EQ(Ini("RZ3_Version2", "VersionInfo"), L"RZ3 2.0");
    for (const char* key : {"DriverFilePathHost", "DriverFilePathP1", "Sorvin_File",
                            "KivratApp_File", "Realtek_File", "BillBoard_File1", "BillBoard_File2",
                            "HX3_File1", "HX3_File2", "CCG4_File1", "CCG4_File2"}) {
        // Each file named in RZ3_FILES must be staged under program/RZ3.
        const std::string name = platform::WideToUtf8(Ini("RZ3_FILES", key));
        EXPECT_TRUE(fs::exists(Program("RZ3/" + name))) << key << "=" << name;
    }
    // Port#2's driver is not staged: it names the Host's, which is.
    EXPECT_EQ(Ini("RZ3_FILES", "DriverFilePathP2"), Ini("RZ3_FILES", "DriverFilePathHost"));
}

TEST_F(MachineTest, TheFilesHoldTheNewReleaseAndTheDockTheOlderOne) {
    ASSERT_TRUE(Make());
    // The staged app files carry the new release in their trailers. The Kivrat file is read with
    // the other trailer layout, selected by the third argument true.
    const Bytes sorvinFile = ReadAll(Program("RZ3/") / sim::kSorvinFile);
    const Bytes kivratFile = ReadAll(Program("RZ3/") / sim::kKivratFile);
    EXPECT_EQ(sim::ReadAppTrailer(sorvinFile, sim::Signature::Srvn, false), New().sorvin);
    EXPECT_EQ(sim::ReadAppTrailer(kivratFile, sim::Signature::Kvrt, true), New().kivrat);
    // Both driver files are recognised as driver programs.
    EXPECT_TRUE(sim::IsDriverProgram(ReadAll(Program("RZ3/") / sim::kSorvinDriverFile)));
    EXPECT_TRUE(sim::IsDriverProgram(ReadAll(Program("RZ3/") / sim::kKivratDriverFile)));
    const Bytes audio = ReadAll(Program("RZ3/") / sim::kRealtekFile);
    EXPECT_EQ(so::RealtekImageVersion(audio.data(), audio.size()), New().set.realtek);
    const auto hx3d = so::ReadCypressImage(Program("RZ3/hx3_down.bin"));
    ASSERT_TRUE(hx3d);
    EXPECT_EQ(hx3d->part, "HX3");
    EXPECT_EQ(hx3d->version, New().set.hx3d);

    const auto topology = Displays();
    ASSERT_TRUE(topology && topology->Dock());
    const sim::HubDock& dock = *topology->Dock();
    // The dock's chips report the older release: Host and Port#2 as Sorvin, Port#1 as Kivrat.
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Host)), OnDock().sorvin);
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port1)), OnDock().kivrat);
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port2)), OnDock().sorvin);
    EXPECT_EQ(dock.Chip(sim::Unit::Port1)->Type(), sim::ChipType::Kivrat4953);
    // The two releases differ, so an updated chip can be told apart from its starting state.
    EXPECT_NE(OnDock().sorvin, New().sorvin);
    // The states kept for the parts outside the chips hold the older release too.
    const so::CypressState cypress = so::ReadCypressState(folder.path());
    EXPECT_EQ(cypress.ccg4Fw1, OnDock().set.ccg4);
    EXPECT_EQ(cypress.hx3Upstream, OnDock().set.hx3u);
    EXPECT_EQ(cypress.billboard, OnDock().set.billboard);
    EXPECT_EQ(so::ReadRealtekState(folder.path()).version, OnDock().set.realtek);
}

TEST_F(MachineTest, VariantsForTheScenarios) {
    using Part = sim::Part;
    // change edits the spec for the row.
    struct Row {
        const char* name;
        void (*change)(sim::MachineSpec&);
        // The parts still at the dock's release; the others hold the new one.
        std::vector<Part> older;
    };
    // The "Port#1 silent" row changes only silence, so every part is expected at the older
    // release.
    const std::vector<Part> all = {Part::Host, Part::Port1, Part::Port2, Part::Cypress,
                                   Part::Audio};
    const Row rows[] = {
        {"up to date", [](sim::MachineSpec& s) { s.outdated.clear(); }, {}},
        {"audio only", [](sim::MachineSpec& s) { s.outdated = {Part::Audio}; }, {Part::Audio}},
        {"Cypress only",
         [](sim::MachineSpec& s) { s.outdated = {Part::Cypress}; },
         {Part::Cypress}},
        {"Port#1 silent", [](sim::MachineSpec& s) { s.silent = {sim::Unit::Port1}; }, all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh spec with the build folders set again, so one row's changes
        // do not carry into the next.
        spec = sim::MachineSpec{};
        spec.modulesFolder = SIM_DRIVER_DIR;
        spec.outsideFolder = SIM_OUTSIDE_DIR;
        row.change(spec);
        ASSERT_TRUE(Make());
        const auto older = [&](Part p) {
            return std::find(row.older.begin(), row.older.end(), p) != row.older.end();
        };
        // A part listed as older is expected at the dock's release; every other part at the new
        // one.
        const auto release = [&](Part p) { return older(p) ? OnDock() : New(); };
        const auto topology = Displays();
        ASSERT_TRUE(topology && topology->Dock());
        const sim::HubDock& dock = *topology->Dock();
        EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Host)), release(Part::Host).sorvin);
        EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port1)), release(Part::Port1).kivrat);
        EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port2)), release(Part::Port2).sorvin);
        if (!older(Part::Host)) {
            // Up to date: the flash begins with the very file the tool would write.
            const Bytes file = ReadAll(Program("RZ3/") / sim::kSorvinFile);
            const auto flash = dock.Chip(sim::Unit::Host)->Flash();
            EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
        }
        EXPECT_EQ(so::ReadCypressState(folder.path()).hx3Downstream,
                  release(Part::Cypress).set.hx3d);
        EXPECT_EQ(so::ReadRealtekState(folder.path()).version, release(Part::Audio).set.realtek);
        // Port#1 is silent only in the row that names it.
        EXPECT_EQ(dock.Chip(sim::Unit::Port1)->Config().silent, spec.silent.size() == 1);
        EXPECT_FALSE(dock.Chip(sim::Unit::Host)->Config().silent);
    }
}

// Small flash for tests that make many programming runs: the chips, the files and the drivers.
TEST_F(MachineTest, SmallFlashForManyRuns) {
    // smallFlash makes every chip's flash and the app files 0x8000 bytes, and the Sorvin driver
    // file 0x800 bytes.
    spec.smallFlash = true;
    ASSERT_TRUE(Make());
    const auto topology = Displays();
    ASSERT_TRUE(topology && topology->Dock());
    const sim::HubDock& dock = *topology->Dock();
    for (sim::Unit unit : {sim::Unit::Host, sim::Unit::Port1, sim::Unit::Port2}) {
        EXPECT_EQ(dock.Chip(unit)->FlashSize(), 0x8000u);
    }
    // With the small flash, Port#1 still holds the older release.
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port1)), OnDock().kivrat);
    EXPECT_EQ(fs::file_size(Program("RZ3/") / sim::kSorvinFile), 0x8000u);
    EXPECT_EQ(fs::file_size(Program("RZ3/") / sim::kKivratFile), 0x8000u);
    EXPECT_EQ(fs::file_size(Program("RZ3/") / sim::kSorvinDriverFile), 0x800u);
}

TEST_F(MachineTest, WithoutTheDockTheDriverOrTheConfiguration) {
    spec.dockPresent = false;
    spec.driverInstalled = false;
    spec.config = false;
    ASSERT_TRUE(Make());
    EXPECT_FALSE(DockOnUsb());
    // Other USB devices are still present.
    EXPECT_FALSE(UsbIds().empty());
    const auto topology = Displays();
    ASSERT_TRUE(topology);
    EXPECT_FALSE(topology->Dock());
    // Display 0x102 stays in the topology but now sits behind nothing.
    EXPECT_EQ(topology->At(*topology->Find(0x102))->behind, sim::Behind::Nothing);
    EXPECT_FALSE(fs::exists(folder / "system"));
    EXPECT_FALSE(fs::exists(Program("Config.ini")));
    // The tool's files are staged even without dock, driver or configuration.
    EXPECT_TRUE(fs::exists(Program("RZ3") / sim::kSorvinFile));

    // Plugged in later, and pulled out again.
    ASSERT_TRUE(sim::PlugDock(folder.path(), true));
    // PlugDock adds the dock's USB device when passed true and removes it when passed false.
    EXPECT_TRUE(DockOnUsb());
    ASSERT_TRUE(sim::PlugDock(folder.path(), false));
    EXPECT_FALSE(DockOnUsb());
}

TEST_F(MachineTest, SwitchesOfTheConfigurationAndProgramsCopiedIn) {
    spec.vendorKey = true;
    spec.showVersion = true;
    spec.autoLaunch = true;
    spec.virtualTime = true;
    // The program is written first; Make copies it into the program folder under its own name,
    // byte for byte.
    folder.Write("bin/dockupdate-console", "a program");
    spec.programs = {folder / "bin/dockupdate-console"};
    ASSERT_TRUE(Make());
    EXPECT_EQ(Ini("Firmware Update", "IntelDeviceId"), L"0");
    // showVersion and autoLaunch set their FennixTool keys to 1, and virtualTime leaves the
    // virtual time file at the machine's root.
    EXPECT_EQ(Ini("FennixTool", "ShowVersion"), L"1");
    EXPECT_EQ(Ini("FennixTool", "AutoLaunch"), L"1");
    EXPECT_TRUE(fs::exists(folder / platform::kVirtualTimeFile));
    EXPECT_EQ(ReadAll(Program("dockupdate-console")),
              (Bytes{'a', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'}));
}

TEST_F(MachineTest, AMachineMadeAgainReplacesTheOldOne) {
    spec.virtualTime = true;
    ASSERT_TRUE(Make());
    spec.virtualTime = false;
    // These stand for files a run would leave behind, written between the two Make calls.
    folder.Write("program/CurrentVersion.log", "from a run");
    folder.Write("outside_journal.txt", "from a run");
    spec.dockPresent = false;
    // Remaking removes the dock folder, the run log, the outside journal and the virtual time
    // file, none of which the new spec asks for.
    ASSERT_TRUE(Make());
    EXPECT_FALSE(fs::exists(folder / "dock"));
    EXPECT_FALSE(fs::exists(Program("CurrentVersion.log")));
    EXPECT_FALSE(fs::exists(folder / "outside_journal.txt"));
    EXPECT_FALSE(fs::exists(folder / platform::kVirtualTimeFile));
}

TEST_F(MachineTest, RefusedWithoutItsBuiltPartsOrForAnUnknownVendor) {
    std::string error;
    spec.vendor = "matrox";
    // An unknown vendor is refused, with its name in the error.
    EXPECT_FALSE(sim::MakeMachine(folder.path(), spec, &error));
    EXPECT_NE(error.find("matrox"), std::string::npos);
    spec.vendor = "intel";
    spec.modulesFolder = folder / "nowhere";
    // A missing modules folder is refused, with the vendor's module named in the error.
    EXPECT_FALSE(sim::MakeMachine(folder.path(), spec, &error));
    EXPECT_NE(error.find("igfxext.dll"), std::string::npos);
    spec.modulesFolder = SIM_DRIVER_DIR;
    // A missing outside folder is refused as well; its message is not checked.
    spec.outsideFolder = folder / "nowhere";
    EXPECT_FALSE(sim::MakeMachine(folder.path(), spec, &error));
}

TEST(MachineTool, MakesTheMachineWithItsOptions) {
    testing_support::TempFolder folder;
    // Runs the fixture tool through the shell with stderr discarded. It returns the exit code, or
    // -1 if the process did not exit normally.
    const auto run = [&](const std::string& args) {
        const std::string line = std::string(DOCK_FIXTURE_TOOL) + " machine " + folder.path() +
                                 " " + args + " 2>/dev/null";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // These options put Audio and Port#1 at the dock's release, silence Port#1, leave out the
    // driver module and write the vendor key.
    ASSERT_EQ(run("--outdated audio,port1 --silent port1 --no-driver --vendor-key"), 0);
    EXPECT_FALSE(fs::exists(folder / "system/igfxext.dll"));
    const auto topology = sim::LoadTopology(folder.path());
    ASSERT_TRUE(topology && topology->Dock());
    const sim::HubDock& dock = *topology->Dock();
    EXPECT_TRUE(dock.Chip(sim::Unit::Port1)->Config().silent);
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Port1)), OnDock().kivrat);
    // Parts not listed as outdated, such as the Host chip and the CCG4 firmware, hold the new
    // release.
    EXPECT_EQ(Reported(*dock.Chip(sim::Unit::Host)), New().sorvin);
    EXPECT_EQ(so::ReadRealtekState(folder.path()).version, OnDock().set.realtek);
    EXPECT_EQ(so::ReadCypressState(folder.path()).ccg4Fw2, New().set.ccg4);

    // The build tree's modules by default.
    ASSERT_EQ(run("--outdated none"), 0);
    // Without --no-driver the module is installed from the build tree.
    EXPECT_TRUE(fs::exists(folder / "system/igfxext.dll"));

    // An unknown part or port, or a missing option value, gives exit code 2; an unknown vendor
    // gives 1.
    EXPECT_EQ(run("--outdated speakers"), 2);
    EXPECT_EQ(run("--silent port3"), 2);
    EXPECT_EQ(run("--vendor"), 2);
    EXPECT_EQ(run("--vendor matrox"), 1);
}

}  // namespace
