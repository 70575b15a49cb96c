/*
 * Lays out the simulated machine for the end-to-end tests, runs the outside programs for it, and
 * reads back what a run left. Lay builds the machine and tool folders, keeps a copy of the dock
 * and tool folders under laidPath_ for Restore and RestoreTools, builds one HubDock from the laid
 * dock state, and shares it with every display behind the dock. Plug then installs the chosen
 * vendor's driver over a fresh topology. The launcher's ended callback re-reads the dock's GPIO
 * into gpio_ after every outside program run, and the dock's Port#1 power query returns that
 * value. Updated, UpdateFlags, StagedLeft, OutsideRuns, GpioOn and DriverViolations read the
 * outcome afterwards.
 */
#include "tests/e2e/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "gfx/gfx_adapter.h"
#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"
#include "gfx/gfx_lib_nvidia.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "sim/adl_library.h"
#include "sim/chip_types.h"
#include "sim/dock_state.h"
#include "sim/intel_driver.h"
#include "sim/nvidia_driver.h"
#include "sim/outside/dock_state.h"
#include "sim/outside/outside_programs.h"
#include "tests/gfx/backend_helpers.h"

namespace e2e {

namespace so = sim::outside;

namespace {

// Where the driver installer stands in the tool's folder.
constexpr const char* kDriverInstaller = "cyusb3/drivers/win10/x64/dpinst.exe";

// A program that ran to its end in this process.
class Ended : public platform::Process {
  public:
    explicit Ended(int status) : status_(status) {}
    std::optional<int> ExitStatus() override { return status_; }

  private:
    int status_;
};

// Runs each outside program to its end, for real or in this process (the updater and the driver
// installer as their stand-ins' functions), and tells when one has ended. An update run of the
// updater can be made to take its time: it runs once that much time has passed on the platform
// clock, and is running until then.
class OutsideLauncher : public testing_support::RunToEndLauncher {
  public:
    OutsideLauncher(bool inProcess, uint64_t updateRunMs, std::function<void()> ended)
        : inProcess_(inProcess), updateRunMs_(updateRunMs), ended_(std::move(ended)) {}

  protected:
    std::unique_ptr<platform::Process> Run(const std::string& line) override {
        // Only a line carrying " -bf " counts as an update run and is delayed; every other line,
        // and every line when updateRunMs_ is 0, runs at once.
        if (updateRunMs_ != 0 && line.find(" -bf ") != std::string::npos) {
            // With updateRunMs_ 3000 at 1,000,000 µs, the run ends at 4,000,000 µs on the platform
            // counter; kRunsForeverMs gives UINT64_MAX instead.
            const uint64_t endsAtUs =
                updateRunMs_ == kRunsForeverMs ? UINT64_MAX : NowUs() + updateRunMs_ * 1000;
            return std::make_unique<Later>(*this, line, endsAtUs);
        }
        return RunNow(line);
    }

  private:
    // An update run still under way until its time has come; then it runs to its end.
    class Later : public platform::Process {
      public:
        Later(OutsideLauncher& launcher, std::string line, uint64_t endsAtUs)
            : launcher_(launcher), line_(std::move(line)), endsAtUs_(endsAtUs) {}
        std::optional<int> ExitStatus() override {
            // The program is run once, on the first poll at or after its end time, and the stored
            // status is returned from then on; a launch that gives no process ends with -1.
            if (!ended_ && NowUs() >= endsAtUs_) {
                auto process = launcher_.RunNow(line_);
                ended_ = process ? process->ExitStatus() : std::optional<int>(-1);
            }
            return ended_;
        }

      private:
        OutsideLauncher& launcher_;
        std::string line_;
        uint64_t endsAtUs_;
        std::optional<int> ended_;
    };

    static uint64_t NowUs() {
        const auto ticks = static_cast<uint64_t>(platform::QueryCounter());
        const auto frequency = static_cast<uint64_t>(platform::CounterFrequency());
        // Whole seconds and the remainder are scaled apart so that ticks are never multiplied by a
        // million; 2,500,000 ticks at 1,000,000 per second give 2,000,000 + 500,000 = 2,500,000
        // µs.
        return ticks / frequency * 1'000'000 + ticks % frequency * 1'000'000 / frequency;
    }

    std::unique_ptr<platform::Process> RunNow(const std::string& line) {
        // ended_ runs even when nothing started, so gpio_ is refreshed after every attempt.
        auto process = inProcess_ ? RunHere(line) : RunToEndLauncher::Run(line);
        ended_();
        return process;
    }

    std::unique_ptr<platform::Process> RunHere(const std::string& line) {
        const std::vector<std::string> words = platform::SplitCommandLine(line);
        const fs::path program = words.empty() ? "" : platform::FindProgram(words[0]);
        if (program.empty()) {
            return nullptr;  // not there: not started
        }
        const std::vector<std::string> args(words.begin() + 1, words.end());
        const std::string folder = program.parent_path().string();
        if (program.filename() == "ccg4_dock_fw_update.exe") {
            return std::make_unique<Ended>(so::RunCcg4Updater(args, folder));
        }
        if (program.filename() == "dpinst.exe") {
            return std::make_unique<Ended>(so::RunDpinst(args, folder));
        }
        return RunToEndLauncher::Run(line);
    }

    bool inProcess_;
    uint64_t updateRunMs_;
    std::function<void()> ended_;
};

// Every back end as a new process finds it, and the program's own table of them. What the last
// process left open is closed first (the Intel driver's instance is released).
void FreshBackEnds() {
    // The program's table and pointer are cleared before the Intel library is closed and each
    // vendor's back end is reset.
    SetGfxBackEnds(nullptr);
    g_pGfxLib = nullptr;
    g_GfxLibIntel.Close();
    gfx::intel::ResetIntelBackEnd();
    gfx::amd::ResetAmdBackEnd();
    gfx::nvidia::ResetNvidiaBackEnd();
}

// Run in this process, a program need only be there by name.
bool PutNameOnly(const fs::path& program) {
    std::error_code ec;
    // A missing file is not an error here; ec is reused by the permissions call, whose result is
    // what decides the return.
    fs::remove(program, ec);
    std::ofstream(program) << "placeholder\n";
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add, ec);
    return !ec && fs::exists(program);
}

std::vector<uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file gives an empty vector.
    std::vector<uint8_t> bytes(fs::exists(file) ? fs::file_size(file) : 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void CopyOver(const fs::path& from, const fs::path& to) {
    // Files are overwritten but never deleted, so a file added to the destination since the copy
    // stays.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace

const char* VendorName(Vendor vendor) {
    switch (vendor) {
        case Vendor::Amd:
            return "Amd";
        case Vendor::Nvidia:
            return "Nvidia";
        // Any other vendor value is named Intel.
        default:
            return "Intel";
    }
}

void PrintTo(const DockParts& parts, std::ostream* os) {
    *os << "{cypress " << parts.cypress << ", host " << parts.host << ", port1 " << parts.port1
        << ", port2 " << parts.port2 << ", audio " << parts.audio << "}";
}

const sim::ReleaseSet& OnDock() {
    // Entry 1 of the machine's releases is what the dock runs, and entry 2 (NewSet) is what the
    // tool brings.
    return sim::MachineReleases()[1].set;
}

const sim::ReleaseSet& NewSet() {
    return sim::MachineReleases()[2].set;
}

Machine::Machine(const std::wstring& program) : program_(program) {
    FreshBackEnds();
}

Machine::~Machine() {
    // The driver members are destroyed only after this body, so the back ends let go of them
    // first.
    FreshBackEnds();  // before the drivers go
}

void Machine::Lay(const MachineSpec& spec) {
    spec_ = spec;
    sim::MachineSpec made;
    made.vendor = spec.vendor == Vendor::Amd      ? "amd"
                  : spec.vendor == Vendor::Nvidia ? "nvidia"
                                                  : "intel";
    made.outsideFolder = SIM_OUTSIDE_DIR;
    made.driverInstalled = false;  // its driver serves this process
    made.silent = spec.silent;
    made.showVersion = spec.showVersion;
    made.autoLaunch = spec.autoLaunch;
    made.smallFlash = spec.smallFlash;
    // Each part flagged older in the spec is listed as outdated, in the order Host, Port#1,
    // Port#2, Cypress, audio.
    made.outdated.clear();
    const std::pair<bool, sim::Part> parts[] = {{spec.older.host, sim::Part::Host},
                                                {spec.older.port1, sim::Part::Port1},
                                                {spec.older.port2, sim::Part::Port2},
                                                {spec.older.cypress, sim::Part::Cypress},
                                                {spec.older.audio, sim::Part::Audio}};
    for (const auto& [older, part] : parts) {
        if (older) {
            made.outdated.push_back(part);
        }
    }
    std::string error;
    // A failed assertion returns from Lay at once, leaving the later steps undone.
    ASSERT_TRUE(sim::MakeMachine(machinePath_.string(), made, &error)) << error;
    if (spec.outsideInProcess) {
        // In process, only the file's name has to be found, so the shipped programs are replaced
        // by placeholders; the laid copy below takes them in, so RestoreTools keeps them.
        ASSERT_TRUE(PutNameOnly(toolPath_ / "general/ccg4_dock_fw_update.exe"));
        ASSERT_TRUE(PutNameOnly(toolPath_ / kDriverInstaller));
    }
    fs::create_directories(laidPath_);
    CopyOver(so::DockFolder(machinePath_), laidPath_ / "dock");
    CopyOver(toolPath_, laidPath_ / sim::kProgramFolder);
    // What an updated chip holds: the tool's file; of a Kivrat's, the application, as its update
    // may keep the boot-code block at the image's end.
    newSorvin_ = ReadAll(toolPath_ / "RZ3" / sim::kSorvinFile);
    newKivrat_ = ReadAll(toolPath_ / "RZ3" / sim::kKivratFile);
    const uint32_t boot = sim::TypeInfo(sim::ChipType::Kivrat4953).bootBlockSize;
    // For a 70,000-byte file and a boot block of B bytes, the first 70,000 - B bytes are kept; a
    // file no larger than the boot block leaves nothing, and Updated then never counts Port#1 as
    // updated.
    newKivrat_.resize(newKivrat_.size() > boot ? newKivrat_.size() - boot : 0);
    here_.emplace(toolPath_.string());
    exe_.emplace(platform::SystemPath(toolPath_.string()) + L"\\" + program_);

    launcher_ = std::make_unique<OutsideLauncher>(spec.outsideInProcess, spec.updaterRunMs, [this] {
        gpio_ = so::ReadDockGpio(machinePath_);
    });
    const auto laid = sim::LoadDockState(so::DockFolder(machinePath_).string());
    ASSERT_TRUE(laid.has_value());
    laid_ = *laid;
    // The optional hook runs on each Port#1 power query, before the last GPIO state read is
    // returned.
    laid_.port1Powered = [this] {
        if (onPort1Transfer) {
            onPort1Transfer();
        }
        return gpio_.load();
    };
    // laid_ stays as laid out, so Restore can reload each chip's flash from it.
    dock_ = std::make_shared<sim::HubDock>(laid_);
    const auto topology = sim::LoadTopology(machinePath_.string());
    ASSERT_TRUE(topology);
    adapters_ = topology->Adapters();
    for (sim::Adapter& adapter : adapters_) {
        for (sim::Display& display : adapter.displays) {
            if (display.behind == sim::Behind::Dock) {
                display.dock = dock_;
            }
        }
    }
    Plug();
}

void Machine::Plug() {
    // The drivers are dropped only after the back ends let go of them, and the topology is rebuilt
    // from adapters_; with noDriver set, no driver is installed.
    FreshBackEnds();  // before the drivers go
    intel_.reset();
    amd_.reset();
    nvidia_.reset();
    topology_ = std::make_unique<sim::DisplayTopology>(adapters_);
    if (spec_.noDriver) {
        return;
    }
    switch (spec_.vendor) {
        case Vendor::Intel:
            intel_ = std::make_unique<sim::IntelDriver>(*topology_);
            intel_->SetRecording(false);
            intel_->Install();
            break;
        case Vendor::Amd:
            amd_ = std::make_unique<sim::AdlLibrary>(*topology_);
            amd_->Install();
            break;
        case Vendor::Nvidia:
            nvidia_ = std::make_unique<sim::NvidiaDriver>(*topology_);
            nvidia_->SetRecording(false);
            nvidia_->Install();
            break;
    }
}

void Machine::SetConfig(const std::string& section, const std::string& key,
                        const std::string& value) {
    ASSERT_TRUE(platform::ProfileWriteString(
        platform::SystemPath((toolPath_ / "Config.ini").string()), platform::Utf8ToWide(section),
        platform::Utf8ToWide(key), platform::Utf8ToWide(value)));
}

std::string Machine::Config(const std::string& section, const std::string& key) const {
    std::wstring value;
    // A missing key reads as an empty string; a value is read into a 512-character buffer.
    platform::ProfileReadString(platform::SystemPath((toolPath_ / "Config.ini").string()),
                                platform::Utf8ToWide(section), platform::Utf8ToWide(key), L"",
                                value, 512);
    return platform::WideToUtf8(value);
}

void Machine::Restore() {
    // The dock's files are restored and the dock is plugged in again before the chips are reset,
    // and Plug comes last so the new driver sees the restored dock.
    CopyOver(laidPath_ / "dock", so::DockFolder(machinePath_));
    ASSERT_TRUE(sim::PlugDock(machinePath_.string(), true));
    gpio_ = false;
    // The dock itself is made again in place, its flash as laid out (a new one costs much more).
    dock_->ClearFaults();
    dock_->ClearTrace();
    const std::pair<sim::Unit, const std::vector<uint8_t>*> chips[] = {
        {sim::Unit::Host, &laid_.host.image},
        {sim::Unit::Port1, &laid_.port1->image},
        {sim::Unit::Port2, &laid_.port2->image}};
    for (const auto& [unit, image] : chips) {
        dock_->Chip(unit)->LoadFlash(*image);
        dock_->Chip(unit)->Reboot();  // the Host's re-boot also ends its AUX forwarding
    }
    Plug();
}

void Machine::RestoreTools() {
    CopyOver(laidPath_ / sim::kProgramFolder, toolPath_);
}

void Machine::NewProcess() {
    FreshBackEnds();
    // The recorded launch lines and AMD calls are cleared, so what is read afterwards belongs to
    // the next process alone.
    if (launcher_) {
        launcher_->lines.clear();
    }
    if (amd_) {
        amd_->ClearCalls();
    }
}

void Machine::Unplug() {
    ASSERT_TRUE(sim::PlugDock(machinePath_.string(), false));
}

void Machine::AfterThePass(std::function<void()> then) {
    // The pass starts the report twice: with the GPIO switch, and for itself.
    launcher_->afterRun = [then = std::move(then),
                           reports = std::make_shared<int>(0)](const std::string& line) {
        if (line.ends_with(" -v") && ++*reports == 2) {
            then();
        }
    };
}

std::string Machine::ReadToolFile(const std::string& name) const {
    std::ifstream in(toolPath_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<DockParts> Machine::UpdateFlags() const {
    const std::string log = CurrentVersionLog();
    const auto flag = [&log](const std::string& key) -> std::optional<bool> {
        // A flag counts only as a whole line ending in CRLF, so "=10" or a bare "=1" does not
        // match.
        if (log.find(key + "=1\r\n") != std::string::npos) {
            return true;
        }
        if (log.find(key + "=0\r\n") != std::string::npos) {
            return false;
        }
        return std::nullopt;
    };
    const auto cypress = flag("m_bUpdateRequired_Cypress");
    // Without the Cypress flag line, the version pass is taken as not having run; any other
    // missing flag counts as false.
    if (!cypress) {
        return std::nullopt;
    }
    return DockParts{*cypress, flag("m_bUpdateRequired_Quenra_Host").value_or(false),
                     flag("m_bUpdateRequired_Quenra_Port1").value_or(false),
                     flag("m_bUpdateRequired_Quenra_Port2").value_or(false),
                     flag("m_bUpdateRequired_Audio").value_or(false)};
}

std::vector<std::string> Machine::StagedLeft() const {
    std::vector<std::string> left;
    for (const char* shipped : {"general", "RZ3"}) {
        for (const auto& entry :
             fs::directory_iterator(laidPath_ / sim::kProgramFolder / shipped)) {
            const fs::path name = entry.path().filename();
            if (fs::exists(toolPath_ / name)) {
                left.push_back(name.string());
            }
        }
    }
    return left;
}

std::vector<std::string> Machine::OutsideRuns() const {
    const std::string tool = platform::WideToUtf8(platform::SystemPath(toolPath_.string()));
    const std::string ids = " -vid 29C1 -pid 0D09";
    std::vector<std::string> runs;
    for (std::string line : launcher_->lines) {
        // Every occurrence of the tool's path becomes "<tool>", while only the first occurrence of
        // the dock's ids is removed.
        for (size_t at; (at = line.find(tool)) != std::string::npos;) {
            line.replace(at, tool.size(), "<tool>");
        }
        if (const size_t at = line.find(ids); at != std::string::npos) {
            line.erase(at, ids.size());
        }
        runs.push_back(line);
    }
    return runs;
}

DockParts Machine::Updated() const {
    const so::CypressState c = so::ReadCypressState(machinePath_);
    const sim::ReleaseSet& set = NewSet();
    // The CCG4 version is taken from the active slot: 1 means Fw1, and any other value means Fw2.
    const std::string& ccg4 = c.ccg4Active == 1 ? c.ccg4Fw1 : c.ccg4Fw2;
    const auto holds = [this](IspPort port, const gfxtest::Bytes& image) {
        // An empty image never counts as held.
        return !image.empty() && gfxtest::FlashHolds(*dock_, port, image);
    };
    // The Cypress parts count as updated only when the billboard, its config, both HX3 sides and
    // the active CCG4 all match the new set; the Host and Port#2 are compared with the Sorvin
    // file, and Port#1 with the Kivrat application.
    return {.cypress = c.billboard == set.billboard && c.billboardConfig == set.billboard &&
                       c.hx3Upstream == set.hx3u && c.hx3Downstream == set.hx3d && ccg4 == set.ccg4,
            .host = holds(ISP_PORT_HOST, newSorvin_),
            .port1 = holds(ISP_PORT_1, newKivrat_),
            .port2 = holds(ISP_PORT_2, newSorvin_),
            .audio = so::ReadRealtekState(machinePath_).version == set.realtek};
}

bool Machine::GpioOn() const {
    return so::ReadDockGpio(machinePath_);
}

int Machine::DriverViolations() const {
    // The sum of the Intel driver's wrong-thread calls and the AMD library's violations; the
    // Nvidia driver adds nothing.
    return (intel_ ? intel_->WrongThreadCalls() : 0) + (amd_ ? amd_->Violations() : 0);
}

}  // namespace e2e
