// The main dialog of dockupdate: the whole user interface of a run. Its start-up detects the dock
// and reads the configuration, which posts the command that starts the version pass; from then on
// its commands and timers drive the update control's steps.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/about_dialog.h"
#include "gui/ro_edit.h"
#include "platform/ui.h"
#include "update/main_window.h"

namespace gui {

inline constexpr int IDM_ABOUTBOX = 0x10;

inline constexpr const wchar_t* kDockName = L"Tavrin USB-C Dock Z9";
inline constexpr const wchar_t* kNoDockText =
    L"The Tavrin USB-C Dock Z9 was not detected\n\nPlease plug the Tavrin USB-C Dock Z9 into a "
    L"USB-C port that support DP Alt mode";
inline constexpr const wchar_t* kDockDetectedText = L"Tavrin USB-C Dock Z9 is detected";
inline constexpr const wchar_t* kExitRefusedText =
    L"Not allowed to exit!\r\nISP is still running!\r\nPlease wait!";
// The refusal while the outside updater runs past its limit and the ISP has ended.
inline constexpr const wchar_t* kExitRefusedUpdaterText =
    L"Not allowed to exit!\r\nThe outside updater is still running!\r\nPlease wait!";
inline constexpr const wchar_t* kAppTitle = L"dockupdate";
inline constexpr const wchar_t* kAboutMenuText = L"&About dockupdate...";
inline constexpr const wchar_t* kLogTitleLine = L"Tavrin USB-C Dock Z9 Firmware Update\r\n";

// Dialog template 101.
platform::ui::DialogSpec MainDialogTemplate();

// The update control's steps that the dialog's commands and timers run (gui/steps.cpp connects
// them). A step left empty does nothing.
struct DialogSteps {
    std::function<void()> runVersionPass;     // command IDC_GET_FW_VERSION
    std::function<void()> recheckDock;        // timer IDT_DOCK_RECHECK
    std::function<void()> runUpdate;          // command IDC_UPDATE; an update runs once
    std::function<void()> pollIspEngine;      // timer IDT_ISP_POLL
    std::function<void()> finishOnceWritten;  // timer IDT_FINISH_WAIT
    // Whether nothing is written any more: the update run's worker has ended and the poll has
    // handled that end, and the outside updater does not run past its limit (true when neither
    // was started). The program does not end before.
    std::function<bool()> runEndHandled;
    // Whether the update run's ISP worker started and its end was not handled yet.
    std::function<bool()> ispRunActive;
};

class ZeltAuxISPToolDlg : public update::MainWindow {
  public:
    explicit ZeltAuxISPToolDlg(platform::ui::Toolkit& toolkit);
    ~ZeltAuxISPToolDlg() override;

    DialogSteps steps;

    // Runs the dialog until its loop ends; the result is not looked at.
    int DoModal();

    // Start-up and the user's ways out.
    bool OnInitDialog();
    void OnCancel();
    void OnSysCommand(int id);

    // The message map.
    void OnCommand(int id);
    void OnTimer(int id);
    void OnBnClickedUpdate();
    void OnBnClickedGetFwVersion();

    // IDC_PROGRESS at pos * 100 / total.
    void SetProgress(int pos, int total) override;
    // Appends at the end of an edit control, without undo.
    void AppendEditText(int id, const std::wstring& text);
    // Lock and unlock the dialog around an ISP run.
    void DisableControls() override;
    void EnableControls() override;

    // The finish of the run, which ends the program; once a run (OnInitDialog begins the run).
    void FinishRun();

    // update::MainWindow
    void SetItemText(int id, const std::wstring& text) override;
    std::wstring ItemText(int id) const override;
    void AppendItemText(int id, const std::wstring& text) override;
    void ShowItem(int id, bool show) override;
    void EnableItem(int id, bool enable) override;
    void SetTextColour(int id, update::Colour colour) override;
    void SetBackgroundColour(int id, update::Colour colour) override;
    void RedrawItem(int id) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring Title() const override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void PostCommand(int id) override;
    void SetTimer(int id, uint32_t periodMs) override;
    void KillTimer(int id) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption,
                    update::BoxIcon icon = update::BoxIcon::None) override;
    void RunLoopFor(uint32_t ms, const std::function<bool()>& done) override;
    void Quit(int exitCode) override;

    platform::ui::Dialog& dialog() { return dialog_; }
    CRoEdit& m_edtGfxAdapter() { return gfxAdapter_; }
    CRoEdit& m_edtGfxStatus() { return gfxStatus_; }
    CRoEdit& m_edtLog() { return log_; }

  private:
    void DoDataExchange();
    bool RunEndHandled() const;
    CRoEdit* EditOf(int id);

    platform::ui::Dialog dialog_;
    std::unique_ptr<CAboutDlg> about_;
    CRoEdit gfxAdapter_;
    CRoEdit gfxStatus_;
    CRoEdit log_;
    bool loopTimeUp_ = false;
};

}  // namespace gui
