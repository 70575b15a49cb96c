// The main dialog as a real Qt window, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/main_dialog.h"
#include "gui/steps.h"
#include "platform/text.h"
#include "platform/ui_qt.h"
#include "tests/e2e/windowed_fixture.h"
#include "update/version_pass.h"

namespace gui {
namespace {

using namespace platform::ui;
using namespace update;

std::wstring WithoutCarriageReturns(std::wstring text) {
    std::erase(text, L'\r');
    return text;
}

class QtWindowTest : public ::testing::Test {
  protected:
    QtWindowTest() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    // The machine with the dock behind the Intel back end; the program's state fresh.
    void Lay() {
        w_.machine.Lay();
        w_.machine.SetConfig("FennixTool", "ToolVersion", "1.2");
        w_.machine.NewProcess();
    }

    e2e::WindowedProgram w_;

    int argc_ = 1;
    char name_[16] = "gui_window";
    char* argv_[2] = {name_, nullptr};
};

// The version pass against the simulated machine (the dock behind the Intel back end, the outside
// programs run for real) with every hub chip out of date; the re-check offers the update, and the
// window is checked and pictured as the user sees it then.
TEST_F(QtWindowTest, TheVersionPassFillsTheWindowLaidOutFromItsTemplate) {
    Lay();
    QtToolkit toolkit(argc_, argv_);
    ZeltAuxISPToolDlg dlg(toolkit);
    ConnectSteps(dlg);
    Dialog& dialog = dlg.dialog();
    const std::string picture = std::string(TEST_OUTPUT_DIR) + "/dockupdate_window.png";
    bool checked = false;
    dlg.steps.runVersionPass = [&] {
        RunVersionPass(dlg);
        w_.clock->PassTime(1'000'000);  // the re-check's second, which Qt would wait for
    };
    dlg.steps.recheckDock = [&] {
        RecheckDock(dlg);
        const BaseUnits units = toolkit.UnitsOf(dialog.spec());
        EXPECT_GE(units.x, 4);
        EXPECT_GE(units.y, 10);
        EXPECT_EQ(toolkit.ClientArea(dialog), DialogUnitsToPixels({0, 0, 325, 250}, units));
        const auto& controls = dialog.spec().controls;
        size_t logIndex = 0;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlSpec& c = controls[i];
            SCOPED_TRACE(c.id);
            const QtToolkit::WidgetFacts facts = toolkit.Inspect(dialog, i);
            ASSERT_TRUE(facts.exists);
            EXPECT_EQ(facts.geometry, DialogUnitsToPixels(c.at, units));
            const bool picture = c.kind == ControlKind::Bitmap || c.kind == ControlKind::Icon;
            const bool shown =
                c.id == IDC_STATIC ? !(c.style & kHidden) : dialog.State(c.id).visible;
            EXPECT_EQ(facts.text, picture ? L""
                                          : WithoutCarriageReturns(
                                                c.id == IDC_STATIC ? c.text : dialog.Text(c.id)));
            EXPECT_EQ(facts.visible, shown);
            EXPECT_EQ(facts.enabled, c.id == IDC_STATIC || dialog.State(c.id).enabled);
            if (c.id == IDC_LOG) {
                logIndex = i;
            }
        }
        // What the pass and the re-check left, read back from the widgets.
        const auto shows = [&](int id, const std::wstring& text) {
            for (size_t i = 0; i < controls.size(); ++i) {
                if (controls[i].id == id) {
                    const QtToolkit::WidgetFacts facts = toolkit.Inspect(dialog, i);
                    EXPECT_TRUE(facts.visible) << id;
                    EXPECT_EQ(facts.text, text) << id;
                }
            }
        };
        shows(IDC_DOCK_STATUS, kDockDetectedText);
        shows(IDC_CURRENT_VERSION, platform::Utf8ToWide(e2e::OnDock().info));
        shows(IDC_NEW_VERSION, platform::Utf8ToWide(e2e::NewSet().info));
        shows(IDC_UPDATE, L"Update");
        EXPECT_TRUE(dialog.State(IDC_UPDATE).enabled);
        EXPECT_FALSE(dialog.State(IDC_PROGRESS).visible);
        EXPECT_EQ(dialog.Title(), L"Tavrin USB-C Dock Z9 Firmware Update 1.2");
        EXPECT_NE(
            dialog.Text(IDC_LOG).find(L"<Port#1> " + platform::Utf8ToWide(e2e::OnDock().kivrat)),
            std::wstring::npos);
        EXPECT_TRUE(toolkit.SaveImage(dialog, picture));

        // The end colours of a run, as the toolkit draws them (0x00BBGGRR becomes RGB).
        dlg.SetBackgroundColour(IDC_LOG, 0x78F0A0);
        dlg.SetTextColour(IDC_LOG, 0x0000FF);
        EXPECT_EQ(toolkit.Inspect(dialog, logIndex).backgroundRgb, 0xA0F078u);
        EXPECT_EQ(toolkit.Inspect(dialog, logIndex).textRgb, 0xFF0000u);
        checked = true;
        dlg.OnCancel();  // the user declines: the finish runs
    };
    dlg.DoModal();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(toolkit.QuitRequested());
    EXPECT_TRUE(toolkit.OpenBoxes().empty());
    EXPECT_FALSE(w_.machine.GpioOn());
    EXPECT_EQ(w_.machine.StagedLeft(), std::vector<std::string>{});
    EXPECT_EQ(w_.machine.Dock().Violations(), 0);
    EXPECT_TRUE(platform::FileExists(platform::SystemPath(picture)));
}

// The version pass runs on the user-interface thread and sleeps there for seconds: the window is
// drawn before it begins, and drawn again during its waits.
TEST_F(QtWindowTest, TheWindowIsDrawnBeforeThePassAndDuringItsWaits) {
    Lay();
    QtToolkit toolkit(argc_, argv_);
    ZeltAuxISPToolDlg dlg(toolkit);
    ConnectSteps(dlg);
    using Steady = std::chrono::steady_clock;
    int paints = 0;
    Steady::time_point firstPaint;
    toolkit.onPaint = [&](const Dialog& d) {
        if (&d == &dlg.dialog() && paints++ == 0) {
            firstPaint = Steady::now();
        }
    };
    int paintsBeforePass = -1;
    int paintsAfterPass = -1;
    dlg.steps.runVersionPass = [&] {
        paintsBeforePass = paints;
        RunVersionPass(dlg);
        paintsAfterPass = paints;
        dlg.OnCancel();  // the user declines the update
    };
    const Steady::time_point start = Steady::now();
    dlg.DoModal();

    ASSERT_GT(paintsBeforePass, 0);
    EXPECT_GT(paintsAfterPass, paintsBeforePass);
    std::printf("[ figures  ] start to the first drawn frame: %.1f ms\n",
                std::chrono::duration<double, std::milli>(firstPaint - start).count());
}

// The re-check that fires while the pass's last box is open, as the real toolkit serves it.
TEST_F(QtWindowTest, AMessageBoxKeepsServingTheDialogsTimers) {
    Lay();
    QtToolkit toolkit(argc_, argv_);
    ZeltAuxISPToolDlg dlg(toolkit);
    std::vector<std::wstring> seen;
    bool boxReturned = false;
    dlg.steps.runVersionPass = [&] {
        dlg.SetTimer(IDT_DOCK_RECHECK, 10);
        dlg.MessageBox(L"Current firmware is the latest one\nPlease click OK to Exit",
                       L"Tavrin USB-C Z9 Dock");
        boxReturned = true;
        dlg.FinishRun();
    };
    dlg.steps.recheckDock = [&] {
        dlg.KillTimer(IDT_DOCK_RECHECK);
        seen = toolkit.OpenBoxes();
        toolkit.AnswerBoxes();
    };
    dlg.DoModal();
    EXPECT_EQ(seen, std::vector<std::wstring>{
                        L"Tavrin USB-C Z9 Dock|Current firmware is the latest one\nPlease click "
                        L"OK to Exit"});
    EXPECT_TRUE(boxReturned);
    EXPECT_TRUE(toolkit.OpenBoxes().empty());
    EXPECT_TRUE(toolkit.QuitRequested());
}

}  // namespace
}  // namespace gui
