// The console tool's whole road in this process: a simulated machine with the dock and the tool's
// folder (demo_machine.h) as the executable's and current folder, the outside programs run for
// real, the hub chips reached through a back end over the simulated dock, the console a grid, and
// time virtual.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/gfx_adapter.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/screen_buffer.h"
#include "sim/hub_dock.h"
#include "tests/e2e/demo_machine.h"
#include "tests/gfx/scripted_back_end.h"
#include "tests/isp/sim_transport.h"
#include "tests/platform/temp_folder.h"

namespace e2e {

// The virtual clock, except that while the ISP worker runs the main thread's pauses let no
// virtual time pass: the time that passes then is the engine's own. Each such pause lets a little
// real time pass instead, for the worker to go on, and is counted.
class EngineTimeClock : public platform::Clock {
  public:
    void Sleep(uint32_t ms) override;
    int64_t Counter() override { return clock.Counter(); }
    int64_t Frequency() override { return clock.Frequency(); }
    platform::LocalTime Now() override { return clock.Now(); }
    void NoteSpin(uint64_t us) override { clock.NoteSpin(us); }
    void PassTime(uint64_t us) override { clock.PassTime(us); }

    platform::VirtualClock clock;
    std::atomic<int> pollPauses{0};
    std::atomic<uint32_t> pollPauseMs{0};

  private:
    std::thread::id main_ = std::this_thread::get_id();
};

// Runs each outside program for real and to its end before the start returns (time stands still
// meanwhile); `afterRun` sees each command line once its program has ended.
class RunToEndLauncher : public platform::Launcher {
  public:
    RunToEndLauncher();
    ~RunToEndLauncher() override;
    bool Start(const std::string& line) override { return StartProcess(line) != nullptr; }
    std::unique_ptr<platform::Process> StartProcess(const std::string& line) override;

    std::function<void(const std::string& line)> afterRun;

  private:
    platform::Launcher* previous_;
};

class ConsoleRoadTest : public ::testing::Test {
  protected:
    ConsoleRoadTest();
    ~ConsoleRoadTest() override;

    // The machine and the tool's folder, with Config.ini from `spec`.
    void Lay(const ConfigSpec& spec = {});
    // The program's run, with the hub chips' dock built from the machine's state; its exit code.
    int Run();

    // Everything written to the console, in order.
    std::string Transcript() const;
    std::string RunLog() const { return tool_.Read("Tavrin_USB-C_Dock_Z9.log"); }
    // Copies that staging put into the current folder and that are still there.
    std::vector<std::string> StagedLeft() const;
    // Whether the dock's Cypress and audio parts report the set's versions.
    bool OutsidePartsAt(const VersionSet& set) const;
    bool GpioOn() const;
    // Whether the chip's flash begins with the image.
    bool FlashHolds(sim::Unit unit, const std::vector<uint8_t>& image) const;

    testing_support::TempFolder tool_;
    testing_support::TempFolder machine_;
    testing_support::CurrentFolderScope here_{tool_.path()};
    testing_support::MachineScope machineScope_{machine_.path()};
    platform::ExecutablePathScope exe_{platform::SystemPath(tool_.path()) +
                                       L"\\dockupdate-console"};
    EngineTimeClock clock_;
    platform::ClockScope clockScope_{clock_};
    RunToEndLauncher launcher_;
    platform::GridConsole grid_{80, 400};
    // The graphics back end that finds the dock's port; set up before Run by the test.
    gfxtest::BackEndScript backEnd_;
    // What the test does to the dock before the run (faults).
    std::function<void(sim::HubDock&)> onDock_;
    std::unique_ptr<sim::HubDock> dock_;
    std::unique_ptr<gfxtest::ScriptedBackEnd<isptest::SimTransport>> gfx_;
};

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace e2e
