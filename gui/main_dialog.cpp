/*
 * Binds the toolkit's dialog to the update control. The constructor routes commands, timers and
 * system-menu commands to handlers, and those handlers only call the DialogSteps callbacks, any of
 * which may be empty. OnInitDialog begins the run, detects the dock, reads the configuration and
 * starts the run log. From then on, the steps drive the dialog through the update::MainWindow
 * overrides, which forward to the dialog or to the three read-only edit controls. The dialog is
 * left only through OnCancel or FinishRun, and DoModal installs a quit gate that holds the program
 * until the run's end is handled.
 */
#include "gui/main_dialog.h"

#include "gui/about_dialog.h"
#include "gui/images.h"
#include "isp/zelt_aux_isp.h"
#include "platform/files.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/dock_detection.h"
#include "update/driver_install.h"
#include "update/finish_run.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace gui {

namespace {

constexpr int kLoopTimer = 0x7F01;  // RunLoopFor's end, beside the dialog's own timers

}  // namespace

using namespace update;
using platform::ui::BoxIcon;

platform::ui::DialogSpec MainDialogTemplate() {
    using namespace platform::ui;
    using enum ControlKind;
    // kField is shared by the four read-only fields; kHiddenButton is shared by the three buttons,
    // which all start hidden, and Update also starts disabled.
    constexpr uint32_t kField = kReadOnly | kAutoHScroll | kBorder | kTabStop;
    constexpr uint32_t kHiddenButton = kHidden | kTabStop;
    // The progress bar and the log both start hidden, and they overlap at the same vertical
    // position below the version fields.
    return {L"Tavrin DOCK Firmware Update Tool",
            L"MS Shell Dlg",
            8,
            325,
            250,
            {
                {IDC_STATIC, Bitmap, L"", {0, 0, 325, 49}, 0, BannerPng()},
                {IDC_DOCK_STATUS, Label, L"", {26, 84, 237, 8}},
                {IDC_CURRENT_VERSION_LABEL, Label, L"Current Version:", {58, 115, 54, 8}},
                {IDC_STATIC, Label, L"New Version:", {58, 134, 56, 8}, kRight},
                {IDC_CURRENT_VERSION, Edit, L"", {123, 111, 101, 14}, kField},
                {IDC_NEW_VERSION, Edit, L"", {123, 132, 101, 14}, kField},
                {IDC_STATUS, Label, L"", {21, 181, 281, 8}, kTransparent},
                {IDC_PROGRESS, Progress, L"", {18, 164, 288, 15}, kBorder | kHidden | kTabStop},
                {IDC_UPDATE,
                 Button,
                 L"Update",
                 {176, 222, 60, 20},
                 kDefault | kHiddenButton | kDisabled},
                {IDC_GET_FW_VERSION, Button, L"Get FW Version", {15, 222, 60, 20}, kHiddenButton},
                {IDC_EXIT, Button, L"Cancel", {257, 222, 60, 20}, kDefault | kHiddenButton},
                {IDC_GFX_ADAPTER, Edit, L"", {69, 56, 142, 12}, kField | kHidden},
                {IDC_GFX_STATUS, Edit, L"", {253, 55, 71, 12}, kField | kHidden},
                {IDC_LOG,
                 Edit,
                 L"",
                 {53, 164, 243, 12},
                 kMultiline | kAutoVScroll | kVScroll | kBorder | kTabStop | kHidden},
            }};
}

ZeltAuxISPToolDlg::ZeltAuxISPToolDlg(platform::ui::Toolkit& toolkit)
    : dialog_(toolkit, MainDialogTemplate()) {
    // Every event from the dialog reaches one of these three handlers.
    dialog_.onCommand = [this](int id) { OnCommand(id); };
    dialog_.onTimer = [this](int id) { OnTimer(id); };
    dialog_.onSysCommand = [this](int id) { OnSysCommand(id); };
}

ZeltAuxISPToolDlg::~ZeltAuxISPToolDlg() = default;

int ZeltAuxISPToolDlg::DoModal() {
    platform::ui::Toolkit& toolkit = dialog_.toolkit();
    // While the dialog runs, the toolkit asks RunEndHandled before quitting; the gate is cleared
    // after RunModal, so it never calls into this dialog once DoModal has returned.
    toolkit.SetQuitGate([this] { return RunEndHandled(); });
    // RunModal calls OnInitDialog as the dialog starts.
    const int result = dialog_.RunModal([this] { OnInitDialog(); });
    toolkit.SetQuitGate({});
    return result;
}

bool ZeltAuxISPToolDlg::RunEndHandled() const {
    // When no runEndHandled step is connected, nothing counts as pending, and closing is allowed.
    return !steps.runEndHandled || steps.runEndHandled();
}

void ZeltAuxISPToolDlg::DoDataExchange() {
    // This binds the three CRoEdit wrappers to their controls; it must come before OnInitDialog
    // sets their read-only state and colours.
    gfxAdapter_.SubclassDlgItem(IDC_GFX_ADAPTER, dialog_);
    gfxStatus_.SubclassDlgItem(IDC_GFX_STATUS, dialog_);
    log_.SubclassDlgItem(IDC_LOG, dialog_);
}

bool ZeltAuxISPToolDlg::OnInitDialog() {
    // The run is begun first, so the FinishRun below, on a missing dock, has a run to finish.
    update::BeginRun();
    DoDataExchange();
    // Without a dock, the user is told, and FinishRun ends the program with code 0.
    if (!DetectDock()) {
        MessageBox(kNoDockText, kDockName);
        FinishRun();
        return false;
    }
    SetItemText(IDC_DOCK_STATUS, kDockDetectedText);
    // LoadConfig is given a callback that finishes the run, and with it the program.
    LoadConfig(*this, [this] { FinishRun(); });

    dialog_.AppendSystemMenu(0, L"");
    dialog_.AppendSystemMenu(IDM_ABOUTBOX, kAboutMenuText);
    dialog_.SetIcon(IconPng());

    // The configuration is read first, so that NotDeleteLogFile is known here.
    g_strLogFileName = kRunLogFileName;
    // Unless the configuration keeps it, the log file at the fixed name is deleted before the
    // header is written, so the log then holds only this run.
    if (!g_config.NotDeleteLogFile) {
        platform::DeleteFileAt(g_strLogFileName);
    }
    AppendLogHeader(kLogTitleLine);
    // What the configuration read had for the run log before it was started.
    for (const std::wstring& lines : {StagingReport(), DriverInstallReport()}) {
        if (!lines.empty()) {
            AppendLog(lines);
        }
    }

    // The two adapter fields and the log get the same background; DisableControls turns the log's
    // background white for the ISP run.
    gfxAdapter_.SetReadOnly(true);
    gfxAdapter_.SetBkColor(0xEBEBEB);
    gfxStatus_.SetReadOnly(true);
    gfxStatus_.SetBkColor(0xEBEBEB);
    log_.SetReadOnly(true);
    dialog_.SetFont(IDC_LOG, L"Courier New", 8);
    dialog_.SetFocus(IDC_LOG);
    return false;
}

void ZeltAuxISPToolDlg::OnCancel() {
    // The engine's finished status comes before its worker has let go of the back end: the run
    // is active until the poll handled its end.
    const uint32_t status = ZeltAuxIsp::GetIspStatus();
    // For example, status 0x81 has the 0x80 bit set, so it does not count; if ispRunActive is also
    // false or empty, the choice then rests on RunEndHandled alone.
    const bool ispRunning = (status != ISP_STATUS_IDLE && !(status & 0x80)) ||
                            (steps.ispRunActive && steps.ispRunActive());
    if (ispRunning || !RunEndHandled()) {
        // Aside: the run goes on to its next phases and its end while the box is up. It names
        // what still runs: past the ISP's end, only the outside updater keeps the window open.
        dialog_.MessageBoxAside(ispRunning ? kExitRefusedText : kExitRefusedUpdaterText, kAppTitle,
                                BoxIcon::Warning);
        return;
    }
    // Closing also switches the GPIO off and removes the staged copies (once a run).
    FinishRun();
}

void ZeltAuxISPToolDlg::OnSysCommand(int id) {
    // The low four bits are masked off, so any id from 0x10 to 0x1F opens the about box.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        // Aside, so that it holds no step of the run; one at a time.
        if (!about_ || !about_->dialog().IsOpen()) {
            // A box the user has closed is replaced, and the unique_ptr destroys the old one.
            about_ = std::make_unique<CAboutDlg>(dialog_.toolkit());
            about_->dialog().OpenAside();
        }
    } else {
        // Other system commands get the dialog's default handling.
        dialog_.DefaultSysCommand(id);
    }
}

void ZeltAuxISPToolDlg::OnCommand(int id) {
    switch (id) {
        case IDC_UPDATE:
            OnBnClickedUpdate();
            break;
        case IDC_GET_FW_VERSION:
            OnBnClickedGetFwVersion();
            break;
        case platform::ui::IDCANCEL:
            OnCancel();
            break;
        default:
            break;  // the dialog ends only through OnCancel or the finish of the run
    }
}

void ZeltAuxISPToolDlg::OnTimer(int id) {
    // The loop timer only sets the flag that RunLoopFor's loop tests. Each of the other three
    // timers runs its step only when that step is connected, and any other id is ignored.
    if (id == kLoopTimer) {
        loopTimeUp_ = true;
    } else if (id == IDT_DOCK_RECHECK && steps.recheckDock) {
        steps.recheckDock();
    } else if (id == IDT_ISP_POLL && steps.pollIspEngine) {
        steps.pollIspEngine();
    } else if (id == IDT_FINISH_WAIT && steps.finishOnceWritten) {
        steps.finishOnceWritten();
    }
}

void ZeltAuxISPToolDlg::OnBnClickedUpdate() {
    if (steps.runUpdate) {
        steps.runUpdate();
    }
}

void ZeltAuxISPToolDlg::OnBnClickedGetFwVersion() {
    if (steps.runVersionPass) {
        steps.runVersionPass();
    }
}

void ZeltAuxISPToolDlg::SetProgress(int pos, int total) {
    if (total != 0) {
        // This scales to the 0–100 range that DisableControls sets. For example, pos 3 of total 8
        // gives 300 / 8 = 37 by integer division. A zero total leaves the bar as it was.
        SetProgressPos(pos * 100 / total);
    }
}

void ZeltAuxISPToolDlg::AppendEditText(int id, const std::wstring& text) {
    dialog_.AppendText(id, text);
}

void ZeltAuxISPToolDlg::DisableControls() {
    // Close stays unavailable until EnableControls, and the progress range matches the percentages
    // from SetProgress.
    dialog_.EnableSystemMenuItem(platform::ui::SC_CLOSE, false);
    log_.SetBkColor(0xFFFFFF);
    dialog_.SetFocus(IDC_LOG);
    EnableItem(IDC_GET_FW_VERSION, false);
    EnableItem(IDC_EXIT, false);
    ShowItem(IDC_PROGRESS, true);
    SetProgressRange(0, 100);
}

void ZeltAuxISPToolDlg::EnableControls() {
    dialog_.EnableSystemMenuItem(platform::ui::SC_CLOSE, true);
    // IDC_UPDATE stays disabled: an update runs once.
    EnableItem(IDC_GET_FW_VERSION, true);
    ShowItem(IDC_PROGRESS, false);
    EnableItem(IDC_EXIT, true);
}

void ZeltAuxISPToolDlg::FinishRun() {
    // The finish gets Quit(0) as its way to end the program.
    update::FinishRun([this] { Quit(0); });
}

void ZeltAuxISPToolDlg::RunLoopFor(uint32_t ms, const std::function<bool()>& done) {
    // A timer of the loop's own ends it even when no other timer would wake it.
    loopTimeUp_ = false;
    // The flag is reset before the timer starts, so an earlier loop's expiry cannot end this one
    // at once. When done is empty, only the timer ends the loop.
    dialog_.SetTimer(kLoopTimer, ms);
    dialog_.toolkit().RunUntil([&] { return loopTimeUp_ || (done && done()); });
    // The timer is killed whichever condition ended the loop.
    dialog_.KillTimer(kLoopTimer);
}

// Only the three bound edits have their own colour setters. Any other id gives nullptr, and the
// colour setters then fall back to the dialog's per-control colours.
CRoEdit* ZeltAuxISPToolDlg::EditOf(int id) {
    switch (id) {
        case IDC_GFX_ADAPTER:
            return &gfxAdapter_;
        case IDC_GFX_STATUS:
            return &gfxStatus_;
        case IDC_LOG:
            return &log_;
        default:
            return nullptr;
    }
}

void ZeltAuxISPToolDlg::SetItemText(int id, const std::wstring& text) {
    dialog_.SetText(id, text);
}

std::wstring ZeltAuxISPToolDlg::ItemText(int id) const {
    return dialog_.Text(id);
}

void ZeltAuxISPToolDlg::AppendItemText(int id, const std::wstring& text) {
    AppendEditText(id, text);
}

void ZeltAuxISPToolDlg::ShowItem(int id, bool show) {
    dialog_.Show(id, show);
}

void ZeltAuxISPToolDlg::EnableItem(int id, bool enable) {
    dialog_.Enable(id, enable);
}

void ZeltAuxISPToolDlg::SetTextColour(int id, update::Colour colour) {
    if (CRoEdit* edit = EditOf(id)) {
        edit->SetTextColor(colour);
    } else {
        // The background is read back from the control's state, so only the text colour changes;
        // SetBackgroundColour does the same the other way round.
        dialog_.SetColours(id, colour, dialog_.State(id).backgroundColour);
    }
}

void ZeltAuxISPToolDlg::SetBackgroundColour(int id, update::Colour colour) {
    if (CRoEdit* edit = EditOf(id)) {
        edit->SetBkColor(colour);
    } else {
        dialog_.SetColours(id, dialog_.State(id).textColour, colour);
    }
}

void ZeltAuxISPToolDlg::RedrawItem(int id) {
    dialog_.Redraw(id);
}

void ZeltAuxISPToolDlg::SetTitle(const std::wstring& title) {
    dialog_.SetTitle(title);
}

std::wstring ZeltAuxISPToolDlg::Title() const {
    return dialog_.Title();
}

void ZeltAuxISPToolDlg::SetProgressRange(int low, int high) {
    dialog_.SetProgressRange(IDC_PROGRESS, low, high);
}

void ZeltAuxISPToolDlg::SetProgressPos(int pos) {
    dialog_.SetProgressPos(IDC_PROGRESS, pos);
}

void ZeltAuxISPToolDlg::PostCommand(int id) {
    dialog_.PostCommand(id);
}

void ZeltAuxISPToolDlg::SetTimer(int id, uint32_t periodMs) {
    dialog_.SetTimer(id, periodMs);
}

void ZeltAuxISPToolDlg::KillTimer(int id) {
    dialog_.KillTimer(id);
}

void ZeltAuxISPToolDlg::MessageBox(const std::wstring& text, const std::wstring& caption,
                                   update::BoxIcon icon) {
    // Only Warning carries over; any other update::BoxIcon becomes None.
    dialog_.MessageBox(text, caption,
                       icon == update::BoxIcon::Warning ? BoxIcon::Warning : BoxIcon::None);
}

void ZeltAuxISPToolDlg::Quit(int exitCode) {
    dialog_.toolkit().Quit(exitCode);
}

}  // namespace gui
