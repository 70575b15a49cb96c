// The windowed tool's whole road in this process against the simulated machine (machine.h), on the
// virtual clock: the dialog with the update control's steps connected, on the headless toolkit
// with a scripted user (or on a toolkit the test brings). While the ISP worker runs, the user-
// interface thread holds virtual time still until the worker has ended, so what passes meanwhile
// is the engine's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_dialog.h"
#include "gui/steps.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "tests/e2e/machine.h"
#include "tests/update/await_worker.h"
#include "update/program_state.h"

namespace e2e {

// dockupdate on the machine; each NewRun and Run is one process of it.
class WindowedProgram {
  public:
    WindowedProgram() {
        clock->SetCounterStep(10);  // the engine's short waits spin on the counter
        Reset();
    }
    ~WindowedProgram() { Reset(); }  // waits for a worker before the dock and its driver go
    WindowedProgram(const WindowedProgram&) = delete;
    WindowedProgram& operator=(const WindowedProgram&) = delete;

    // A new process on the headless toolkit: its dialog, not yet run.
    void NewRun() {
        dlg_.reset();
        toolkit_ = std::make_unique<platform::ui::HeadlessToolkit>();
        toolkit_->beforeTimePasses = [] { testing_support::AwaitWorkerEnd(); };
        dlg_ = std::make_unique<gui::ZeltAuxISPToolDlg>(*toolkit_);
        Reset();
        machine.NewProcess();
        updateAtUs = 0;
        versionsBeforeUpdate = SIZE_MAX;
    }
    // Runs the dialog made by the last NewRun (one is made when none was) until its loop ends.
    void Run() {
        if (!dlg_) {
            NewRun();
        }
        gui::ConnectSteps(*dlg_);
        const auto runUpdate = dlg_->steps.runUpdate;
        dlg_->steps.runUpdate = [this, runUpdate] {
            updateAtUs = clock->ElapsedUs();
            versionsBeforeUpdate = toolkit_->TextHistory(update::IDC_CURRENT_VERSION).size();
            if (atUpdateStart) {
                atUpdateStart();
            }
            runUpdate();
        };
        dlg_->DoModal();
    }

    platform::ui::HeadlessToolkit& toolkit() { return *toolkit_; }
    gui::ZeltAuxISPToolDlg& dlg() { return *dlg_; }
    std::wstring Text(int id) { return dlg_->dialog().Text(id); }
    const platform::ui::ControlState& State(int id) { return dlg_->dialog().State(id); }
    // The boxes shown, "caption|text", in order.
    std::vector<std::wstring> Boxes() const { return toolkit_->BoxTexts(); }

    platform::VirtualClockScope clock;
    Machine machine{L"dockupdate"};
    // Runs as the Update command starts, before its steps (the virtual time is noted first).
    std::function<void()> atUpdateStart;
    uint64_t updateAtUs = 0;
    // The texts IDC_CURRENT_VERSION took from the Update command on.
    std::vector<std::wstring> VersionsSinceUpdate() {
        const auto& all = toolkit_->TextHistory(update::IDC_CURRENT_VERSION);
        return {
            all.begin() + static_cast<std::ptrdiff_t>(std::min(versionsBeforeUpdate, all.size())),
            all.end()};
    }
    std::size_t versionsBeforeUpdate = SIZE_MAX;  // none: no update ran

  private:
    static void Reset() {
        update::ResetProgramState();
        platform::ui::ResetKeepAwake();
    }

    std::unique_ptr<platform::ui::HeadlessToolkit> toolkit_;
    std::unique_ptr<gui::ZeltAuxISPToolDlg> dlg_;
};

}  // namespace e2e
