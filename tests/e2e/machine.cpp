#include "tests/e2e/machine.h"

#include <gtest/gtest.h>

#include "gfx/gfx_adapter.h"
#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"
#include "gfx/gfx_lib_nvidia.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sim/adl_library.h"
#include "sim/intel_driver.h"
#include "sim/nvidia_driver.h"
#include "sim/outside/dock_state.h"
#include "sim/outside/outside_programs.h"
#include "tests/gfx/backend_helpers.h"

namespace e2e {

namespace so = sim::outside;

namespace {

// A program that ran to its end in this process.
class Ended : public platform::Process {
  public:
    explicit Ended(int status) : status_(status) {}
    std::optional<int> ExitStatus() override { return status_; }

  private:
    int status_;
};

// Every back end as a new process finds it, and the program's own table of them. What the last
// process left open is closed first (the Intel driver's instance is released).
void FreshBackEnds() {
    SetGfxBackEnds(nullptr);
    g_pGfxLib = nullptr;
    g_GfxLibIntel.Close();
    gfx::intel::ResetIntelBackEnd();
    gfx::amd::ResetAmdBackEnd();
    gfx::nvidia::ResetNvidiaBackEnd();
}

// Runs each outside program to its end, for real or in this process (the updater and the driver
// installer as their stand-ins' functions), and tells when one has ended.
class OutsideLauncher : public testing_support::RunToEndLauncher {
  public:
    OutsideLauncher(bool inProcess, std::function<void()> ended)
        : inProcess_(inProcess), ended_(std::move(ended)) {}

  protected:
    std::unique_ptr<platform::Process> Run(const std::string& line) override {
        auto process = inProcess_ ? RunHere(line) : RunToEndLauncher::Run(line);
        ended_();
        return process;
    }

  private:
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
    std::function<void()> ended_;
};

}  // namespace

const char* VendorName(Vendor vendor) {
    switch (vendor) {
        case Vendor::Amd:
            return "Amd";
        case Vendor::Nvidia:
            return "Nvidia";
        default:
            return "Intel";
    }
}

Machine::Machine(const std::wstring& program)
    : program_(program), exe_(platform::SystemPath(tool_.path()) + L"\\" + program) {
    FreshBackEnds();
}

Machine::~Machine() {
    FreshBackEnds();  // before the drivers go
}

void Machine::Lay(const MachineSpec& spec) {
    spec_ = spec;
    launcher_ = std::make_unique<OutsideLauncher>(
        spec.outsideInProcess, [this] { gpio_ = so::ReadDockGpio(machinePath_); });
    ASSERT_TRUE(MakeMachine(machinePath_, spec.older, spec.flash));
    RestoreTools();
    sim::DockConfig config = OnDockHubChips(spec.older, spec.flash);
    config.port1Powered = [this] {
        if (onPort1Transfer) {
            onPort1Transfer();
        }
        return gpio_.load();
    };
    dock_ = std::make_shared<sim::HubDock>(config);
    Plug();
}

void Machine::Plug() {
    FreshBackEnds();  // before the drivers go
    intel_.reset();
    amd_.reset();
    nvidia_.reset();
    topology_ = std::make_unique<sim::DisplayTopology>();
    switch (spec_.vendor) {
        case Vendor::Intel:
            topology_->AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) UHD Graphics 620");
            topology_->AddDock(0, 0x100, dock_);
            intel_ = std::make_unique<sim::IntelDriver>(*topology_);
            intel_->SetRecording(false);
            intel_->Install();
            break;
        case Vendor::Amd:
            topology_->AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon RX 6600");
            topology_->AddDock(0, 0, dock_);
            amd_ = std::make_unique<sim::AdlLibrary>(*topology_);
            amd_->Install();
            break;
        case Vendor::Nvidia:
            topology_->AddAdapter(L"\\\\.\\DISPLAY1", L"NVIDIA GeForce RTX 3060");
            topology_->AddDock(0, 0x1000, dock_);
            nvidia_ = std::make_unique<sim::NvidiaDriver>(*topology_);
            nvidia_->SetRecording(false);
            nvidia_->Install();
            break;
    }
}

void Machine::Restore() {
    ASSERT_TRUE(PlugDock(machinePath_, spec_.older));
    gpio_ = false;
    // The dock itself is made again in place, its flash as laid out (a new one costs much more).
    const sim::DockConfig laid = OnDockHubChips(spec_.older, spec_.flash);
    dock_->ClearFaults();
    dock_->ClearTrace();
    const std::pair<sim::Unit, const std::vector<uint8_t>*> chips[] = {
        {sim::Unit::Host, &laid.host.image},
        {sim::Unit::Port1, &laid.port1->image},
        {sim::Unit::Port2, &laid.port2->image}};
    for (const auto& [unit, image] : chips) {
        dock_->Chip(unit)->LoadFlash(*image);
        dock_->Chip(unit)->Reboot();  // the Host's re-boot also ends its AUX forwarding
    }
    Plug();
}

void Machine::RestoreTools() {
    // Run in this process, the programs need only be there by name.
    const OutsidePrograms outside =
        spec_.outsideInProcess ? OutsidePrograms{"", "", SIM_RVCLIB}
                               : OutsidePrograms{SIM_UPDATER_EXE, SIM_DPINST_EXE, SIM_RVCLIB};
    ASSERT_TRUE(MakeToolFolder(toolPath_, outside, spec_.config, spec_.flash));
}

void Machine::NewProcess() {
    FreshBackEnds();
    if (!launcher_) {
        return;  // not laid out yet
    }
    if (intel_) {
        intel_->ClearCalls();
    }
    if (amd_) {
        amd_->ClearCalls();
    }
    launcher_->lines.clear();
}

void Machine::Unplug() {
    fs::remove_all(machinePath_ / "usb");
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
    return tool_.Read(name);
}

std::vector<std::string> Machine::StagedLeft() const {
    std::vector<std::string> left;
    for (const char* name :
         {"ccg4_dock_fw_update.exe", "cyusbserial.dll", "RvcLib.dll", "WdfCoinstaller01011.dll",
          "host.bin", "port1.bin", "isp.bin", "audio.bin", "billboard.fw", "billboard_cfg.fw",
          "hx3u.fw", "hx3d.fw", "ccg4_1.fw", "ccg4_2.fw"}) {
        if (tool_.Exists(name)) {
            left.push_back(name);
        }
    }
    return left;
}

std::vector<std::string> Machine::OutsideRuns() const {
    const std::string tool = platform::WideToUtf8(platform::SystemPath(tool_.path()));
    const std::string ids = " -vid 29C1 -pid 0D09";
    std::vector<std::string> runs;
    for (std::string line : launcher_->lines) {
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

std::optional<DockParts> Machine::UpdateFlags() const {
    const std::string log = CurrentVersionLog();
    const auto flag = [&log](const std::string& key) -> std::optional<bool> {
        if (log.find(key + "=1\r\n") != std::string::npos) {
            return true;
        }
        if (log.find(key + "=0\r\n") != std::string::npos) {
            return false;
        }
        return std::nullopt;
    };
    const auto cypress = flag("m_bUpdateRequired_Cypress");
    if (!cypress) {
        return std::nullopt;
    }
    return DockParts{*cypress, flag("m_bUpdateRequired_Quenra_Host").value_or(false),
                     flag("m_bUpdateRequired_Quenra_Port1").value_or(false),
                     flag("m_bUpdateRequired_Quenra_Port2").value_or(false),
                     flag("m_bUpdateRequired_Audio").value_or(false)};
}

DockParts Machine::PartsAt(const VersionSet& set) const {
    const so::CypressState c = so::ReadCypressState(machinePath_);
    const std::string& ccg4 = c.ccg4Active == 1 ? c.ccg4Fw1 : c.ccg4Fw2;
    return {.cypress = c.billboard == set.billboard && c.billboardConfig == set.billboard &&
                       c.hx3Upstream == set.hx3u && c.hx3Downstream == set.hx3d && ccg4 == set.ccg4,
            .host = gfxtest::FlashHolds(*dock_, ISP_PORT_HOST, SorvinImage(set, spec_.flash)),
            .port1 = gfxtest::FlashHolds(*dock_, ISP_PORT_1, KivratImage(set, spec_.flash)),
            .port2 = gfxtest::FlashHolds(*dock_, ISP_PORT_2, SorvinImage(set, spec_.flash)),
            .audio = so::ReadRealtekState(machinePath_).version == set.realtek};
}

int Machine::DriverViolations() const {
    return (intel_ ? intel_->WrongThreadCalls() : 0) + (amd_ ? amd_->Violations() : 0);
}

bool Machine::GpioOn() const {
    return so::ReadDockGpio(machinePath_);
}

}  // namespace e2e
