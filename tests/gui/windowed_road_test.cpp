// The windowed tool's own roads, headless on the virtual clock, against the simulated machine
// (tests/e2e/machine.h, the dock behind the Intel back end; the roads both programs share are in
// tests/e2e/scenario_test.cpp): the user is scripted (box answers, clicks, Esc, closes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui_headless.h"
#include "tests/e2e/windowed_fixture.h"
#include "tests/update/logged_end.h"
#include "update/update_run.h"

namespace gui {
namespace {

using namespace update;
using e2e::DockParts;
using e2e::NewSet;
using platform::ui::Box;
using Texts = std::vector<std::wstring>;
using testing_support::LoggedEnd;

const std::wstring kPowerEnd =
    L"Tavrin USB-C Z9 Dock|The update is successful.\nDisconnect the AC Adapter and host platform "
    L"from the Dock to complete the update.";
const std::wstring kHubFailedEnd =
    L"Tavrin USB-C Z9 Dock|The update failed: hub chips.\nDisconnect the AC Adapter and host "
    L"platform from the Dock, connect them again and run the tool again.";
const std::wstring kLatestBox =
    L"Tavrin USB-C Z9 Dock|Current firmware is the latest one\nPlease click OK to Exit";
const std::wstring kExitRefused = std::wstring(kAppTitle) + L"|" + kExitRefusedText;
const std::string kIspDone = "Chip reset... done!\r\nISP completed!\r\n";
const wchar_t* const kPreparing = L"Preparing to start the firmware update...";
// Host and Port#2 at the older set.
constexpr DockParts kHostAndPort2{false, true, false, true, false};

class WindowedRoadTest;

// A road and what it leaves; the defaults are those of a road that gets to the version pass.
struct Road {
    const char* name;
    DockParts older = e2e::kNoParts;                 // the dock's parts at the older release
    bool autoLaunch = true;                          // [FennixTool] AutoLaunch
    std::function<void(WindowedRoadTest&)> arrange;  // the machine and the user, before the run
    Texts boxes{};                                   // "caption|text", in order
    bool gpio = true;                         // the pass switched the GPIO on, the finish off
    std::optional<std::string> logTail = "";  // how the run log ends; none: no run log
    std::wstring status = kPreparing;         // IDC_STATUS at the end
    DockParts after = e2e::kAllParts;         // the parts at the new release afterwards
    bool updated = false;                     // the update ran
    std::function<void(WindowedRoadTest&)> check{};  // what only this road shows
};

void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

class WindowedRoadTest : public ::testing::TestWithParam<Road> {
  public:
    WindowedRoadTest() {
        e2e::MachineSpec spec;
        spec.older = GetParam().older;
        spec.autoLaunch = GetParam().autoLaunch;
        w.machine.Lay(spec);
        w.machine.SetConfig("Firmware Update", "PrintTimeStamp", "0");
        w.NewRun();
    }

    // The user presses Esc when the end message comes up and would read it for a minute.
    void EscapeInTheEndBox() {
        w.toolkit().answerBox = [this](const Box& box) -> uint32_t {
            if (box.caption == kUpdateEndCaption) {
                w.dlg().dialog().PressEscape();
                return 60'000;
            }
            return 0;
        };
    }
    const platform::ui::HeadlessToolkit::BoxRecord& BoxAt(size_t i) {
        return w.toolkit().Boxes().at(i);
    }
    int Launches(const std::string& switches) {
        int n = 0;
        for (const std::string& line : w.machine.Launcher().lines) {
            n += line.ends_with(" " + switches);
        }
        return n;
    }

    // Notes when the Cypress update starts and which of the user's windows are up then.
    void RecordTheCypressStart() {
        w.machine.Launcher().afterRun = [this](const std::string& line) {
            if (line.find(" -bf ") != std::string::npos) {
                cypressStartUs = w.clock->ElapsedUs();
                const auto& boxes = w.toolkit().Boxes();
                refusalOpenAtCypressStart = !boxes.empty() && boxes[0].closedUs == 0;
                aboutOpenAtCypressStart = w.toolkit().Dialogs().size() == 2;
            }
        };
    }

    e2e::WindowedProgram w;
    uint64_t cypressStartUs = 0;
    uint64_t aboutClosedUs = 0;
    bool refusalOpenAtCypressStart = false;
    bool aboutOpenAtCypressStart = false;
};

TEST_P(WindowedRoadTest, Road) {
    const Road& road = GetParam();
    road.arrange(*this);
    w.Run();

    if (road.check) {
        road.check(*this);
    }
    e2e::Machine& m = w.machine;
    EXPECT_EQ(w.Boxes(), road.boxes);
    EXPECT_TRUE(w.toolkit().QuitRequested());
    EXPECT_FALSE(w.toolkit().Stalled());
    // Every end but the missing dock or configuration finishes a run the pass began: the GPIO
    // off again, once, and no copy of the staging left behind.
    EXPECT_EQ(Launches("-dpc 1"), road.gpio ? 2 : 0);
    EXPECT_EQ(Launches("-dpc 0"), road.gpio ? 2 : 0);
    EXPECT_FALSE(m.GpioOn());
    EXPECT_EQ(m.StagedLeft(), std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::exists(m.ToolFolder() / "Tavrin_USB-C_Dock_Z9.log"),
              road.logTail.has_value());
    if (road.logTail) {
        EXPECT_THAT(m.RunLog(), ::testing::EndsWith(*road.logTail));
    }
    EXPECT_EQ(w.Text(IDC_STATUS), road.status);
    EXPECT_EQ(m.Updated(), road.after);
    const std::vector<bool> keepAwake =
        road.updated ? std::vector<bool>{true, false} : std::vector<bool>{};
    EXPECT_EQ(platform::ui::KeepAwakeRequests(), keepAwake);
    EXPECT_EQ(m.Dock().Violations(), 0);
    EXPECT_EQ(m.DriverViolations(), 0);
}

// What a successful hub chip update leaves in the dialog.
void ExpectIspSucceeded(WindowedRoadTest& t) {
    EXPECT_EQ(t.w.State(IDC_LOG).backgroundColour, kIspSuccessColour);
    EXPECT_TRUE(t.w.Text(IDC_LOG).ends_with(platform::Utf8ToWide(kIspDone)));
    EXPECT_EQ(t.w.Text(IDC_CURRENT_VERSION), platform::Utf8ToWide(NewSet().info));
    EXPECT_EQ(t.w.Text(IDC_EXIT), L"EXIT");
    EXPECT_FALSE(t.w.State(IDC_PROGRESS).visible);
    EXPECT_FALSE(t.w.State(IDC_UPDATE).enabled);
    EXPECT_TRUE(t.w.dlg().dialog().SystemMenuItemEnabled(platform::ui::SC_CLOSE));
}

// A road whose update writes the hub chips it flagged and ends well.
Road UpdatedRoad(const char* name, DockParts older, std::function<void(WindowedRoadTest&)> arrange,
                 std::function<void(WindowedRoadTest&)> check, Texts boxes = {kPowerEnd}) {
    std::string logTail = kIspDone + LoggedEnd(boxes.back());
    return {.name = name,
            .older = older,
            .arrange = std::move(arrange),
            .boxes = std::move(boxes),
            .logTail = std::move(logTail),
            .status = L"",
            .updated = true,
            .check = [check](WindowedRoadTest& t) {
                ExpectIspSucceeded(t);
                check(t);
            }};
}

const Road kRoads[] = {
    {.name = "NoDockLeavesAnEarlierRunsCopy",
     .arrange =
         [](WindowedRoadTest& t) {
             t.w.machine.Unplug();
             std::ofstream(t.w.machine.ToolFolder() / "ccg4_dock_fw_update.exe")
                 << "left by an earlier run";
         },
     .boxes = {std::wstring(kDockName) + L"|" + kNoDockText},
     .gpio = false,
     .logTail = std::nullopt,
     .status = L"",
     .check =
         [](WindowedRoadTest& t) {
             std::vector<uint64_t> sleeps;
             for (const auto& wait : t.w.clock->Sleeps()) {
                 sleeps.push_back(wait.microseconds / 1000);
             }
             EXPECT_EQ(sleeps, std::vector<uint64_t>{1000});  // the finish's second alone
             // The finish deletes only what this run staged.
             const auto left = t.w.machine.ToolFolder() / "ccg4_dock_fw_update.exe";
             EXPECT_TRUE(std::filesystem::exists(left));
             std::filesystem::remove(left);
             EXPECT_TRUE(t.w.machine.Launcher().lines.empty());
         }},
    // An Update command that comes while the end message is up does not run the update again.
    UpdatedRoad(
        "AnUpdateCommandInTheEndBoxDoesNotRunItAgain", kHostAndPort2,
        [](WindowedRoadTest& t) {
            t.w.toolkit().answerBox = [&t](const Box&) {
                t.w.dlg().PostCommand(IDC_UPDATE);
                return 1000u;
            };
        },
        [](WindowedRoadTest& t) {
            EXPECT_FALSE(t.w.State(IDC_UPDATE).visible);
            EXPECT_NE(t.w.Text(IDC_LOG).find(L"ISP on [Port#2]"), std::wstring::npos);
            EXPECT_EQ(t.w.Text(IDC_LOG).find(L"ISP on [Port#1]"), std::wstring::npos);
        }),
    {.name = "ClickedUpdateWritesTheAudioPart",
     .older = DockParts{false, false, false, false, true},
     .autoLaunch = false,
     .arrange =
         [](WindowedRoadTest& t) {
             t.w.toolkit().onIdle = [&t] {
                 if (!t.w.State(IDC_UPDATE).visible || !t.w.State(IDC_UPDATE).enabled) {
                     return false;
                 }
                 t.w.dlg().dialog().Click(IDC_UPDATE);
                 return true;
             };
         },
     .boxes = {L"Tavrin USB-C Z9 Dock|The update was successful."},
     .status = L"",
     .updated = true,
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(t.w.Text(IDC_CURRENT_VERSION), platform::Utf8ToWide(NewSet().info));
         }},
    // The hub chips' native AUX writes fail with the graphics library's error; the user closes
    // the window from the end message (engine status 0x81).
    {.name = "ClosedFromTheEndBoxOfAFailedRun",
     .older = kHostAndPort2,
     .arrange =
         [](WindowedRoadTest& t) {
             t.w.machine.Dock().Inject(sim::Fault(sim::FaultKind::Fail)
                                           .Result(6)
                                           .Vendor(-2)
                                           .On(sim::TransferKind::NativeWrite)
                                           .Times(sim::kAlways));
             t.EscapeInTheEndBox();
         },
     .boxes = {kHubFailedEnd},
     .logTail = "ISP failed!\r\nGfx Error (-2): Native-AUX-Write: failed! (Err code: 0xFFFE)\r\n" +
                LoggedEnd(kHubFailedEnd),
     .status = L"The update failed: hub chips.",
     .after = DockParts{.host = false, .port2 = false},
     .updated = true,
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(ZeltAuxIsp::GetIspStatus(), ISP_STATUS_FAILED);
             EXPECT_EQ(t.w.State(IDC_LOG).backgroundColour, kIspFailureColour);
             EXPECT_EQ(t.w.Text(IDC_CURRENT_VERSION), L"N/A");
             EXPECT_FALSE(t.BoxAt(0).answered);  // the close ended it
         }},
    // The re-check, armed by the matching set, fires while the latest-firmware box is open; the
    // dock is gone by then.
    {.name = "TheDockGoneAtTheRecheckInsideABox",
     .arrange =
         [](WindowedRoadTest& t) {
             t.w.toolkit().answerBox = [&t](const Box& box) -> uint32_t {
                 if (box.caption + L"|" + box.text == kLatestBox) {
                     t.w.machine.Unplug();
                     return 5000;
                 }
                 return 0;
             };
         },
     .boxes = {kLatestBox,
               L"Warnning|Tavrin USB-C Dock Z9 is not connected, please connect it before run "
               L"this utility!"},
     .logTail = "New F/W Version: " + NewSet().sorvin + "\r\n",
     .check =
         [](WindowedRoadTest& t) {
             const auto opened = t.BoxAt(1).openedUs - t.BoxAt(0).openedUs;
             EXPECT_GE(opened, 1'000'000u);
             EXPECT_LT(opened, 1'010'000u);
             EXPECT_FALSE(t.BoxAt(0).answered);  // the finish's quit closed it
         }},
    // Esc while the engine writes Port#1 (status 1) is refused; the run goes on to its end.
    UpdatedRoad(
        "EscapeDuringTheIspRunIsRefused", DockParts{false, true, true, true, false},
        [](WindowedRoadTest& t) {
            auto arrived = std::make_shared<platform::Latch>(1);
            auto release = std::make_shared<platform::Latch>(1);
            auto held = std::make_shared<std::atomic<bool>>(false);
            const std::thread::id ui = std::this_thread::get_id();
            t.w.machine.onPort1Transfer = [=] {
                if (std::this_thread::get_id() != ui &&
                    ZeltAuxIsp::GetIspStatus() == ISP_STATUS_RUNNING && !held->exchange(true)) {
                    arrived->count_down();
                    release->wait();
                }
            };
            // 0: before the run, 1: Esc pressed while the worker waits, 2: the worker let go.
            auto step = std::make_shared<int>(0);
            t.w.toolkit().beforeTimePasses = [&t, arrived, release, step] {
                if (*step == 0 && IspRunActive()) {
                    arrived->wait();
                    EXPECT_FALSE(t.w.dlg().dialog().SystemMenuItemEnabled(platform::ui::SC_CLOSE));
                    t.w.dlg().dialog().PressEscape();
                    *step = 1;
                    return;
                }
                if (*step == 1) {
                    release->count_down();
                    *step = 2;
                }
                testing_support::AwaitWorkerEnd();
            };
        },
        [](WindowedRoadTest& t) { EXPECT_EQ(t.BoxAt(0).box.icon, platform::ui::BoxIcon::Warning); },
        {kExitRefused, kPowerEnd}),
    // Esc while the engine writes, and the user leaves the refusal open for an hour: the box
    // holds nothing; the Cypress update starts while it is up, and the end message waits its
    // turn.
    UpdatedRoad(
        "ARefusalLeftOpenDoesNotHoldTheRun", DockParts{true, true, false, true, false},
        [](WindowedRoadTest& t) {
            t.w.toolkit().beforeTimePasses = [&t, escaped = false]() mutable {
                if (!escaped && IspRunActive()) {
                    t.w.dlg().dialog().PressEscape();
                    escaped = true;
                }
                testing_support::AwaitWorkerEnd();
            };
            t.w.toolkit().answerBox = [](const Box& box) {
                return box.text == kExitRefusedText ? 3'600'000u : 0u;
            };
            t.RecordTheCypressStart();
        },
        [](WindowedRoadTest& t) {
            const auto& refusal = t.BoxAt(0);
            ASSERT_NE(t.cypressStartUs, 0u);
            EXPECT_LT(t.cypressStartUs, refusal.closedUs);
            EXPECT_TRUE(t.refusalOpenAtCypressStart);
            EXPECT_GE(t.BoxAt(1).openedUs, refusal.closedUs);
            EXPECT_TRUE(refusal.answered);
        },
        {kExitRefused, kPowerEnd}),
    // The about box, opened while the engine writes and left open: the run goes on to its last
    // phase; the end message waits until the user closes it.
    UpdatedRoad(
        "AnAboutBoxLeftOpenDoesNotHoldTheRun", DockParts{true, true, false, true, false},
        [](WindowedRoadTest& t) {
            // The user closes it once nothing else can happen, or after an hour.
            const auto close = [&t] {
                const auto& open = t.w.toolkit().Dialogs();
                if (open.size() != 2) {
                    return false;
                }
                t.aboutClosedUs = t.w.clock->ElapsedUs();
                open.back()->Click(platform::ui::IDOK);
                return true;
            };
            t.w.toolkit().beforeTimePasses = [&t, close, openedUs = uint64_t{0}]() mutable {
                if (openedUs == 0 && IspRunActive()) {
                    t.w.dlg().dialog().ChooseSystemCommand(IDM_ABOUTBOX);
                    openedUs = t.w.clock->ElapsedUs();
                } else if (openedUs != 0 && t.w.clock->ElapsedUs() > openedUs + 3'600'000'000) {
                    close();
                }
                testing_support::AwaitWorkerEnd();
            };
            t.w.toolkit().onIdle = close;
            t.RecordTheCypressStart();
        },
        [](WindowedRoadTest& t) {
            ASSERT_NE(t.cypressStartUs, 0u);
            EXPECT_TRUE(t.aboutOpenAtCypressStart);
            EXPECT_GE(t.aboutClosedUs, t.cypressStartUs);
            EXPECT_GE(t.BoxAt(0).openedUs, t.aboutClosedUs);
        }),
    // Esc while the end message is up, the engine's run done (status 0xFF): the finish runs
    // once, and the box goes with the dialog.
    UpdatedRoad(
        "EscapeInTheEndBoxAfterADoneRun", kHostAndPort2,
        [](WindowedRoadTest& t) { t.EscapeInTheEndBox(); },
        [](WindowedRoadTest& t) {
            EXPECT_EQ(ZeltAuxIsp::GetIspStatus(), ISP_STATUS_DONE);
            EXPECT_FALSE(t.BoxAt(0).answered);
            EXPECT_LT(t.BoxAt(0).closedUs - t.BoxAt(0).openedUs, 60'000'000u);
        }),
    // The update is offered, and the user closes the window instead (status 0): the finish runs.
    {.name = "CloseAfterThePassFinishesTheRun",
     .older = kHostAndPort2,
     .autoLaunch = false,
     .arrange =
         [](WindowedRoadTest& t) {
             t.w.toolkit().onIdle = [&t] {
                 if (t.w.toolkit().QuitRequested()) {
                     return false;
                 }
                 EXPECT_TRUE(t.w.State(IDC_UPDATE).visible);
                 EXPECT_TRUE(t.w.State(IDC_UPDATE).enabled);
                 t.w.dlg().dialog().ChooseSystemCommand(platform::ui::SC_CLOSE);
                 return true;
             };
         },
     .after = DockParts{.host = false, .port2 = false}},
};

INSTANTIATE_TEST_SUITE_P(Roads, WindowedRoadTest, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gui
