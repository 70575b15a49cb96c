/*
 * Drives a dialog on the headless toolkit under the virtual clock. The tests check the modal
 * loop's order of posted commands, timers, message boxes and quits, and that it stalls when
 * nothing more can happen. The fixture builds one dialog with a visible, a hidden and a disabled
 * button. Its handlers append entries such as "cmd 3@50" (the event and the virtual ms), and each
 * test compares that log with exact times. Separate tests cover dialog-unit rounding, average
 * character width and keep-awake requests.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui_headless.h"

namespace platform::ui {
namespace {

// A dialog with a button of each state, on the headless toolkit and the virtual clock. Handlers
// note what ran and when (virtual ms).
class UiLoopTest : public ::testing::Test {
  protected:
    // Of these, only kButton is visible and enabled, so it is the only one whose click reaches
    // onCommand.
    static constexpr int kButton = 10, kHiddenButton = 11, kDisabledButton = 12;

    UiLoopTest() {
        clock_->SetCounterStep(0);  // times come out exact
        dialog_.onCommand = [this](int id) { Note(L"cmd %d", id); };
        dialog_.onTimer = [this](int id) { Note(L"tick %d", id); };
    }

    static DialogSpec Spec() {
        using enum ControlKind;
        return {L"Test",
                L"MS Shell Dlg",
                8,
                100,
                50,
                {
                    {kButton, Button, L"Go", {0, 0, 20, 10}},
                    {kHiddenButton, Button, L"Hidden", {0, 10, 20, 10}, kHidden},
                    {kDisabledButton, Button, L"Off", {0, 20, 20, 10}, kDisabled},
                }};
    }

    // Virtual elapsed time truncated to whole milliseconds, used as the "@ms" suffix of every log
    // entry.
    uint64_t Ms() { return clock_->ElapsedUs() / 1000; }
    void Note(const wchar_t* format, int id) {
        events_.push_back(FormatText(format, id) + FormatText(L"@%llu", Ms()));
    }
    // Counts entries beginning with "tick", so a handler can act on the nth tick logged so far.
    int Ticks() const {
        return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                              [](auto& e) { return e.starts_with(L"tick"); }));
    }

    VirtualClockScope clock_;
    HeadlessToolkit toolkit_;
    // Members are built in declaration order, so clock_ and toolkit_ exist before the dialog is
    // built from them, and the dialog is destroyed first.
    Dialog dialog_{toolkit_, Spec()};
    std::vector<std::wstring> events_;
};

using Events = std::vector<std::wstring>;

TEST_F(UiLoopTest, PostedCommandsRunInOrderBeforeADueTimer) {
    dialog_.onCommand = [this](int id) {
        Note(L"cmd %d", id);
        if (id == 1) {
            dialog_.PostCommand(3);  // after the ones already waiting
            // Trace: command 1 runs at 0 and queues 3 behind the waiting 2. During this sleep the
            // 10 ms timer falls due, yet 2 and 3 still run at 50 before the tick, and the tick's
            // handler then ends the dialog.
            SleepMs(50);             // the timer comes due meanwhile
        }
    };
    dialog_.onTimer = [this](int id) {
        Note(L"tick %d", id);
        dialog_.End(0);
    };
    dialog_.RunModal([this] {
        dialog_.SetTimer(7, 10);
        dialog_.PostCommand(1);
        dialog_.PostCommand(2);
    });
    EXPECT_EQ(events_, (Events{L"cmd 1@0", L"cmd 2@50", L"cmd 3@50", L"tick 7@50"}));
}

TEST_F(UiLoopTest, TimersTickOnlyWhileALoopWaitsNeverDuringASleep) {
    // The 450 ms sleep covers the timer's due times at 100 to 400. Those collapse into one tick at
    // 450, then ticks follow every 100 ms, and the fourth logged tick ends the dialog at 750.
    dialog_.onCommand = [](int) { SleepMs(450); };
    dialog_.onTimer = [this](int id) {
        Note(L"tick %d", id);
        if (Ticks() == 4) {
            dialog_.End(0);
        }
    };
    dialog_.RunModal([this] {
        dialog_.SetTimer(1, 100);
        dialog_.PostCommand(kButton);
    });
    // The four ticks the sleep missed come as one, and the period starts again from there.
    EXPECT_EQ(events_, (Events{L"tick 1@450", L"tick 1@550", L"tick 1@650", L"tick 1@750"}));
}

TEST_F(UiLoopTest, ArmingAnArmedTimerRestartsIt) {
    dialog_.onCommand = [this](int) {
        // Re-arming at 60 moves timer 5's first tick from 100 to 160. That tick re-arms it with 30
        // ms, giving 190, and the second tick kills it.
        SleepMs(60);
        dialog_.SetTimer(5, 100);
    };
    dialog_.onTimer = [this](int id) {
        Note(L"tick %d", id);
        Ticks() == 1 ? dialog_.SetTimer(5, 30) : dialog_.KillTimer(5);
    };
    const int result = dialog_.RunModal([this] {
        dialog_.SetTimer(5, 100);
        dialog_.PostCommand(kButton);
    });
    EXPECT_EQ(events_, (Events{L"tick 5@160", L"tick 5@190"}));
    // With the timer killed nothing can happen any more: the loop gives up instead of hanging.
    EXPECT_TRUE(toolkit_.Stalled());
    // End is never called here, so the result of -1 comes with a stalled loop.
    EXPECT_EQ(result, -1);
}

TEST_F(UiLoopTest, AMessageBoxLoopServesTimersAndPostedCommands) {
    // The box is answered at 1000 virtual ms. While it is open, its own loop runs the posted
    // command 2 and the 300 ms timer's ticks at 300, 600 and 900; only then does the outer handler
    // go on.
    toolkit_.answerBox = [](const Box&) { return 1000u; };
    dialog_.onCommand = [this](int id) {
        Note(L"cmd %d", id);
        if (id == 1) {
            dialog_.PostCommand(2);
            dialog_.MessageBox(L"Text", L"Caption");
            Note(L"box closed %d", 1);
            dialog_.End(0);
        }
    };
    dialog_.RunModal([this] {
        dialog_.SetTimer(4, 300);
        dialog_.PostCommand(1);
    });
    EXPECT_EQ(events_, (Events{L"cmd 1@0", L"cmd 2@0", L"tick 4@300", L"tick 4@600", L"tick 4@900",
                               L"box closed 1@1000"}));
    ASSERT_EQ(toolkit_.Boxes().size(), 1u);
    EXPECT_TRUE(toolkit_.Boxes()[0].answered);
    // BoxTexts gives the caption, a bar, then the text.
    EXPECT_EQ(toolkit_.BoxTexts(), (Events{L"Caption|Text"}));
}

TEST_F(UiLoopTest, AQuitEndsTheLoopOnceThePostedCommandsRan) {
    toolkit_.answerBox = [](const Box&) { return 500u; };
    dialog_.onCommand = [this](int id) {
        Note(L"cmd %d", id);
        if (id == 1) {
            // Quit(3) is pending before the 10 ms timer's tick, so no tick is logged. Command 2
            // still runs at 100, and its box closes at once, unanswered. The loop then ends with
            // -1, the exit code kept is 3, and the loop does not count as stalled.
            toolkit_.Quit(3);
            dialog_.PostCommand(2);
            SleepMs(100);  // the timer is due, but a quit goes before a tick
        } else {
            dialog_.MessageBox(L"Late", L"Box");  // closes at once: the quit is taken
        }
    };
    const int result = dialog_.RunModal([this] {
        dialog_.SetTimer(9, 10);
        dialog_.PostCommand(1);
    });
    EXPECT_EQ(events_, (Events{L"cmd 1@0", L"cmd 2@100"}));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(toolkit_.ExitCode(), 3);
    ASSERT_EQ(toolkit_.Boxes().size(), 1u);
    EXPECT_FALSE(toolkit_.Boxes()[0].answered);
    EXPECT_FALSE(toolkit_.Stalled());
}

TEST_F(UiLoopTest, AQuitWaitsForItsGateWhileTimersAndCommandsGoOn) {
    // The gate holds Quit(0) back until three ticks are logged. Meanwhile the second tick at 300
    // posts command 2, which runs, and the loop ends right after the tick at 450 without End being
    // called.
    toolkit_.SetQuitGate([this] { return Ticks() == 3; });
    dialog_.onCommand = [this](int id) {
        Note(L"cmd %d", id);
        if (id == 1) {
            toolkit_.Quit(0);
        }
    };
    dialog_.onTimer = [this](int id) {
        Note(L"tick %d", id);
        if (Ticks() == 2) {
            dialog_.PostCommand(2);
        }
    };
    dialog_.RunModal([this] {
        dialog_.SetTimer(1, 150);
        dialog_.PostCommand(1);
    });
    EXPECT_EQ(events_,
              (Events{L"cmd 1@0", L"tick 1@150", L"tick 1@300", L"cmd 2@300", L"tick 1@450"}));
}

TEST_F(UiLoopTest, TheSystemMenusCloseIsRefusedWhileGreyed) {
    dialog_.onCommand = nullptr;  // IDCANCEL ends the dialog by default
    int moves = 0;
    // The first idle chooses Close while it is greyed, and that is refused. The second idle
    // enables Close and then chooses it, which ends the dialog by default with IDCANCEL, so the
    // idle runs exactly twice.
    toolkit_.onIdle = [&] {
        ++moves;
        if (moves == 2) {
            dialog_.EnableSystemMenuItem(SC_CLOSE, true);
        }
        dialog_.ChooseSystemCommand(SC_CLOSE);
        return true;
    };
    const int result = dialog_.RunModal([this] {
        dialog_.EnableSystemMenuItem(SC_CLOSE, false);
        dialog_.AppendSystemMenu(0, L"");
        // After these two appends the menu holds three entries, with About at index 2.
        dialog_.AppendSystemMenu(0x10, L"&About");
    });
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(dialog_.SystemMenu().size(), 3u);
    EXPECT_EQ(dialog_.SystemMenu()[2].text, L"&About");
}

TEST_F(UiLoopTest, ClicksReachOnlyVisibleEnabledButtons) {
    toolkit_.onIdle = [this] {
        // After the first round of clicks the log has an entry, so this returns false, and the
        // loop stalls as the test expects.
        if (!events_.empty()) {
            return false;
        }
        for (int id : {kHiddenButton, kDisabledButton, kButton}) {
            dialog_.Click(id);
        }
        return true;
    };
    dialog_.RunModal();
    EXPECT_EQ(events_, (Events{L"cmd 10@0"}));
    EXPECT_TRUE(toolkit_.Stalled());
}

// Horizontal values are units times base over 4, and vertical values are units times base over 8,
// rounded to nearest with halves going up. For example, 325*6/4 = 487.5 gives 488, 250*13/8 =
// 406.25 gives 406, and 71*7/4 = 124.25 gives 124.
TEST(UiUnitsTest, DialogUnitsBecomePixelsRoundedAsWindowsDoes) {
    const struct {
        Rect units;
        BaseUnits base;
        Rect pixels;
    } cases[] = {
        {{0, 0, 325, 250}, {6, 13}, {0, 0, 488, 406}},      // 487.5 rounds up
        {{0, 0, 325, 49}, {6, 13}, {0, 0, 488, 80}},        // 79.625
        {{58, 115, 54, 8}, {6, 13}, {87, 187, 81, 13}},     // 186.875
        {{253, 55, 71, 12}, {7, 16}, {443, 110, 124, 24}},  // 442.75, 124.25
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialogUnitsToPixels(c.units, c.base), c.pixels) << c.units.x << "," << c.units.y;
    }
    // The argument behaves as if divided by 52 with halves rounded up: 312 gives 6, 337 (about
    // 6.48) gives 6, and 338 (exactly 6.5) gives 7.
    EXPECT_EQ(AverageCharWidth(312), 6);  // 12 per pair of letters
    EXPECT_EQ(AverageCharWidth(337), 6);
    EXPECT_EQ(AverageCharWidth(338), 7);
}

TEST(UiKeepAwakeTest, RequestsAreRecordedAndTheLastOneHolds) {
    // Resetting first leaves the recorded list holding only this test's requests; the reset at the
    // end empties it again.
    ResetKeepAwake();
    RequestKeepAwake(true);
    EXPECT_TRUE(KeepAwakeHeld());
    RequestKeepAwake(false);
    EXPECT_FALSE(KeepAwakeHeld());
    EXPECT_EQ(KeepAwakeRequests(), (std::vector<bool>{true, false}));
    ResetKeepAwake();
    EXPECT_TRUE(KeepAwakeRequests().empty());
}

}  // namespace
}  // namespace platform::ui
