// The main dialog as the update control's windowed operations use it. The windowed program
// implements it over its dialog; tests implement it with a recording fake. The console program
// does not use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace update {

// Control IDs of the main dialog, also the command IDs of its buttons.
enum ControlId : int {
    IDC_GFX_ADAPTER = 1001,
    IDC_GFX_STATUS = 1003,
    IDC_PROGRESS = 1021,
    IDC_LOG = 1023,
    IDC_UPDATE = 1031,
    IDC_EXIT = 1032,
    IDC_GET_FW_VERSION = 1033,
    IDC_CURRENT_VERSION = 1071,
    IDC_NEW_VERSION = 1072,
    IDC_DOCK_STATUS = 1074,
    IDC_STATUS = 1075,
    IDC_CURRENT_VERSION_LABEL = 1076,
};

// The dialog's timers.
enum TimerId : int {
    IDT_ISP_POLL = 1,
    IDT_DOCK_RECHECK = 2,
    IDT_FINISH_WAIT = 3,  // the finish of a run waits for a part still being written
};

// A colour as blue, green, red from the high byte down (0x00BBGGRR).
using Colour = uint32_t;

// What a message box shows besides its text, caption and one OK button.
enum class BoxIcon { None, Warning };

class MainWindow {
  public:
    virtual ~MainWindow() = default;

    // Controls by ID.
    virtual void SetItemText(int id, const std::wstring& text) = 0;
    virtual std::wstring ItemText(int id) const = 0;
    virtual void AppendItemText(int id, const std::wstring& text) = 0;  // at the end, no undo
    virtual void ShowItem(int id, bool show) = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual void SetTextColour(int id, Colour colour) = 0;
    virtual void SetBackgroundColour(int id, Colour colour) = 0;
    virtual void RedrawItem(int id) = 0;  // erase, invalidate and update at once

    // The window's title.
    virtual void SetTitle(const std::wstring& title) = 0;
    virtual std::wstring Title() const = 0;

    // The progress bar IDC_PROGRESS.
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // Position pos of total (never 0) as a percentage, integer division.
    virtual void SetProgress(int pos, int total) { SetProgressPos(pos * 100 / total); }

    // The controls locked while the ISP engine runs (the Close item, IDC_GET_FW_VERSION,
    // IDC_EXIT; IDC_LOG white and focused; IDC_PROGRESS shown, 0 to 100), and their unlocking
    // (IDC_UPDATE too; IDC_PROGRESS hidden).
    virtual void DisableControls() = 0;
    virtual void EnableControls() = 0;

    // A command to the dialog, run when its message loop runs (in order of posting).
    virtual void PostCommand(int id) = 0;
    // Arming an armed timer restarts it with the new period.
    virtual void SetTimer(int id, uint32_t periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    // A modal box with one OK button; it runs a loop of its own that serves the dialog's timers.
    virtual void MessageBox(const std::wstring& text, const std::wstring& caption,
                            BoxIcon icon = BoxIcon::None) = 0;
    // Runs the dialog's message loop as a modal box does, for `ms` on the platform clock, and
    // returns early once `done` holds (looked at before each message it serves).
    virtual void RunLoopFor(uint32_t ms, const std::function<bool()>& done) = 0;
    // Ends the dialog's message loop with that exit code.
    virtual void Quit(int exitCode) = 0;
};

}  // namespace update
