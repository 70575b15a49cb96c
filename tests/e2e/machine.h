// The simulated machine that both programs' whole roads run against, in this process: the tools'
// folder as shipped (demo_machine.h) as the executable's and the current folder, the machine folder
// (USB tree, OS values, the dock's Cypress and audio parts), and the dock's hub chips behind a
// DisplayPort display of one vendor's adapter whose simulated driver serves this process, so the
// program's own back-end table finds it. The outside programs run to their end when started.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sim/display_topology.h"
#include "sim/hub_dock.h"
#include "tests/e2e/demo_machine.h"
#include "tests/platform/run_to_end_launcher.h"
#include "tests/platform/temp_folder.h"

namespace sim {
class IntelDriver;
class AdlLibrary;
class NvidiaDriver;
}  // namespace sim

namespace e2e {

// The graphics vendor whose adapter the dock sits behind.
enum class Vendor { Intel, Amd, Nvidia };
inline constexpr Vendor kVendors[] = {Vendor::Intel, Vendor::Amd, Vendor::Nvidia};
const char* VendorName(Vendor vendor);  // "Intel", "Amd", "Nvidia"

struct MachineSpec {
    Vendor vendor = Vendor::Intel;
    DockParts older = kAllParts;  // at kOnDock; the other parts at kNewSet
    ConfigSpec config;
    Flash flash = Flash::Full;
    // The outside programs run as their stand-ins' functions in this process (outside_programs.h)
    // rather than as processes: the same programs, quicker.
    bool outsideInProcess = false;
};

class Machine {
  public:
    // `program`: the executable's file name in the tools' folder.
    explicit Machine(const std::wstring& program);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Lays out both folders and plugs the dock in; once, before the first run (asserts).
    void Lay(const MachineSpec& spec = {});
    // What a new process of a program starts from: no back end chosen, every back end fresh, no
    // driver state. Call while no worker runs.
    void NewProcess();
    // The dock's USB connection goes (detection no longer finds it).
    void Unplug();
    // Runs `then` once the version pass has read the outside updater's report, before the update.
    void AfterThePass(std::function<void()> then);
    // The machine folder and the dock as Lay left them: the dock re-booted with the laid-out
    // flash, no faults, a new driver; the tools' folder stays as it is.
    void Restore();
    // The tools' folder as Lay left it.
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
    // The outside programs' command lines so far, each with the tools' folder written "<tool>"
    // and the updater's device IDs left out ("ccg4_dock_fw_update.exe -dpc 1").
    std::vector<std::string> OutsideRuns() const;
    // The parts that report (Cypress, audio) or hold in flash (hub chips) the set.
    DockParts PartsAt(const VersionSet& set) const;
    bool GpioOn() const;
    // Calls the vendor's driver refused as out of shape or from the wrong thread.
    int DriverViolations() const;

  private:
    // The dock behind the vendor's display on a new topology, its driver serving this process.
    void Plug();

    std::wstring program_;
    testing_support::TempFolder tool_;
    testing_support::TempFolder machine_;
    fs::path toolPath_{tool_.path()};
    fs::path machinePath_{machine_.path()};
    testing_support::CurrentFolderScope here_{tool_.path()};
    testing_support::MachineScope machineScope_{machine_.path()};
    platform::ExecutablePathScope exe_;
    MachineSpec spec_;
    std::unique_ptr<testing_support::RunToEndLauncher> launcher_;
    std::shared_ptr<sim::HubDock> dock_;
    std::unique_ptr<sim::DisplayTopology> topology_;
    std::unique_ptr<sim::IntelDriver> intel_;
    std::unique_ptr<sim::AdlLibrary> amd_;
    std::unique_ptr<sim::NvidiaDriver> nvidia_;
    // The dock's GPIO line as the last outside program left it (Port#1's power), read without
    // a file read on every Port#1 transfer.
    std::atomic<bool> gpio_{false};
};

}  // namespace e2e
