/*
 * Tests the main update dialog on the headless toolkit, with the fixture's virtual clock,
 * temporary folder and launcher; each test builds the dialog (dlg_ or a fresh one per case) and
 * runs DoModal. The dialog's steps are replaced by lambdas that record their name and the virtual
 * millisecond through Note, so the tests check when the message map runs them rather than what
 * they do. User actions are scripted in the toolkit's onIdle, which acts while it returns true and
 * returns false once it has nothing more to do. Results are read back from control states, message
 * boxes, files in the folder and the events list.
 */
#include "gui/main_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/about_dialog.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui_headless.h"
#include "tests/gui/windowed_fixture.h"
#include "update/config_reader.h"
#include "update/finish_run.h"

namespace gui {
namespace {

using namespace update;
using platform::ui::ControlState;
using platform::ui::SC_CLOSE;
using Texts = std::vector<std::wstring>;

// Members are built in declaration order, so toolkit_ must come before dlg_, which is built on it,
// and dialog_ can bind to dlg_.dialog() only after dlg_ exists. Tests that need a clean dialog for
// each case build their own toolkit and dialog instead.
class MainDialogTest : public testing_support::WindowedFixture {
  protected:
    // The steps note when they run (virtual ms).
    void NoteSteps() {
        dlg_.steps.runVersionPass = [this] { Note(L"pass"); };
        dlg_.steps.recheckDock = [this] { Note(L"recheck"); };
        dlg_.steps.runUpdate = [this] { Note(L"update"); };
        dlg_.steps.pollIspEngine = [this] { Note(L"poll"); };
    }
    void Note(const std::wstring& what) {
        // The clock counts microseconds, and dividing by 1000 truncates to whole milliseconds, so
        // 1'650'000 us is noted as "@1650".
        events_.push_back(what + platform::FormatText(L"@%llu", clock_->ElapsedUs() / 1000));
    }

    platform::ui::HeadlessToolkit toolkit_;
    ZeltAuxISPToolDlg dlg_{toolkit_};
    platform::ui::Dialog& dialog_ = dlg_.dialog();
    Texts events_;
};

// With no dock plugged, DoModal returns -1 after the no-dock box and the finish, with no run log
// written and no step run.
TEST_F(MainDialogTest, WithoutTheDockOnlyItsBoxThenTheFinish) {
    NoteSteps();
    EXPECT_EQ(dlg_.DoModal(), -1);
    EXPECT_EQ(toolkit_.BoxTexts(), Texts{std::wstring(kDockName) + L"|" + kNoDockText});
    EXPECT_EQ(SleepsMs(), std::vector<uint64_t>{1000});  // the finish's settling wait
    EXPECT_TRUE(toolkit_.QuitRequested());
    EXPECT_FALSE(folder_.Exists("Tavrin_USB-C_Dock_Z9.log"));
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(launcher_.lines.empty());  // no staging, no installer
}

TEST_F(MainDialogTest, WithoutConfigTheBoxTheFinishAndStillTheRunLog) {
    PlugDock();
    NoteSteps();
    dlg_.DoModal();
    EXPECT_EQ(dialog_.Text(IDC_DOCK_STATUS), kDockDetectedText);
    EXPECT_EQ(toolkit_.BoxTexts(), Texts{std::wstring(L"Error|") + kConfigUnusableText});
    EXPECT_EQ(dialog_.Text(IDC_LOG), kConfigUnusableText);
    EXPECT_EQ(dialog_.Title(), L"Tavrin DOCK Firmware Update Tool");
    EXPECT_TRUE(toolkit_.QuitRequested());
    EXPECT_TRUE(events_.empty());  // nothing was posted
    // The run log is written even on this early exit, and it starts with the tool's header line.
    EXPECT_TRUE(folder_.Read("Tavrin_USB-C_Dock_Z9.log")
                    .starts_with("Tavrin USB-C Dock Z9 Firmware Update\r\n====="));
}

TEST_F(MainDialogTest, StartUpSetsEveryControlAndPostsTheVersionPass) {
    PlugDock();
    WriteConfig("[RZ3_NewVersion]\nVersionInfo=Set 2\n[FennixTool]\nToolVersion=1.2\n");
    NoteSteps();
    dlg_.DoModal();
    // The version pass runs once, at virtual time 0, and then the loop stalls with nothing left to
    // do.
    EXPECT_EQ(events_, Texts{L"pass@0"});
    EXPECT_TRUE(toolkit_.Stalled());  // then nothing more happens until the user acts

    const struct {
        int id;
        bool visible, enabled;
        std::wstring text;
    } expected[] = {
        {IDC_DOCK_STATUS, true, true, kDockDetectedText},
        {IDC_CURRENT_VERSION_LABEL, false, true, L"Current Version:"},
        {IDC_CURRENT_VERSION, false, true, L"N/A"},
        {IDC_NEW_VERSION, true, true, L"Set 2"},
        {IDC_STATUS, true, true, L""},
        {IDC_PROGRESS, false, true, L""},
        {IDC_UPDATE, false, false, L"Update"},
        {IDC_GET_FW_VERSION, false, true, L"Get FW Version"},
        {IDC_EXIT, false, true, L"Cancel"},
        {IDC_GFX_ADAPTER, false, true, L""},
        {IDC_GFX_STATUS, false, true, L""},
        {IDC_LOG, false, true, L""},
    };
    // Controls are compared in template order, skipping the IDC_STATIC ones. ASSERT_LT stops the
    // test before indexing past expected when the template holds more controls, and the check
    // after the loop catches a template that holds fewer.
    size_t row = 0;
    for (const auto& c : dialog_.spec().controls) {
        if (c.id == platform::ui::IDC_STATIC) {
            continue;
        }
        ASSERT_LT(row, std::size(expected));
        const auto& e = expected[row++];
        SCOPED_TRACE(e.id);
        const ControlState& s = dialog_.State(c.id);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(s.visible, e.visible);
        EXPECT_EQ(s.enabled, e.enabled);
        EXPECT_EQ(s.text, e.text);
    }
    EXPECT_EQ(row, std::size(expected));
    EXPECT_EQ(dialog_.Title(), L"Tavrin USB-C Dock Z9 Firmware Update 1.2");
    for (CRoEdit* edit : {&dlg_.m_edtGfxAdapter(), &dlg_.m_edtGfxStatus(), &dlg_.m_edtLog()}) {
        EXPECT_TRUE(edit->IsReadOnly());
    }
    EXPECT_EQ(dialog_.State(IDC_GFX_ADAPTER).backgroundColour, 0xEBEBEBu);
    EXPECT_EQ(dialog_.State(IDC_GFX_STATUS).backgroundColour, 0xEBEBEBu);
    EXPECT_EQ(dialog_.State(IDC_LOG).backgroundColour, 0xFFFFFFu);
    EXPECT_EQ(dialog_.State(IDC_LOG).font, L"Courier New");
    EXPECT_EQ(dialog_.State(IDC_LOG).points, 8);
    EXPECT_EQ(dialog_.Focus(), IDC_LOG);
    ASSERT_EQ(dialog_.SystemMenu().size(), 3u);
    EXPECT_EQ(dialog_.SystemMenu()[1].id, 0);  // a separator
    EXPECT_EQ(dialog_.SystemMenu()[2].id, IDM_ABOUTBOX);
    EXPECT_FALSE(dialog_.Icon().empty());
    EXPECT_TRUE(toolkit_.Boxes().empty());
}

TEST_F(MainDialogTest, TheRunLogStartsAfterTheConfigWithWhatItsReadHadForIt) {
    // Both settings of NotDeleteLogFile run in one test. Each round rewrites the earlier log and
    // clears the globals g_config and g_strLogFileName, which the previous dialog filled, so the
    // fresh dialog reads the config and names the log anew.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        folder_.Write("Tavrin_USB-C_Dock_Z9.log", "earlier run\r\n");
        PlugDock();
        WriteConfig(std::string("NotDeleteLogFile=") + (keep ? "1" : "0") +
                    "\n[RZ3_FILES]\nRealtek_File=sub\\audio.bin\n");
        g_config = ConfigSettings{};
        g_strLogFileName.clear();
        platform::ui::HeadlessToolkit toolkit;
        ZeltAuxISPToolDlg dlg(toolkit);
        dlg.DoModal();
        const std::string log = folder_.Read("Tavrin_USB-C_Dock_Z9.log");
        // With NotDeleteLogFile=1 the earlier run's text stays at the front; with 0 the log starts
        // afresh.
        EXPECT_EQ(log.starts_with("earlier run\r\n"), keep);
        const std::string header = "Tavrin USB-C Dock Z9 Firmware Update\r\n";
        const std::string staging =
            "Staging: \"sub\\audio.bin\" is not a plain file name, not copied\r\n";
        EXPECT_NE(log.find(header), std::string::npos);
        // The staging refusal for a path with a separator is noted while the config is read, yet
        // it lands after the header.
        EXPECT_GT(log.find(staging), log.find(header));
    }
}

// The installer's refusal is written while the configuration is read, before the run log has a
// name; it reaches the log after the header all the same.
TEST_F(MainDialogTest, TheInstallersRefusalReachesTheRunLogAfterItsHeader) {
    PlugDock();
    folder_.Write("tool\u20ac/Config.ini", "[Firmware Update]\n");  // a folder no byte can name
    // The executable path now lies in the non-ASCII folder, so the config is read from there and
    // the installer's path cannot go onto the command line.
    platform::ExecutablePathScope exe(platform::SystemPath(folder_ / "tool\u20ac") +
                                      L"\\dockupdate");
    dlg_.DoModal();
    const std::string log = folder_.Read("Tavrin_USB-C_Dock_Z9.log");
    const std::string refusal =
        "USB-serial driver installer not started: its path does not fit the command line\r\n";
    EXPECT_TRUE(log.ends_with("====================================\r\n" + refusal)) << log;
    EXPECT_TRUE(launcher_.lines.empty());
}

TEST_F(MainDialogTest, CancelIsRefusedOnlyWhileAPartIsStillWritten) {
    // A run whose engine has finished is still active until the poll handled its end: the
    // worker may still hold the back end. Past it, only the outside updater can keep the run
    // from its end, and the refusal names it.
    const struct {
        uint32_t status;
        bool endHandled;
        bool ispActive;
        bool ends;
        const wchar_t* refusal;
    } cases[] = {
        {ISP_STATUS_IDLE, true, false, true, nullptr},
        {ISP_STATUS_RUNNING, false, true, false, kExitRefusedText},
        {ISP_STATUS_RUNNING, true, false, false, kExitRefusedText},
        {ISP_STATUS_DONE, true, false, true, nullptr},
        {ISP_STATUS_FAILED, true, false, true, nullptr},
        {ISP_STATUS_DONE, false, true, false, kExitRefusedText},
        {ISP_STATUS_FAILED, false, true, false, kExitRefusedText},
        {ISP_STATUS_DONE, false, false, false, kExitRefusedUpdaterText},
        {ISP_STATUS_IDLE, false, false, false, kExitRefusedUpdaterText},
    };
    // Reading the table: a RUNNING status is refused whatever the hooks say. An active ISP run
    // gives kExitRefusedText. When no run is active but the end is not yet handled, the refusal
    // names the updater instead, as for DONE, false, false.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.status << " handled " << c.endHandled << " active " << c.ispActive);
        // The finish runs once a run, so without a fresh BeginRun it would be skipped in every
        // case after the first one that ends.
        update::BeginRun();  // each case is a run of its own
        PlugDock();
        folder_.Write("general/ccg4_dock_fw_update.exe", "updater");
        WriteConfig("");
        platform::ui::HeadlessToolkit toolkit;
        ZeltAuxISPToolDlg dlg(toolkit);
        dlg.steps.runEndHandled = [&] { return c.endHandled; };
        dlg.steps.ispRunActive = [&] { return c.ispActive; };
        int moves = 0;
        // The first idle turn sets the ISP status and presses Escape, and later turns return
        // false, so each case makes exactly one cancel attempt.
        toolkit.onIdle = [&] {
            if (moves++ > 0) {
                return false;
            }
            SetIspStatus(c.status);
            dlg.dialog().PressEscape();
            return true;
        };
        dlg.DoModal();
        // The status goes back to idle so that the next case and later tests start from it.
        SetIspStatus(ISP_STATUS_IDLE);
        EXPECT_EQ(toolkit.QuitRequested(), c.ends);
        // Closing finishes the run: the staged updater is removed.
        EXPECT_EQ(folder_.Exists("ccg4_dock_fw_update.exe"), !c.ends);
        if (c.ends) {
            EXPECT_TRUE(toolkit.Boxes().empty());
        } else {
            ASSERT_EQ(toolkit.Boxes().size(), 1u);
            EXPECT_EQ(toolkit.Boxes()[0].box.caption, kAppTitle);
            EXPECT_EQ(toolkit.Boxes()[0].box.text, c.refusal);
            EXPECT_EQ(toolkit.Boxes()[0].box.icon, platform::ui::BoxIcon::Warning);
        }
    }
}

TEST_F(MainDialogTest, TheFinishRunsOnceARun) {
    dlg_.FinishRun();
    dlg_.FinishRun();
    // The second FinishRun does nothing, so only one settling wait of 1000 ms is recorded.
    EXPECT_EQ(SleepsMs(), std::vector<uint64_t>{1000});
    EXPECT_TRUE(toolkit_.QuitRequested());
}

TEST_F(MainDialogTest, ControlsAreLockedAroundAnIspRunAndUpdateStaysOff) {
    dialog_.Show(IDC_UPDATE, true);
    dialog_.Enable(IDC_UPDATE, false);  // the update run disables it first
    dlg_.DisableControls();
    EXPECT_FALSE(dialog_.SystemMenuItemEnabled(SC_CLOSE));
    EXPECT_EQ(dialog_.State(IDC_LOG).backgroundColour, 0xFFFFFFu);
    EXPECT_EQ(dialog_.Focus(), IDC_LOG);
    EXPECT_FALSE(dialog_.State(IDC_GET_FW_VERSION).enabled);
    EXPECT_FALSE(dialog_.State(IDC_EXIT).enabled);
    EXPECT_TRUE(dialog_.State(IDC_PROGRESS).visible);
    EXPECT_EQ(dialog_.State(IDC_PROGRESS).rangeLow, 0);
    EXPECT_EQ(dialog_.State(IDC_PROGRESS).rangeHigh, 100);

    // EnableControls restores the locked controls but leaves Update disabled, as the earlier run
    // left it.
    dlg_.EnableControls();
    EXPECT_TRUE(dialog_.SystemMenuItemEnabled(SC_CLOSE));
    EXPECT_FALSE(dialog_.State(IDC_UPDATE).enabled);  // an update runs once
    EXPECT_TRUE(dialog_.State(IDC_GET_FW_VERSION).enabled);
    EXPECT_FALSE(dialog_.State(IDC_PROGRESS).visible);
    EXPECT_TRUE(dialog_.State(IDC_EXIT).enabled);
}

TEST_F(MainDialogTest, CloseFromTheSystemMenuIsRefusedWhileLocked) {
    PlugDock();
    WriteConfig("");
    int moves = 0;
    toolkit_.onIdle = [&] {
        switch (moves++) {
            case 0:
                dlg_.DisableControls();
                dialog_.ChooseSystemCommand(SC_CLOSE);
                return true;
            case 1:
                dlg_.EnableControls();
                dialog_.ChooseSystemCommand(SC_CLOSE);
                return true;
            default:
                return false;
        }
    };
    dlg_.DoModal();
    // Only two turns: the close chosen while locked is refused and the one after EnableControls
    // ends the dialog, so the default branch is never reached.
    EXPECT_EQ(moves, 2);
    EXPECT_TRUE(toolkit_.QuitRequested());
}

// The update run's wait for the engine: the loop serves the poll for its time, or until done.
TEST_F(MainDialogTest, RunLoopForServesTheTimersForItsTimeOrUntilDone) {
    NoteSteps();
    dlg_.RunLoopFor(500, {});  // no timer of the dialog's own armed: the loop still ends
    EXPECT_EQ(clock_->ElapsedUs(), 500'000u);
    // Armed at 500 ms with a 150 ms period, the poll fires at 650, 800 and 950; the next one, at
    // 1100, lies past this loop's end at 1000.
    dlg_.SetTimer(IDT_ISP_POLL, 150);
    dlg_.RunLoopFor(500, {});
    EXPECT_EQ(events_, (Texts{L"poll@650", L"poll@800", L"poll@950"}));
    EXPECT_EQ(clock_->ElapsedUs(), 1'000'000u);
    int polls = 0;
    dlg_.steps.pollIspEngine = [&] { ++polls; };
    // The timer keeps its phase, so from 1000 the polls fall at 1100 and 1250. The second one
    // satisfies the done predicate, so the loop stops at 1250 ms rather than 2000.
    dlg_.RunLoopFor(1000, [&] { return polls == 2; });
    EXPECT_EQ(clock_->ElapsedUs(), 1'250'000u);
    EXPECT_FALSE(toolkit_.Stalled());
}

TEST_F(MainDialogTest, SetProgressTakesThePercentOfTotal) {
    const struct {
        int pos, total, percent;
    } cases[] = {{219, 220, 99}, {1, 100, 1}, {0, 150, 0}, {149, 150, 99}, {250, 250, 100}};
    for (const auto& c : cases) {
        // The percent is truncated, not rounded: 219 of 220 is 99.5 percent and shows 99, 149 of
        // 150 also shows 99, and only pos equal to total gives 100.
        dlg_.SetProgress(c.pos, c.total);
        EXPECT_EQ(dialog_.State(IDC_PROGRESS).position, c.percent) << c.pos << "/" << c.total;
    }
}

// The road of a run as the message map carries it, with steps that only arm, post and wait as
// the real ones do; the program ends only once the update run's end was handled.
TEST_F(MainDialogTest, CommandsAndTimersRunTheStepsAndTheEndWaitsForTheRun) {
    PlugDock();
    WriteConfig("");
    NoteSteps();
    toolkit_.answerBox = [](const platform::ui::Box&) { return 200u; };
    int polls = 0;
    dlg_.steps.runVersionPass = [&] {
        Note(L"pass");
        dlg_.SetTimer(IDT_DOCK_RECHECK, 1000);
    };
    dlg_.steps.recheckDock = [&] {
        Note(L"recheck");
        dlg_.KillTimer(IDT_DOCK_RECHECK);
        dlg_.PostCommand(IDC_UPDATE);
    };
    dlg_.steps.runUpdate = [&] {
        Note(L"update");
        dlg_.SetTimer(IDT_ISP_POLL, 150);
        // The sleep moves the virtual clock without serving timers, so the poll due at 1150 fires
        // only once, at 1500, when the message box's loop runs.
        platform::SleepMs(500);
        dlg_.MessageBox(L"The update was successful.", L"Tavrin USB-C Z9 Dock");
        dlg_.FinishRun();
        Note(L"update ends");
    };
    dlg_.steps.pollIspEngine = [&] {
        Note(L"poll");
        if (++polls == 5) {
            dlg_.KillTimer(IDT_ISP_POLL);
        }
    };
    // The program's end waits on this hook. After FinishRun the loop keeps serving polls, and the
    // program ends only once the fifth poll, at 3000 ms, has killed the timer.
    dlg_.steps.runEndHandled = [&] { return polls >= 5; };
    dlg_.DoModal();
    // Two polls inside the end box, the finish's second, then the loop goes on until the fifth.
    EXPECT_EQ(events_,
              (Texts{L"pass@0", L"recheck@1000", L"update@1000", L"poll@1500", L"poll@1650",
                     L"update ends@2700", L"poll@2700", L"poll@2850", L"poll@3000"}));
    EXPECT_TRUE(toolkit_.QuitRequested());
    EXPECT_FALSE(toolkit_.Stalled());
}

TEST_F(MainDialogTest, TheAboutBoxComesFromTheSystemMenu) {
    PlugDock();
    WriteConfig("");
    std::vector<std::wstring> seen;
    toolkit_.onIdle = [&] {
        const auto& open = toolkit_.Dialogs();
        if (seen.empty()) {
            // The first idle turn opens the about box from the system menu, the second finds two
            // dialogs open and clicks OK on the top one, and the third returns false.
            dialog_.ChooseSystemCommand(IDM_ABOUTBOX);
        } else if (open.size() == 2) {
            open.back()->Click(platform::ui::IDOK);
        } else {
            return false;
        }
        // Each entry is read right after its action, so the first still sees the main dialog, with
        // its plain title and an empty IDC_TOOL_VERSION text.
        seen.push_back(open.back()->Title() + L"|" + open.back()->Text(IDC_TOOL_VERSION));
        return true;
    };
    dlg_.DoModal();
    EXPECT_EQ(seen,
              (Texts{L"Tavrin DOCK Firmware Update Tool|", L"About AUX-ISP Tool|Tool version"}));
    // Closing the about box leaves the program running.
    EXPECT_FALSE(toolkit_.QuitRequested());
}

}  // namespace
}  // namespace gui
