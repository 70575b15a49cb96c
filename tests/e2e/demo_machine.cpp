/*
 * Builds the files of a demo machine and of the tool folder that the end-to-end tests run against.
 * kOnDock is the release the dock's hub chips, Cypress parts and audio part hold at the start, and
 * kNewSet is the release carried by the tool folder's images. ConfigIni lists spec.newSet as
 * RZ3_NewVersion and kOnDock as RZ3_Version1. MakeMachine and MakeToolFolder chain their writes
 * with &&, so the first failure skips the rest and the result is false.
 */
#include "tests/e2e/demo_machine.h"

#include <fstream>

#include "sim/dock_state.h"
#include "sim/fixtures.h"
#include "sim/outside/dock_state.h"

namespace e2e {

namespace so = sim::outside;

const VersionSet kOnDock{"1.0.0", "1.0.0", "1.0.0", "1.0.0", 25, 5, "1.00"};
const VersionSet kNewSet{"1.1.0", "1.1.0", "1.1.0", "1.1.0", 26, 6, "1.10"};

namespace {

constexpr const char* kSorvinFile = "host.bin";
constexpr const char* kKivratFile = "port1.bin";
constexpr const char* kDriverFile = "isp.bin";
constexpr const char* kAudioFile = "audio.bin";
constexpr std::size_t kAudioImageBytes = 1000;

// Ties a Config.ini key to its file name, the part name written into the image and the VersionSet
// member it carries; both BillBoard files share one version, and so do both CCG4 files.
struct CypressFile {
    const char* key;
    const char* name;
    const char* part;
    std::string VersionSet::*version;
};
const CypressFile kCypressFiles[] = {
    {"BillBoard_File1", "billboard.fw", "BillBoard", &VersionSet::billboard},
    {"BillBoard_File2", "billboard_cfg.fw", "BillBoard", &VersionSet::billboard},
    {"HX3_File1", "hx3u.fw", "HX3", &VersionSet::hx3u},
    {"HX3_File2", "hx3d.fw", "HX3", &VersionSet::hx3d},
    {"CCG4_File1", "ccg4_1.fw", "CCG4", &VersionSet::ccg4},
    {"CCG4_File2", "ccg4_2.fw", "CCG4", &VersionSet::ccg4},
};

bool WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    // Errors from creating directories are dropped; a failure still shows as the stream's failed
    // state, which is what the function returns.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteText(const fs::path& file, const std::string& text) {
    return WriteBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

bool CopyInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // An existing target is overwritten, and errors show only in the false result.
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

std::vector<uint8_t> Image(sim::Signature sig, sim::VersionBytes version) {
    sim::ImageSpec spec;
    spec.signature = sig;
    spec.version = version;
    // Only the Kvrt signature marks an image as 4953-style with a boot block.
    spec.kivrat4953 = sig == sim::Signature::Kvrt;
    spec.bootBlock = spec.kivrat4953;
    return sim::MakeFirmwareImage(spec);
}

// Every key ends in a newline, so whatever follows starts on its own line.
std::string VersionKeys(const VersionSet& set) {
    return "CCG4=" + set.ccg4 + "\nHX3u=" + set.hx3u + "\nHX3d=" + set.hx3d +
           "\nBillBoard=" + set.billboard + "\nSorvin=" + set.Sorvin() +
           "\nKivratApp=" + set.Kivrat() + "\nRealtek=" + set.realtek + "\n";
}

}  // namespace

std::string VersionSet::Sorvin() const {
    return "1." + std::to_string(sorvinMinor) + ".1.5";
}

// One-digit values get a leading zero, so 5 gives "1.05" and 12 gives "1.12".
std::string VersionSet::Kivrat() const {
    return "1." + std::string(kivratMid < 10 ? "0" : "") + std::to_string(kivratMid);
}

std::vector<uint8_t> SorvinImage(const VersionSet& set) {
    return Image(sim::Signature::Srvn, sim::SorvinVersion(1, set.sorvinMinor, 1, 5));
}

std::vector<uint8_t> KivratImage(const VersionSet& set) {
    return Image(sim::Signature::Kvrt, {1, static_cast<uint8_t>(set.kivratMid), 0});
}

std::string ConfigIni(const ConfigSpec& spec) {
    // All three driver keys name the same file.
    std::string files = std::string("Sorvin_File=") + kSorvinFile +
                        "\nKivratApp_File=" + kKivratFile + "\nDriverFilePathHost=" + kDriverFile +
                        "\nDriverFilePathP1=" + kDriverFile + "\nDriverFilePathP2=" + kDriverFile +
                        "\nRealtek_File=" + kAudioFile + "\n";
    for (const CypressFile& f : kCypressFiles) {
        files += std::string(f.key) + "=" + f.name + "\n";
    }
    // firmwareUpdate is inserted unchanged, so it must end in a newline for [RZ3_FILES] to start
    // its own line.
    return "[Firmware Update]\n" + spec.firmwareUpdate + "[RZ3_FILES]\n" + files +
           "[RZ3_NewVersion]\n" + VersionKeys(spec.newSet) + "TotalVersion=" + spec.totalVersion +
           "\nVersionInfo=Z9 Release 2\n[RZ3_Version1]\n" + VersionKeys(kOnDock) +
           "VersionInfo=Z9 Release 1\n[FennixTool]\n" + spec.fennixTool;
}

sim::DockConfig OnDockHubChips() {
    sim::DockConfig dock = sim::DockConfig::Default();
    dock.hostAddr = 0x60;
    // All three hub chips start at kOnDock; the port entries of the default config have their
    // images replaced.
    dock.host.image = SorvinImage(kOnDock);
    dock.port1->image = KivratImage(kOnDock);
    dock.port2->image = SorvinImage(kOnDock);
    return dock;
}

bool MakeMachine(const fs::path& machine) {
    const fs::path dev = machine / "usb" / "devices" / "1-1";
    bool ok = WriteText(dev / "idVendor", "29c1\n") && WriteText(dev / "idProduct", "0d09\n") &&
              WriteText(dev / "bcdDevice", "0100\n") &&
              WriteText(machine / "usb" / "devices" / "1-1:1.0" / "bInterfaceNumber", "00\n") &&
              WriteText(machine / "os" / "version", "10.0") &&
              WriteText(machine / "os" / "wow64", "1");
    const sim::HubDock dock(OnDockHubChips());  // built once so each flash has its real size
    // Skipped once an earlier write has failed, although the dock is still built.
    ok = ok && sim::SaveDockState(dock.State(), so::DockFolder(machine).string());
    so::CypressState cypress;
    // Every Cypress field starts at kOnDock, including both BillBoard files and both CCG4 slots.
    cypress.billboard = cypress.billboardConfig = kOnDock.billboard;
    cypress.hx3Upstream = kOnDock.hx3u;
    cypress.hx3Downstream = kOnDock.hx3d;
    cypress.ccg4Fw1 = cypress.ccg4Fw2 = kOnDock.ccg4;
    so::RealtekState realtek;
    realtek.version = kOnDock.realtek;
    return ok && so::WriteCypressState(machine, cypress) &&
           so::WriteRealtekState(machine, realtek) && so::WriteDockGpio(machine, false);
}

bool MakeToolFolder(const fs::path& folder, const OutsidePrograms& outside,
                    const ConfigSpec& spec) {
    const fs::path general = folder / "general";
    const fs::path rz3 = folder / "RZ3";
    bool ok =
        CopyInto(outside.updater, general / "ccg4_dock_fw_update.exe") &&
        CopyInto(outside.rvclib, general / "RvcLib.dll") &&
        WriteText(general / "cyusbserial.dll", "placeholder") &&
        WriteText(general / "WdfCoinstaller01011.dll", "placeholder") &&
        CopyInto(outside.dpinst, folder / "cyusb3" / "drivers" / "win10" / "x64" / "dpinst.exe") &&
        WriteBytes(rz3 / kSorvinFile, SorvinImage(kNewSet)) &&
        WriteBytes(rz3 / kKivratFile, KivratImage(kNewSet)) &&
        WriteBytes(rz3 / kDriverFile, sim::MakeDriverFile({})) &&
        WriteBytes(rz3 / kAudioFile, so::MakeRealtekImage(kNewSet.realtek, kAudioImageBytes));
    // Once ok is false, && skips each remaining image.
    for (const CypressFile& f : kCypressFiles) {
        ok = ok && so::MakeCypressImage(rz3 / f.name, f.part, kNewSet.*f.version);
    }
    // Config.ini is written last, and only if every earlier step succeeded.
    return ok && WriteText(folder / "Config.ini", ConfigIni(spec));
}

}  // namespace e2e
