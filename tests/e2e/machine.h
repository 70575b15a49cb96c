// The simulated machine that both programs' whole roads run against, in this process: a machine
// made as `./dev machine` makes one (sim/machine.h: the USB tree, the OS values, the dock at the
// older release, the tool's folder with the new one), whose tool folder is the executable's and
// the current folder; its dock's hub chips behind the DisplayPort display of one vendor's adapter,
// whose simulated driver serves this process (the program's own back-end table finds it). The
// outside programs run to their end when started.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sim/display_topology.h"
#include "sim/hub_dock.h"
#include "sim/machine.h"
#include "tests/platform/run_to_end_launcher.h"
#include "tests/platform/temp_folder.h"

namespace sim {
class IntelDriver;
class AdlLibrary;
class NvidiaDriver;
}  // namespace sim

namespace e2e {

namespace fs = std::filesystem;

// The graphics vendor whose adapter the dock sits behind.
enum class Vendor { Intel, Amd, Nvidia };
inline constexpr Vendor kVendors[] = {Vendor::Intel, Vendor::Amd, Vendor::Nvidia};
const char* VendorName(Vendor vendor);  // "Intel", "Amd", "Nvidia"

// The dock's parts: which of them run the older release, or hold the new one.
struct DockParts {
    bool cypress = true;  // Billboard, HX3 upstream and downstream, CCG4
    bool host = true;
    bool port1 = true;
    bool port2 = true;
    bool audio = true;
    bool operator==(const DockParts&) const = default;
};
inline constexpr DockParts kAllParts{};
inline constexpr DockParts kNoParts{false, false, false, false, false};
void PrintTo(const DockParts& parts, std::ostream* os);

// The release the dock runs where a part is out of date, and the one the tool's files bring.
const sim::ReleaseSet& OnDock();
const sim::ReleaseSet& NewSet();

struct MachineSpec {
    Vendor vendor = Vendor::Intel;
    DockParts older = kAllParts;    // at the dock's release; the other parts at the new one
    std::vector<sim::Unit> silent;  // hub chips that answer nothing
    bool showVersion = false;       // Config.ini's "FennixTool" switches
    bool autoLaunch = false;
    bool smallFlash = false;  // small hub chip flash and files (many programming runs)
    // The outside programs run as their stand-ins' functions in this process (outside_programs.h)
    // rather than as processes: the same programs, quicker.
    bool outsideInProcess = false;
    // The vendor's driver is missing: every back end fails as on a PC without it.
    bool noDriver = false;
    // An update run of the outside updater takes this long on the platform clock before it
    // writes the parts and ends (0: it ends at once, as every other run; kRunsForeverMs: never).
    uint64_t updaterRunMs = 0;
};
inline constexpr uint64_t kRunsForeverMs = UINT64_MAX;

class Machine {
  public:
    // `program`: the executable's file name in the tool's folder.
    explicit Machine(const std::wstring& program);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Makes the machine and plugs the dock in; once, before the first run (asserts).
    void Lay(const MachineSpec& spec = {});
    // A key of Config.ini, set and read.
    void SetConfig(const std::string& section, const std::string& key, const std::string& value);
    std::string Config(const std::string& section, const std::string& key) const;
    // What a new process of a program starts from: no back end chosen, every back end fresh, no
    // driver state. Call while no worker runs.
    void NewProcess();
    // The dock's USB connection goes (detection no longer finds it).
    void Unplug();
    // Runs `then` once the version pass has read the outside updater's report, before the update.
    void AfterThePass(std::function<void()> then);
    // The machine and the dock as Lay left them: the dock re-booted with the laid-out flash, no
    // faults, a new driver; the tool's folder stays as it is.
    void Restore();
    // The tool's folder as Lay left it.
    void RestoreTools();

    sim::HubDock& Dock() { return *dock_; }
    const sim::HubDock& Dock() const { return *dock_; }
    const MachineSpec& Spec() const { return spec_; }
    const fs::path& ToolFolder() const { return toolPath_; }
    const fs::path& MachineFolder() const { return machinePath_; }
    testing_support::RunToEndLauncher& Launcher() { return *launcher_; }
    // Runs on each transfer that reaches Port#1, on the thread that makes it.
    std::function<void()> onPort1Transfer;

    std::string ReadToolFile(const std::string& name) const;
    std::string RunLog() const { return ReadToolFile("Tavrin_USB-C_Dock_Z9.log"); }
    std::string CurrentVersionLog() const { return ReadToolFile("CurrentVersion.log"); }
    // CurrentVersion.log's update flags; none when it holds none.
    std::optional<DockParts> UpdateFlags() const;
    // The copies that staging put into the current folder and that are still there.
    std::vector<std::string> StagedLeft() const;
    // The outside programs' command lines so far, each with the tool's folder written "<tool>"
    // and the updater's device IDs left out ("ccg4_dock_fw_update.exe -dpc 1").
    std::vector<std::string> OutsideRuns() const;
    // The parts that hold the new release: the Cypress and audio parts report it, each hub chip's
    // flash holds the tool's firmware file (a Kivrat's application part of it).
    DockParts Updated() const;
    bool GpioOn() const;
    // Calls the vendor's driver refused as out of shape or from the wrong thread.
    int DriverViolations() const;

  private:
    // The machine's displays on a new topology, the dock behind one, the vendor's driver over
    // them serving this process.
    void Plug();

    std::wstring program_;
    testing_support::TempFolder machine_;
    fs::path machinePath_{machine_.path()};
    fs::path toolPath_{machinePath_ / sim::kProgramFolder};
    fs::path laidPath_{machinePath_ / "laid"};  // the dock's state and tool's folder as laid out
    testing_support::MachineScope machineScope_{machine_.path()};
    // From Lay on, when the tool's folder is there.
    std::optional<testing_support::CurrentFolderScope> here_;
    std::optional<platform::ExecutablePathScope> exe_;
    MachineSpec spec_;
    std::unique_ptr<testing_support::RunToEndLauncher> launcher_;
    sim::DockConfig laid_;
    std::shared_ptr<sim::HubDock> dock_;
    std::vector<sim::Adapter> adapters_;          // the machine's displays, the dock behind one
    std::vector<uint8_t> newSorvin_, newKivrat_;  // what updated hub chips hold
    std::unique_ptr<sim::DisplayTopology> topology_;
    std::unique_ptr<sim::IntelDriver> intel_;
    std::unique_ptr<sim::AdlLibrary> amd_;
    std::unique_ptr<sim::NvidiaDriver> nvidia_;
    // The dock's GPIO line as the last outside program left it (Port#1's power), read without
    // a file read on every Port#1 transfer.
    std::atomic<bool> gpio_{false};
};

}  // namespace e2e
