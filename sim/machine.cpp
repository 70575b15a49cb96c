/*
 * Builds a simulated machine for tests as a folder on disk. MakeMachine removes an earlier
 * machine's parts, then writes in turn the USB tree, the OS values, a display topology whose
 * DisplayPort output carries the dock's three hub chips, the dock's other parts, the vendor's
 * driver module and the tool's program folder, and it stops at the first step that fails. Three
 * releases, oldest first, set the content. Each dock part runs the second release while it is
 * listed as outdated and the third otherwise, and the tool's folder always ships the third. The
 * Config.ini text is built from Keys lists by WriteToolConfig, which tests can also call on its
 * own.
 */
#include "sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/machine.h"
#include "platform/text.h"
#include "sim/display_topology.h"
#include "sim/fixtures.h"
#include "sim/intel_driver.h"
#include "sim/outside/dock_state.h"
#include "sim/usb_tree.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Each vendor with a simulated driver.
const VendorDriver kVendors[] = {
    {"intel", "igfxext.dll", L"Intel(R) UHD Graphics 620", "IntelDeviceId", &kCuiClassId,
     platform::kCuiProgId},
    {"nvidia", "nvapi64.dll", L"NVIDIA GeForce RTX 3050 Laptop GPU", "NvidiaDeviceId", nullptr, {}},
    {"amd", "atiadlxx.dll", L"AMD Radeon(TM) Graphics", "AmdDeviceId", nullptr, {}},
};

// The USB-serial driver package that fits the machine's OS values (Windows 10, 64-bit).
constexpr const char* kOsVersion = "10.0";
// Written as is, with a trailing newline, to os/wow64 by WriteOsValues.
constexpr const char* kOsWow64 = "1";
// Path inside the program folder where WriteProgramFolder copies dpinst.exe.
constexpr const char* kDriverPackage = "cyusb3/drivers/win10/x64";

// Name of the section that WriteToolConfig writes the files list under.
constexpr const char* kFilesSection = "RZ3_FILES";

// One Cypress file that the tool's folder ships: its Config.ini key, its file name, the part name
// passed to MakeCypressImage, and the ReleaseSet field whose text is its version.
struct CypressFile {
    const char* key;
    const char* name;
    const char* part;
    std::string ReleaseSet::*version;
};
// The two BillBoard files share one version field, as do the two CCG4 files, while the two HX3
// files take hx3u and hx3d.
const CypressFile kCypressFiles[] = {
    {"BillBoard_File1", "billboard_fw.bin", "BillBoard", &ReleaseSet::billboard},
    {"BillBoard_File2", "billboard_cfg.bin", "BillBoard", &ReleaseSet::billboard},
    {"HX3_File1", "hx3_up.bin", "HX3", &ReleaseSet::hx3u},
    {"HX3_File2", "hx3_down.bin", "HX3", &ReleaseSet::hx3d},
    {"CCG4_File1", "ccg4_fw1.cyacd", "CCG4", &ReleaseSet::ccg4},
    {"CCG4_File2", "ccg4_fw2.cyacd", "CCG4", &ReleaseSet::ccg4},
};

// The texts the system shows for these hub versions: a Sorvin's major.minor.build.third, a
// Kivrat's major.minor with two digits.
std::string SorvinText(unsigned major, unsigned minor, unsigned build, unsigned third) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", major, minor, build, third);
    return text;
}
std::string KivratText(unsigned major, unsigned minor) {
    char text[16];
    // The minor number is zero-padded to two digits, so {1, 5} gives "1.05".
    std::snprintf(text, sizeof text, "%u.%02u", major, minor);
    return text;
}

// The one Cypress text fills ccg4, hx3u, hx3d and billboard in ReleaseSet's field order. The hub
// texts and the version bytes a chip reports are both made from the same numbers.
MachineRelease Release(const char* info, const char* cypress, const char* realtek,
                       std::array<unsigned, 4> sorvin, std::array<unsigned, 2> kivrat) {
    MachineRelease r;
    r.set = {info,
             cypress,
             cypress,
             cypress,
             cypress,
             SorvinText(sorvin[0], sorvin[1], sorvin[2], sorvin[3]),
             KivratText(kivrat[0], kivrat[1]),
             realtek};
    r.sorvin = SorvinVersion(sorvin[0], sorvin[1], sorvin[2], static_cast<uint8_t>(sorvin[3]));
    // The Kivrat version's third byte is always zero.
    r.kivrat = {static_cast<uint8_t>(kivrat[0]), static_cast<uint8_t>(kivrat[1]), 0};
    return r;
}

// A machine with small flash.
constexpr uint32_t kSmallFlashBytes = 0x8000;
constexpr uint32_t kSmallContentBytes = 0x800;
constexpr uint32_t kSmallDriverBytes = 0x800;

// A release's firmware image for one chip type; each release has its own content.
std::vector<uint8_t> HubImage(ChipType type, size_t release, bool small) {
    const MachineRelease& r = MachineReleases().at(release);
    ImageSpec spec;
    spec.signature = SignatureOf(type);
    spec.kivrat4953 = type == ChipType::Kivrat4953;
    spec.bootBlock = spec.kivrat4953;
    spec.version = type == ChipType::Sorvin ? r.sorvin : r.kivrat;
    spec.seed = static_cast<uint32_t>(10 * release + static_cast<uint32_t>(type));
    // Small images shrink both the flash size and the content size; otherwise ImageSpec's own
    // defaults hold.
    if (small) {
        spec.size = kSmallFlashBytes;
        spec.contentSize = kSmallContentBytes;
    }
    return MakeFirmwareImage(spec);
}

std::vector<uint8_t> DriverFile(uint32_t seed, bool small) {
    DriverSpec spec{.seed = seed};
    if (small) {
        spec.programSize = kSmallDriverBytes;
    }
    return MakeDriverFile(spec);
}

// A failure to create the folder is ignored here and shows up as the stream failing to open. The
// file is truncated, so it ends up holding only `text`.
bool WriteText(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    return WriteText(file, std::string(bytes.begin(), bytes.end()));
}

// Overwrites an existing target, and returns false when the source is missing or the copy fails.
bool CopyInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Lines end in CRLF and a blank line follows each section, e.g.
// "[FennixTool]\r\nToolVersion=...\r\n\r\n".
void Section(std::string& ini, const std::string& name, const Keys& keys) {
    ini += "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) {
        ini += key + "=" + value + "\r\n";
    }
    ini += "\r\n";
}

// The keys are written in this order in the new-set section and in each version section.
Keys SetKeys(const ReleaseSet& s) {
    return {{"CCG4", s.ccg4},           {"HX3u", s.hx3u},       {"HX3d", s.hx3d},
            {"BillBoard", s.billboard}, {"Sorvin", s.sorvin},   {"KivratApp", s.kivrat},
            {"Realtek", s.realtek},     {"VersionInfo", s.info}};
}

bool Outdated(const MachineSpec& spec, Part part) {
    return std::find(spec.outdated.begin(), spec.outdated.end(), part) != spec.outdated.end();
}

// The release a part runs: the dock's own when out of date, else the new one.
size_t ReleaseOf(const MachineSpec& spec, Part part) {
    // Gives an index into MachineReleases: 1 (the dock's own release) for a part listed in
    // spec.outdated, and 2 (the new set) otherwise. By default every part is listed.
    return Outdated(spec, part) ? 1 : 2;
}

bool WriteOsValues(const fs::path& machine) {
    return WriteText(machine / "os/version", std::string(kOsVersion) + "\n") &&
           WriteText(machine / "os/wow64", std::string(kOsWow64) + "\n");
}

// Other devices on the bus, so the dock is one among several.
bool WriteUsbTree(const std::string& machine, bool dockPresent) {
    // Two unrelated devices go in before the dock, whose entry PlugDock adds or removes.
    return AddUsbDevice(machine, "1-1", "8087", "0a2b", "0001", 2) &&
           AddUsbDevice(machine, "1-4", "046d", "c31c", "6400") && PlugDock(machine, dockPresent);
}

// One adapter of the vendor: the built-in panel, an HDMI output with nothing on it and the
// DisplayPort output the dock hangs on (with nothing behind it when the dock is absent).
bool WriteDisplaysAndDock(const std::string& machine, const VendorDriver& vendor,
                          const MachineSpec& spec) {
    // Ids 0x100 and 0x101 are the panel and the HDMI output on adapter 0. The DisplayPort id 0x102
    // is added bare when no dock is present, and otherwise is passed to AddDock together with the
    // dock.
    DisplayTopology topology;
    topology.AddAdapter(L"\\\\.\\DISPLAY1", std::wstring(vendor.adapter));
    topology.AddDisplay(0, {.id = 0x100, .connector = Connector::LocalPanel});
    topology.AddDisplay(0, {.id = 0x101, .connector = Connector::Hdmi});
    if (!spec.dockPresent) {
        topology.AddDisplay(0, {.id = 0x102, .connector = Connector::Dp});
        return SaveTopology(topology, machine);
    }
    DockConfig dock = DockConfig::Default();
    const bool small = spec.smallFlash;
    dock.host.image = HubImage(ChipType::Sorvin, ReleaseOf(spec, Part::Host), small);
    dock.port1->image = HubImage(ChipType::Kivrat4953, ReleaseOf(spec, Part::Port1), small);
    dock.port2->image = HubImage(ChipType::Sorvin, ReleaseOf(spec, Part::Port2), small);
    // The order host, port1, port2 is what the Unit cast below indexes into.
    ChipConfig* chips[] = {&dock.host, &*dock.port1, &*dock.port2};
    if (small) {
        for (ChipConfig* chip : chips) {
            chip->flashSize = kSmallFlashBytes;
        }
    }
    // Unit::None entries are skipped; any other unit marks its chip silent.
    for (Unit unit : spec.silent) {
        if (unit != Unit::None) {
            chips[static_cast<int>(unit)]->silent = true;
        }
    }
    topology.AddDock(0, 0x102, std::make_shared<HubDock>(dock));
    return SaveTopology(topology, machine);
}

// The dock's other parts: the Cypress parts and the audio part at their releases, GPIO off.
bool WriteDockParts(const fs::path& machine, const MachineSpec& spec) {
    // All the Cypress parts follow one release, and each pair (the two BillBoard images, the two
    // CCG4 firmwares) gets one text. Only the audio part's release is chosen separately.
    const ReleaseSet& cypress = MachineReleases()[ReleaseOf(spec, Part::Cypress)].set;
    outside::CypressState c;
    c.billboard = c.billboardConfig = cypress.billboard;
    c.hx3Upstream = cypress.hx3u;
    c.hx3Downstream = cypress.hx3d;
    c.ccg4Fw1 = c.ccg4Fw2 = cypress.ccg4;
    c.updateRunMs = spec.updaterRunMs;
    outside::RealtekState audio;
    audio.version = MachineReleases()[ReleaseOf(spec, Part::Audio)].set.realtek;
    return outside::WriteCypressState(machine, c) && outside::WriteRealtekState(machine, audio) &&
           outside::WriteDockGpio(machine, false);
}

// Config.ini, RZ3\ with the new release's files, general\ and the USB-serial driver package.
bool WriteProgramFolder(const fs::path& program, const VendorDriver& vendor,
                        const MachineSpec& spec) {
    // The tool's folder always ships the newest release, index 2.
    const MachineRelease& release = MachineReleases()[2];
    const fs::path rz3 = program / "RZ3";
    ToolConfig config;
    config.firmwareUpdate = {{"NotDeleteLogFile", "0"}};
    // vendorKey adds the vendor's own key with the value "0"; without it, Config.ini names no
    // vendor.
    if (spec.vendorKey) {
        config.firmwareUpdate.emplace_back(vendor.configKey, "0");
    }
    config.files = {{"DriverFilePathHost", kSorvinDriverFile},
                    {"DriverFilePathP1", kKivratDriverFile},
                    // Not staged: read where the Host's driver is staged.
                    {"DriverFilePathP2", kSorvinDriverFile},
                    {"Sorvin_File", kSorvinFile},
                    {"KivratApp_File", kKivratFile},
                    {"Realtek_File", kRealtekFile}};
    // The writes are chained with &&, so once one fails the later ones are skipped. ok is only
    // checked after Config.ini has been written.
    bool ok =
        WriteBytes(rz3 / kSorvinFile, HubImage(ChipType::Sorvin, 2, spec.smallFlash)) &&
        WriteBytes(rz3 / kKivratFile, HubImage(ChipType::Kivrat4953, 2, spec.smallFlash)) &&
        WriteBytes(rz3 / kSorvinDriverFile, DriverFile(7, spec.smallFlash)) &&
        WriteBytes(rz3 / kKivratDriverFile, DriverFile(8, spec.smallFlash)) &&
        WriteBytes(rz3 / kRealtekFile, outside::MakeRealtekImage(release.set.realtek, 0x10000));
    // Every Cypress file gets its Config.ini key even after an earlier write has failed; in that
    // case its image is not made.
    for (const CypressFile& f : kCypressFiles) {
        config.files.emplace_back(f.key, f.name);
        ok = ok && outside::MakeCypressImage(rz3 / f.name, f.part, release.set.*f.version);
    }
    config.newSet = release.set;
    // All three releases are listed oldest first, so RZ3_Version1 is the oldest.
    for (const MachineRelease& r : MachineReleases()) {
        config.released.push_back(r.set);
    }
    if (spec.showVersion) {
        config.fennix.emplace_back("ShowVersion", "1");
    }
    if (spec.autoLaunch) {
        config.fennix.emplace_back("AutoLaunch", "1");
    }
    config.fennix.emplace_back("ToolVersion", "v1.0 (simulated)");
    // With spec.config false no Config.ini is written, but the rest of the folder still is.
    if (spec.config && !WriteToolConfig((program / "Config.ini").string(), config)) {
        return false;
    }
    // The general folder and the driver package are written only when every earlier file was
    // written.
    return ok && WriteGeneralFolder(program.string(), spec.outsideFolder) &&
           CopyInto(fs::path(spec.outsideFolder) / "dpinst.exe",
                    program / kDriverPackage / "dpinst.exe");
}

}  // namespace

// Pulling the dock ignores the outcome of RemoveUsbDevice and always reports success.
bool PlugDock(const std::string& machine, bool plugged) {
    if (!plugged) {
        RemoveUsbDevice(machine, kDockUsbEntry);
        return true;
    }
    return AddUsbDevice(machine, kDockUsbEntry, kDockVendorId, kDockProductId, kDockRevision, 3);
}

// Matches the name exactly. The pointer is into a static table, so it stays valid for the life of
// the program.
const VendorDriver* FindVendorDriver(std::string_view name) {
    for (const VendorDriver& v : kVendors) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

// A vendor without a COM class is bound by the copied module alone. Otherwise com_classes.txt is
// rewritten to hold only this vendor's line: ProgID, class GUID and module, separated by tabs.
bool InstallVendorDriver(const std::string& machine, const VendorDriver& vendor,
                         const std::string& moduleFolder) {
    const fs::path system = fs::path(machine) / "system";
    const std::string module(vendor.module);
    if (!CopyInto(fs::path(moduleFolder) / module, system / module)) {
        return false;
    }
    if (!vendor.comClass) {
        return true;
    }
    return WriteText(system / "com_classes.txt",
                     platform::WideToUtf8(std::wstring(vendor.comProgId)) + "\t" +
                         platform::WideToUtf8(platform::GuidText(*vendor.comClass)) + "\t" +
                         module + "\n");
}

// Writes the sections in this order: Firmware Update, RZ3_FILES, RZ3_NewVersion, RZ3_Version1 to
// RZ3_VersionN, then FennixTool.
bool WriteToolConfig(const std::string& file, const ToolConfig& config) {
    std::string ini;
    Section(ini, "Firmware Update", config.firmwareUpdate);
    Section(ini, kFilesSection, config.files);
    Keys newSet = SetKeys(config.newSet);
    // TotalVersion is added after the new set's keys. When it is empty it becomes the number of
    // released sets, e.g. "3" for a made machine.
    newSet.emplace_back("TotalVersion", config.totalVersion.empty()
                                            ? std::to_string(config.released.size())
                                            : config.totalVersion);
    Section(ini, "RZ3_NewVersion", newSet);
    for (size_t i = 0; i < config.released.size(); ++i) {
        // Numbering starts at 1, so released[0] becomes RZ3_Version1.
        Section(ini, "RZ3_Version" + std::to_string(i + 1), SetKeys(config.released[i]));
    }
    Section(ini, "FennixTool", config.fennix);
    return WriteText(file, ini);
}

// The two programs must exist in outsideFolder, and the other two files are written as text
// placeholders. The steps stop at the first failure.
bool WriteGeneralFolder(const std::string& programFolder, const std::string& outsideFolder) {
    const fs::path general = fs::path(programFolder) / "general";
    return CopyInto(fs::path(outsideFolder) / "ccg4_dock_fw_update.exe",
                    general / "ccg4_dock_fw_update.exe") &&
           CopyInto(fs::path(outsideFolder) / "RvcLib.dll", general / "RvcLib.dll") &&
           WriteText(general / "cyusbserial.dll", "USB-serial library (placeholder)\n") &&
           WriteText(general / "WdfCoinstaller01011.dll", "driver co-installer (placeholder)\n");
}

const std::array<MachineRelease, 3>& MachineReleases() {
    static const std::array<MachineRelease, 3> releases = {
        Release("RZ3 1.0", "3.0.0", "0.90", {1, 24, 1, 0}, {1, 4}),
        Release("RZ3 2.0", "3.1.0", "1.00", {1, 25, 1, 5}, {1, 5}),
        Release("RZ3 3.0", "3.2.0", "1.01", {1, 26, 2, 1}, {1, 6}),
    };
    return releases;
}

// error must be non-null, because every failure writes to it.
bool MakeMachine(const std::string& folder, const MachineSpec& spec, std::string* error) {
    const auto fail = [error](const std::string& what) {
        *error = what;
        return false;
    };
    const VendorDriver* vendor = FindVendorDriver(spec.vendor);
    if (!vendor) {
        return fail("no simulated driver for the vendor \"" + spec.vendor + "\"");
    }
    const fs::path machine = folder;
    std::error_code ec;
    // Only the parts a machine is made of are removed, so other files in the folder stay. Removal
    // errors are ignored; ec is tested only after create_directories, which clears it on success.
    for (const char* part : {"usb", "os", "system", "dock", kProgramFolder}) {
        fs::remove_all(machine / part, ec);
    }
    for (const char* file : {"displays.txt", "display_devices.txt", "outside_journal.txt",
                             platform::kVirtualTimeFile}) {
        fs::remove(machine / file, ec);
    }
    fs::create_directories(machine, ec);
    if (ec) {
        return fail("cannot create " + folder);
    }
    // The dock's USB entry follows spec.dockPresent.
    if (!WriteUsbTree(folder, spec.dockPresent) || !WriteOsValues(machine)) {
        return fail("cannot write the USB tree or the OS values");
    }
    // The state of the dock's other parts is written only when the dock is present.
    if (!WriteDisplaysAndDock(folder, *vendor, spec) ||
        (spec.dockPresent && !WriteDockParts(machine, spec))) {
        return fail("cannot write the displays or the dock's state");
    }
    // With driverInstalled false, system/ is left without the vendor's module.
    if (spec.driverInstalled && !InstallVendorDriver(folder, *vendor, spec.modulesFolder)) {
        return fail("cannot install " + std::string(vendor->module) + " from " +
                    spec.modulesFolder);
    }
    // The empty file is the marker itself; the removal above takes it away when virtualTime is
    // off.
    if (spec.virtualTime && !WriteText(machine / platform::kVirtualTimeFile, "")) {
        return fail("cannot put the machine on virtual time");
    }
    const fs::path program = machine / kProgramFolder;
    if (!WriteProgramFolder(program, *vendor, spec)) {
        return fail("cannot lay out the tool's folder (outside programs from " +
                    spec.outsideFolder + ")");
    }
    // Each program is copied under its own file name, so of two paths with the same name the later
    // one wins.
    for (const std::string& file : spec.programs) {
        if (!CopyInto(file, program / fs::path(file).filename())) {
            return fail("cannot copy the program " + file);
        }
    }
    return true;
}

}  // namespace sim
