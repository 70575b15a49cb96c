// The update run against the simulated dock: the hub chips through the test transport (the
// current back end, tracing which thread opens, uses and closes it), the outside programs through
// the recording launcher and the audio library stand-in, and a window whose loops serve the
// dialog's timers on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gfx/gfx_adapter.h"
#include "platform/sync.h"
#include "sim/hub_dock.h"
#include "sim/outside/dock_state.h"
#include "tests/isp/sim_fixture.h"
#include "tests/platform/run_to_end_launcher.h"
#include "tests/update/await_worker.h"
#include "tests/update/loop_window.h"
#include "tests/update/outside_fixture.h"
#include "update/isp_worker.h"
#include "update/update_run.h"
#include "update/version_check.h"

namespace update::testing {

// A door a thread waits at until another opens it.
class Gate {
  public:
    explicit Gate(bool open = true) : open_(open) {}
    void Pass() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Shut() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Until a thread stands at the gate.
    void AwaitArrival() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return waiting_; });
    }

  private:
    platform::Mutex mutex_;
    platform::CondVar cv_;
    bool open_;
    bool waiting_ = false;
};

// The current back end: the test transport to the simulated dock, recording each Init and Close
// with its thread and virtual time. Used by one thread at a time, as the run must use it, so
// it takes no lock: a run that shared it would show under TSan.
class TracedGfx : public isptest::SimTransport {
  public:
    struct Call {
        std::string op;  // "Init" or "Close"
        std::thread::id thread;
        uint64_t atUs;
        bool workerEnded;  // the worker-ended signal when the call came
    };

    TracedGfx(sim::HubDock& dock, platform::VirtualClock& clock)
        : SimTransport(dock), clock_(clock) {}

    GfxResult Init() override {
        Record("Init", initGate);
        return GFX_OK;
    }
    void Close() override { Record("Close", closeGate); }

    std::vector<Call> calls;
    // Where the worker's Init and Close wait (the user-interface thread's calls pass).
    Gate initGate;
    Gate closeGate;

  private:
    void Record(const char* op, Gate& gate) {
        calls.push_back({op, std::this_thread::get_id(), clock_.ElapsedUs(), IspWorkerEnded()});
        if (std::this_thread::get_id() != uiThread_) {
            gate.Pass();
        }
    }
    platform::VirtualClock& clock_;
    std::thread::id uiThread_ = std::this_thread::get_id();
};

using testing_support::AwaitWorkerEnd;
using testing_support::RunToEndLauncher;

class UpdateRunTest : public OutsideTest {
  protected:
    UpdateRunTest() { Arrange(); }
    ~UpdateRunTest() override {
        gfx_->initGate.Open();
        gfx_->closeGate.Open();
        ResetProgramState();  // waits for the worker before the dock and back end go
    }

    // A new run of the program on a fresh dock.
    void StartOver() {
        ResetProgramState();
        g_strLogFileName = L"run.log";
        std::filesystem::remove("run.log");
        clock_->ClearWaits();
        window_.events.clear();
        window_.ticks.clear();
        boxAtUs_.clear();
        Arrange();
    }

    void Arrange() {
        theIsp.SetPrintTimeStamp(0);
        dock_ = std::make_unique<sim::HubDock>(sim::DockConfig::Default());
        gfx_ = std::make_unique<TracedGfx>(*dock_, clock_.clock());
        g_pGfxLib = gfx_.get();
        theIsp.SetGfxLib(gfx_.get());
        m_bHDMI_Connected = true;
        g_config.VersionInfo = L"RZ3 2.0";
        window_.SetItemText(IDC_CURRENT_VERSION, L"RZ3 1.0");
        window_.events.clear();
        window_.onTimer = [this](int id) {
            if (id == IDT_ISP_POLL) {
                PollIspEngine(window_);
            } else if (id == IDT_FINISH_WAIT) {
                FinishOnceWritten(window_);
            }
        };
        // Virtual time stands still while the engine runs: what passes is the engine's own.
        window_.beforeTimePasses = [] { AwaitWorkerEnd(); };
        window_.onBox = [this](const std::wstring&) { boxAtUs_.push_back(clock_->ElapsedUs()); };
        WriteHubFiles();
    }

    // Firmware for the default dock's chips and an ISP driver, at the configured paths.
    void WriteHubFiles() {
        using isptest::SimImage;
        const std::vector<uint8_t> images[3] = {
            SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0),
            SimImage(sim::ChipType::Kivrat4953, {3, 1, 1}, 0x0101),
            SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0, 0x9000, 2),
        };
        const auto driver = isptest::SimDriver();
        for (int i = 0; i < 3; ++i) {
            const std::string fw = "fw" + std::to_string(i) + ".bin";
            Write(fw, std::string(images[i].begin(), images[i].end()));
            g_config.m_strFwPath[i] = platform::Utf8ToWide(fw);
            g_config.m_strDriverPath[i] = L"isp.bin";
        }
        Write("isp.bin", std::string(driver.begin(), driver.end()));
    }

    // The audio library stand-in and a device that takes a 1000-byte image.
    void StageAudio(int writeResult = 0) {
        std::filesystem::copy_file(std::filesystem::path(SIM_RVCLIB_DIR) / "RvcLib.dll",
                                   "RvcLib.dll");
        std::filesystem::create_directories("machine");
        sim::outside::RealtekState state;
        state.writeResult = writeResult;
        ASSERT_TRUE(sim::outside::WriteRealtekState("machine", state));
        const auto image = sim::outside::MakeRealtekImage("3.00", 1000);
        Write("audio.bin", std::string(image.begin(), image.end()));
        g_config.Realtek_File = L"audio.bin";
    }

    static void SetFlags(bool audio, bool host, bool port1, bool port2, bool cypress) {
        m_bUpdateRequired_Audio = audio;
        m_bUpdateRequired_Quenra_Host = host;
        m_bUpdateRequired_Quenra_Port1 = port1;
        m_bUpdateRequired_Quenra_Port2 = port2;
        m_bUpdateRequired_Cypress = cypress;
    }

    // The window's events of one kind ("box", "append 1023", ...), in order.
    std::vector<std::wstring> Events(const std::wstring& prefix) const {
        std::vector<std::wstring> found;
        for (const auto& e : window_.events) {
            if (e.rfind(prefix, 0) == 0) {
                found.push_back(e);
            }
        }
        return found;
    }
    // The user-interface thread's sleeps in ms, in order.
    std::vector<uint64_t> UiSleepsMs() {
        std::vector<uint64_t> ms;
        for (const auto& w : clock_.clock().Sleeps()) {
            if (w.thread == uiThread_) {
                ms.push_back(w.microseconds / 1000);
            }
        }
        return ms;
    }

    testing_support::MachineScope machineScope_{folder_ / "machine"};
    std::unique_ptr<sim::HubDock> dock_;
    std::unique_ptr<TracedGfx> gfx_;
    testing_support::LoopWindow window_{clock_.clock()};
    std::vector<uint64_t> boxAtUs_;
    std::thread::id uiThread_ = std::this_thread::get_id();
};

inline const std::wstring kPowerEnd =
    L"box Tavrin USB-C Z9 Dock|The update is successful.\nDisconnect the AC Adapter and host "
    L"platform from the Dock to complete the update.";
inline const std::wstring kPlainEnd = L"box Tavrin USB-C Z9 Dock|The update was successful.";

}  // namespace update::testing
