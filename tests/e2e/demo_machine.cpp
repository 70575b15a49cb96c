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

// A copy of `from`; with none, a program that only has the name.
bool CopyInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (from.empty()) {
        if (!WriteText(to, "placeholder")) {
            return false;
        }
        fs::permissions(to, fs::perms::owner_exec, fs::perm_options::add, ec);
        return !ec;
    }
    fs::create_directories(to.parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

constexpr uint32_t kSmallFlashBytes = 0x8000;
constexpr uint32_t kSmallContentBytes = 0x800;
constexpr uint32_t kSmallDriverBytes = 0x800;

std::vector<uint8_t> Image(sim::Signature sig, sim::VersionBytes version, Flash flash) {
    sim::ImageSpec spec;
    spec.signature = sig;
    spec.version = version;
    spec.kivrat4953 = sig == sim::Signature::Kvrt;
    spec.bootBlock = spec.kivrat4953;
    if (flash == Flash::Small) {
        spec.size = kSmallFlashBytes;
        spec.contentSize = kSmallContentBytes;
    }
    return sim::MakeFirmwareImage(spec);
}

std::string VersionKeys(const VersionSet& set) {
    return "CCG4=" + set.ccg4 + "\nHX3u=" + set.hx3u + "\nHX3d=" + set.hx3d +
           "\nBillBoard=" + set.billboard + "\nSorvin=" + set.Sorvin() +
           "\nKivratApp=" + set.Kivrat() + "\nRealtek=" + set.realtek + "\n";
}

}  // namespace

std::string VersionSet::Sorvin() const {
    return "1." + std::to_string(sorvinMinor) + ".1.5";
}

std::string VersionSet::Kivrat() const {
    return "1." + std::string(kivratMid < 10 ? "0" : "") + std::to_string(kivratMid);
}

std::vector<uint8_t> SorvinImage(const VersionSet& set, Flash flash) {
    return Image(sim::Signature::Srvn, sim::SorvinVersion(1, set.sorvinMinor, 1, 5), flash);
}

std::vector<uint8_t> KivratImage(const VersionSet& set, Flash flash) {
    return Image(sim::Signature::Kvrt, {1, static_cast<uint8_t>(set.kivratMid), 0}, flash);
}

std::string ConfigIni(const ConfigSpec& spec) {
    std::string files = std::string("Sorvin_File=") + kSorvinFile +
                        "\nKivratApp_File=" + kKivratFile + "\nDriverFilePathHost=" + kDriverFile +
                        "\nDriverFilePathP1=" + kDriverFile + "\nDriverFilePathP2=" + kDriverFile +
                        "\nRealtek_File=" + kAudioFile + "\n";
    for (const CypressFile& f : kCypressFiles) {
        files += std::string(f.key) + "=" + f.name + "\n";
    }
    return "[Firmware Update]\n" + spec.firmwareUpdate + "[RZ3_FILES]\n" + files +
           "[RZ3_NewVersion]\n" + VersionKeys(spec.newSet) + "TotalVersion=" + spec.totalVersion +
           "\nVersionInfo=Z9 Release 2\n[RZ3_Version1]\n" + VersionKeys(kOnDock) +
           "VersionInfo=Z9 Release 1\n[RZ3_Version2]\n" + VersionKeys(kNewSet) +
           "VersionInfo=Z9 Release 2\n[FennixTool]\n" + spec.fennixTool;
}

void PrintTo(const DockParts& parts, std::ostream* os) {
    *os << "{cypress " << parts.cypress << ", host " << parts.host << ", port1 " << parts.port1
        << ", port2 " << parts.port2 << ", audio " << parts.audio << "}";
}

sim::DockConfig OnDockHubChips(const DockParts& older, Flash flash) {
    const auto at = [](bool old) -> const VersionSet& { return old ? kOnDock : kNewSet; };
    sim::DockConfig dock = sim::DockConfig::Default();
    dock.hostAddr = 0x60;
    dock.host.image = SorvinImage(at(older.host), flash);
    dock.port1->image = KivratImage(at(older.port1), flash);
    dock.port2->image = SorvinImage(at(older.port2), flash);
    if (flash == Flash::Small) {
        for (sim::ChipConfig* chip : {&dock.host, &*dock.port1, &*dock.port2}) {
            chip->flashSize = kSmallFlashBytes;
        }
    }
    return dock;
}

bool MakeMachine(const fs::path& machine, const DockParts& older, Flash flash) {
    const sim::HubDock dock(OnDockHubChips(older, flash));  // built so each flash has its real size
    return WriteText(machine / "os" / "version", "10.0") &&
           WriteText(machine / "os" / "wow64", "1") &&
           sim::SaveDockState(dock.State(), so::DockFolder(machine).string()) &&
           PlugDock(machine, older);
}

bool PlugDock(const fs::path& machine, const DockParts& older) {
    const fs::path dev = machine / "usb" / "devices" / "1-1";
    const bool ok = WriteText(dev / "idVendor", "29c1\n") &&
                    WriteText(dev / "idProduct", "0d09\n") &&
                    WriteText(dev / "bcdDevice", "0100\n") &&
                    WriteText(machine / "usb" / "devices" / "1-1:1.0" / "bInterfaceNumber", "00\n");
    const VersionSet& c = older.cypress ? kOnDock : kNewSet;
    so::CypressState cypress;
    cypress.billboard = cypress.billboardConfig = c.billboard;
    cypress.hx3Upstream = c.hx3u;
    cypress.hx3Downstream = c.hx3d;
    cypress.ccg4Fw1 = cypress.ccg4Fw2 = c.ccg4;
    so::RealtekState realtek;
    realtek.version = (older.audio ? kOnDock : kNewSet).realtek;
    return ok && so::WriteCypressState(machine, cypress) &&
           so::WriteRealtekState(machine, realtek) && so::WriteDockGpio(machine, false);
}

bool MakeToolFolder(const fs::path& folder, const OutsidePrograms& outside, const ConfigSpec& spec,
                    Flash flash) {
    const fs::path general = folder / "general";
    const fs::path rz3 = folder / "RZ3";
    bool ok =
        CopyInto(outside.updater, general / "ccg4_dock_fw_update.exe") &&
        CopyInto(outside.rvclib, general / "RvcLib.dll") &&
        WriteText(general / "cyusbserial.dll", "placeholder") &&
        WriteText(general / "WdfCoinstaller01011.dll", "placeholder") &&
        CopyInto(outside.dpinst, folder / "cyusb3" / "drivers" / "win10" / "x64" / "dpinst.exe") &&
        WriteBytes(rz3 / kSorvinFile, SorvinImage(kNewSet, flash)) &&
        WriteBytes(rz3 / kKivratFile, KivratImage(kNewSet, flash)) &&
        WriteBytes(rz3 / kDriverFile,
                   sim::MakeDriverFile(flash == Flash::Small
                                           ? sim::DriverSpec{.programSize = kSmallDriverBytes}
                                           : sim::DriverSpec{})) &&
        WriteBytes(rz3 / kAudioFile, so::MakeRealtekImage(kNewSet.realtek, kAudioImageBytes));
    for (const CypressFile& f : kCypressFiles) {
        ok = ok && so::MakeCypressImage(rz3 / f.name, f.part, kNewSet.*f.version);
    }
    return ok && WriteText(folder / "Config.ini", ConfigIni(spec));
}

}  // namespace e2e
