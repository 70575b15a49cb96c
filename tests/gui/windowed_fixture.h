// What the windowed tool's tests share: a folder that is the executable's folder, the current
// folder and the simulated machine at once, a virtual clock, and fresh program-wide state; the
// dialog's own tests add exact times, a recording launcher and recorded engine settings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "tests/platform/recording_launcher.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/usb_tree.h"
#include "tests/update/fakes.h"
#include "update/config_settings.h"
#include "update/dock_detection.h"
#include "update/outside_updater.h"
#include "update/program_state.h"
#include "update/run_log.h"

namespace testing_support {

class WindowedMachine : public ::testing::Test {
  protected:
    WindowedMachine() {
        Reset();
        folder_.Write("os/version", "10.0");
    }
    ~WindowedMachine() override { Reset(); }

    void PlugDock() { AddUsbDevice(folder_, "1-1", "29c1", "0d09", "0100"); }
    // Config.ini with its "Firmware Update" section and what follows it.
    void WriteConfig(const std::string& text) {
        folder_.Write("Config.ini", "[Firmware Update]\n" + text);
    }

    static void SetIspStatus(uint32_t status) { EngineState::SetStatus(status); }

    std::vector<uint64_t> SleepsMs() {
        std::vector<uint64_t> ms;
        for (const auto& w : clock_->Sleeps()) {
            ms.push_back(w.microseconds / 1000);
        }
        return ms;
    }

    TempFolder folder_;
    platform::ExecutablePathScope exe_{platform::SystemPath(folder_.path()) + L"\\dockupdate"};
    CurrentFolderScope here_{folder_.path()};
    MachineScope machine_{folder_.path()};
    platform::VirtualClockScope clock_;

  private:
    struct EngineState : ZeltAuxIsp {
        static void SetStatus(uint32_t status) { m_nIspStatus.store(status); }
    };
    static void Reset() {
        update::ResetProgramState();
        platform::ui::ResetKeepAwake();
    }
};

class WindowedFixture : public WindowedMachine {
  protected:
    WindowedFixture() { clock_->SetCounterStep(0); }

    RecordingLauncher launcher_;
    RecordingIspSettings isp_;
};

}  // namespace testing_support
