// The windowed tool's whole road, headless on the virtual clock: the dialog with the update
// control's steps connected, against the simulated dock behind the Intel back end and the outside
// programs run for real; the user is scripted (box answers, clicks, closes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_dialog.h"
#include "gui/steps.h"
#include "platform/text.h"
#include "platform/ui_headless.h"
#include "tests/gui/road_fixture.h"
#include "tests/update/await_worker.h"
#include "update/config_reader.h"
#include "update/update_run.h"

namespace gui {
namespace {

using namespace update;
using namespace guitest;
using platform::ui::Box;
using Texts = std::vector<std::wstring>;

const std::wstring kPowerEnd =
    L"Tavrin USB-C Z9 Dock|The update is successful.\nDisconnect the AC Adapter and host platform "
    L"from the Dock to complete the update.";
const std::wstring kHubFailedEnd =
    L"Tavrin USB-C Z9 Dock|The update failed: hub chips.\nDisconnect the AC Adapter and host "
    L"platform from the Dock, connect them again and run the tool again.";
const std::wstring kExitRefused = std::wstring(kAppTitle) + L"|" + kExitRefusedText;
const std::string kRule = "====================================\r\n";
const std::string kIspDone = "Chip reset... done!\r\nISP completed!\r\n";
const std::string kHubVersionsTail = "New F/W Version: 1.25.1.5\r\n";
const wchar_t* const kPreparing = L"Preparing to start the firmware update...";

class WindowedRoadTest;

// A road and what it leaves; the defaults are those of a road that gets to the version pass.
struct Road {
    const char* name;
    std::function<void(WindowedRoadTest&)> arrange;
    Texts boxes{};                            // "caption|text", in order
    bool gpio = true;                         // the pass switched the GPIO on, the finish off
    std::optional<std::string> logTail = "";  // how the run log ends; none: no run log
    std::wstring status = kPreparing;         // IDC_STATUS at the end
    std::array<bool, 3> newFirmware{true, true, true};  // Host, Port#1, Port#2 hold the new image
    bool updated = false;                               // the update ran
    std::function<void(WindowedRoadTest&)> check{};     // what only this road shows
};

void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

class WindowedRoadTest : public WindowedRoadFixture, public ::testing::WithParamInterface<Road> {
  public:
    // What the roads' arrangements and checks use.
    using WindowedRoadFixture::dock_;
    using WindowedRoadFixture::folder_;
    using WindowedRoadFixture::launcher_;
    using WindowedRoadFixture::onPort1Transfer;
    using WindowedRoadFixture::SleepsMs;
    using WindowedRoadFixture::WriteToolConfig;

    WindowedRoadTest() {
        clock_->SetCounterStep(10);  // the engine's short waits spin on the counter
        toolkit_.beforeTimePasses = [] { testing_support::AwaitWorkerEnd(); };
    }

    void Run() {
        StartMachine();
        ConnectSteps(dlg_);
        const auto runUpdate = dlg_.steps.runUpdate;
        dlg_.steps.runUpdate = [this, runUpdate] {
            updateAtUs = clock_->ElapsedUs();
            if (atUpdateStart) {
                atUpdateStart();
            }
            runUpdate();
        };
        dlg_.DoModal();
    }

    // The dock runs the older firmware on these hub chips.
    void OlderOnDock(bool host, bool port1, bool port2) {
        dockConfig_.host.image = SorvinImage(!host);
        dockConfig_.port1->image = KivratImage(!port1);
        dockConfig_.port2->image = SorvinImage(!port2);
    }
    // The user presses Esc when the end message comes up and would read it for a minute.
    void EscapeInTheEndBox() {
        toolkit_.answerBox = [this](const Box& box) -> uint32_t {
            if (box.caption == kUpdateEndCaption) {
                dlg_.dialog().PressEscape();
                return 60'000;
            }
            return 0;
        };
    }
    const platform::ui::HeadlessToolkit::BoxRecord& BoxAt(size_t i) const {
        return toolkit_.Boxes().at(i);
    }
    std::wstring Text(int id) { return dlg_.dialog().Text(id); }
    const platform::ui::ControlState& State(int id) { return dlg_.dialog().State(id); }

    platform::ui::HeadlessToolkit toolkit_;
    ZeltAuxISPToolDlg dlg_{toolkit_};
    std::function<void()> atUpdateStart;
    uint64_t updateAtUs = 0;
};

TEST_P(WindowedRoadTest, Road) {
    const Road& road = GetParam();
    road.arrange(*this);
    Run();

    if (road.check) {
        road.check(*this);
    }
    EXPECT_EQ(toolkit_.BoxTexts(), road.boxes);
    EXPECT_TRUE(toolkit_.QuitRequested());
    EXPECT_FALSE(toolkit_.Stalled());
    // Every end but the missing dock or configuration finishes a run the pass began: the GPIO
    // off again, once, and no copy of the staging left behind.
    EXPECT_EQ(Launches("-dpc 1"), road.gpio ? 2 : 0);
    EXPECT_EQ(Launches("-dpc 0"), road.gpio ? 2 : 0);
    EXPECT_FALSE(GpioOn());
    EXPECT_FALSE(AnyStagedCopy());
    const std::string log = folder_.Read("Tavrin_USB-C_Dock_Z9.log");
    EXPECT_EQ(folder_.Exists("Tavrin_USB-C_Dock_Z9.log"), road.logTail.has_value());
    if (road.logTail) {
        EXPECT_THAT(log, ::testing::EndsWith(*road.logTail));
    }
    EXPECT_EQ(Text(IDC_STATUS), road.status);
    EXPECT_EQ(FlashHolds(sim::Unit::Host, SorvinImage(true)), road.newFirmware[0]);
    EXPECT_EQ(FlashHolds(sim::Unit::Port1, KivratImage(true)), road.newFirmware[1]);
    EXPECT_EQ(FlashHolds(sim::Unit::Port2, SorvinImage(true)), road.newFirmware[2]);
    const std::vector<bool> keepAwake =
        road.updated ? std::vector<bool>{true, false} : std::vector<bool>{};
    EXPECT_EQ(platform::ui::KeepAwakeRequests(), keepAwake);
    EXPECT_EQ(dock_->Violations(), 0);
    EXPECT_EQ(driver_->WrongThreadCalls(), 0);
}

// What a successful hub chip update leaves in the dialog.
void ExpectIspSucceeded(WindowedRoadTest& t) {
    EXPECT_EQ(t.State(IDC_LOG).backgroundColour, kIspSuccessColour);
    EXPECT_TRUE(t.Text(IDC_LOG).ends_with(platform::Utf8ToWide(kIspDone)));
    EXPECT_EQ(t.Text(IDC_CURRENT_VERSION), L"Release 2");
    EXPECT_EQ(t.Text(IDC_EXIT), L"EXIT");
    EXPECT_FALSE(t.State(IDC_PROGRESS).visible);
    EXPECT_FALSE(t.State(IDC_UPDATE).enabled);
    EXPECT_TRUE(t.dlg_.dialog().SystemMenuItemEnabled(platform::ui::SC_CLOSE));
}

// A road whose update writes the hub chips it flagged and ends well.
Road UpdatedRoad(const char* name, std::function<void(WindowedRoadTest&)> arrange,
                 std::function<void(WindowedRoadTest&)> check, Texts boxes = {kPowerEnd}) {
    return {.name = name,
            .arrange = std::move(arrange),
            .boxes = std::move(boxes),
            .logTail = kIspDone,
            .status = L"",
            .updated = true,
            .check = [check](WindowedRoadTest& t) {
                ExpectIspSucceeded(t);
                check(t);
            }};
}

const Road kRoads[] = {
    {.name = "NoDock",
     .arrange =
         [](WindowedRoadTest& t) {
             t.WriteToolConfig();
             std::filesystem::remove_all(t.folder_ / "usb");
             t.folder_.Write("ccg4_dock_fw_update.exe", "left by an earlier run");
         },
     .boxes = {std::wstring(kDockName) + L"|" + kNoDockText},
     .gpio = false,
     .logTail = std::nullopt,
     .status = L"",
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(t.SleepsMs(), std::vector<uint64_t>{1000});  // the finish's second alone
             // The finish deletes only what this run staged.
             EXPECT_TRUE(t.folder_.Exists("ccg4_dock_fw_update.exe"));
             std::filesystem::remove(t.folder_ / "ccg4_dock_fw_update.exe");
             EXPECT_TRUE(t.launcher_.lines.empty());
         }},
    {.name = "NoConfig",
     .arrange = [](WindowedRoadTest&) {},
     .boxes = {L"Error|" + std::wstring(kConfigUnusableText)},
     .gpio = false,
     .logTail = "\r\n" + kRule,
     .status = L"",
     .check = [](WindowedRoadTest& t) { EXPECT_EQ(t.Text(IDC_DOCK_STATUS), kDockDetectedText); }},
    {.name = "EverythingCurrent",
     .arrange = [](WindowedRoadTest& t) { t.WriteToolConfig(); },
     .boxes = {kLatestBox},
     .logTail = kHubVersionsTail,
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(t.Text(IDC_CURRENT_VERSION), L"Release 2");
             EXPECT_TRUE(t.State(IDC_CURRENT_VERSION).visible);
             EXPECT_FALSE(t.State(IDC_UPDATE).visible);
         }},
    // Host and Port#2 flagged; the update starts a second after the pass without a click. An
    // Update command that comes while the end message is up does not run it again.
    UpdatedRoad(
        "AutoLaunchUpdatesHostAndPort2",
        [](WindowedRoadTest& t) {
            t.OlderOnDock(true, false, true);
            t.WriteToolConfig(kNewSet, "AutoLaunch=1\n");
            t.toolkit_.answerBox = [&t](const Box&) {
                t.dlg_.PostCommand(IDC_UPDATE);
                return 1000u;
            };
        },
        [](WindowedRoadTest& t) {
            EXPECT_FALSE(t.State(IDC_UPDATE).visible);
            EXPECT_NE(t.Text(IDC_LOG).find(L"ISP on [Port#2]"), std::wstring::npos);
            EXPECT_EQ(t.Text(IDC_LOG).find(L"ISP on [Port#1]"), std::wstring::npos);
        }),
    {.name = "ClickedUpdateWritesTheAudioPart",
     .arrange =
         [](WindowedRoadTest& t) {
             VersionSet next = kNewSet;
             next.realtek = "3.00";
             t.WriteToolConfig(next, "AutoLaunch=0\n");
             t.toolkit_.onIdle = [&t] {
                 if (!t.State(IDC_UPDATE).visible || !t.State(IDC_UPDATE).enabled) {
                     return false;
                 }
                 t.dlg_.dialog().Click(IDC_UPDATE);
                 return true;
             };
         },
     .boxes = {L"Tavrin USB-C Z9 Dock|The update was successful."},
     .status = L"",
     .updated = true,
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(so::ReadRealtekState(t.folder_.path()).version, "3.00");
             EXPECT_EQ(t.Text(IDC_CURRENT_VERSION), L"Release 2");
         }},
    // The hub chips' native AUX writes fail with the graphics library's error from the update on;
    // the user closes the window from the end message (engine status 0x81).
    {.name = "FailureWithCode6ClosedFromTheEndBox",
     .arrange =
         [](WindowedRoadTest& t) {
             t.OlderOnDock(true, false, true);
             t.WriteToolConfig(kNewSet, "AutoLaunch=1\n");
             t.atUpdateStart = [&t] {
                 t.dock_->Inject(sim::Fault(sim::FaultKind::Fail)
                                     .Result(6)
                                     .Vendor(-2)
                                     .On(sim::TransferKind::NativeWrite)
                                     .Times(sim::kAlways));
             };
             t.EscapeInTheEndBox();
         },
     .boxes = {kHubFailedEnd},
     .logTail = "ISP failed!\r\nGfx Error (-2): Native-AUX-Write: failed! (Err code: 0xFFFE)",
     .status = L"The update failed: hub chips.",
     .newFirmware = {false, true, false},
     .updated = true,
     .check =
         [](WindowedRoadTest& t) {
             EXPECT_EQ(ZeltAuxIsp::GetIspStatus(), ISP_STATUS_FAILED);
             EXPECT_EQ(t.State(IDC_LOG).backgroundColour, kIspFailureColour);
             EXPECT_EQ(t.Text(IDC_CURRENT_VERSION), L"N/A");
             EXPECT_FALSE(t.BoxAt(0).answered);  // the close ended it
         }},
    // Every transfer takes 100 ms: the engine's run outlasts the fixed 220 s.
    UpdatedRoad(
        "TheWorkerOutlastsTheFixedWait",
        [](WindowedRoadTest& t) {
            t.OlderOnDock(true, false, false);
            t.WriteToolConfig(kNewSet, "AutoLaunch=1\n");
            t.atUpdateStart = [&t] {
                sim::Timing slow;
                slow.perTransferUs = 100'000;
                t.dock_->SetTiming(slow);
            };
        },
        [](WindowedRoadTest& t) { EXPECT_GT(t.BoxAt(0).openedUs - t.updateAtUs, 220'000'000u); }),
    // The re-check, armed by the matching set, fires while the latest-firmware box is open; the
    // dock is gone by then.
    {.name = "TheDockGoneAtTheRecheckInsideABox",
     .arrange =
         [](WindowedRoadTest& t) {
             t.WriteToolConfig();
             t.toolkit_.answerBox = [&t](const Box& box) -> uint32_t {
                 if (box.caption + L"|" + box.text == kLatestBox) {
                     std::filesystem::remove_all(t.folder_ / "usb");
                     return 5000;
                 }
                 return 0;
             };
         },
     .boxes = {kLatestBox,
               L"Warnning|Tavrin USB-C Dock Z9 is not connected, please connect it before run "
               L"this utility!"},
     .logTail = kHubVersionsTail,
     .check =
         [](WindowedRoadTest& t) {
             const auto opened = t.BoxAt(1).openedUs - t.BoxAt(0).openedUs;
             EXPECT_GE(opened, 1'000'000u);
             EXPECT_LT(opened, 1'010'000u);
             EXPECT_FALSE(t.BoxAt(0).answered);  // the finish's quit closed it
         }},
    // Esc while the engine writes Port#1 (status 1) is refused; the run goes on to its end.
    UpdatedRoad(
        "EscapeDuringTheIspRunIsRefused",
        [](WindowedRoadTest& t) {
            t.OlderOnDock(true, true, true);
            t.WriteToolConfig(kNewSet, "AutoLaunch=1\n");
            auto arrived = std::make_shared<std::latch>(1);
            auto release = std::make_shared<std::latch>(1);
            auto held = std::make_shared<std::atomic<bool>>(false);
            const std::thread::id ui = std::this_thread::get_id();
            t.onPort1Transfer = [=] {
                if (std::this_thread::get_id() != ui &&
                    ZeltAuxIsp::GetIspStatus() == ISP_STATUS_RUNNING && !held->exchange(true)) {
                    arrived->count_down();
                    release->wait();
                }
            };
            // 0: before the run, 1: Esc pressed while the worker waits, 2: the worker let go.
            auto step = std::make_shared<int>(0);
            t.toolkit_.beforeTimePasses = [&t, arrived, release, step] {
                if (*step == 0 && IspRunActive()) {
                    arrived->wait();
                    EXPECT_FALSE(t.dlg_.dialog().SystemMenuItemEnabled(platform::ui::SC_CLOSE));
                    t.dlg_.dialog().PressEscape();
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
    // Esc while the end message is up, the engine's run done (status 0xFF): the finish runs
    // once, and the box goes with the dialog.
    UpdatedRoad(
        "EscapeInTheEndBoxAfterADoneRun",
        [](WindowedRoadTest& t) {
            t.OlderOnDock(true, false, true);
            t.WriteToolConfig(kNewSet, "AutoLaunch=1\n");
            t.EscapeInTheEndBox();
        },
        [](WindowedRoadTest& t) {
            EXPECT_EQ(ZeltAuxIsp::GetIspStatus(), ISP_STATUS_DONE);
            EXPECT_FALSE(t.BoxAt(0).answered);
            EXPECT_LT(t.BoxAt(0).closedUs - t.BoxAt(0).openedUs, 60'000'000u);
        }),
    // The update is offered, and the user closes the window instead (status 0): the finish runs.
    {.name = "CloseAfterThePassFinishesTheRun",
     .arrange =
         [](WindowedRoadTest& t) {
             t.OlderOnDock(true, false, true);
             t.WriteToolConfig(kNewSet, "AutoLaunch=0\n");
             t.toolkit_.onIdle = [&t] {
                 if (t.toolkit_.QuitRequested()) {
                     return false;
                 }
                 EXPECT_TRUE(t.State(IDC_UPDATE).visible);
                 EXPECT_TRUE(t.State(IDC_UPDATE).enabled);
                 t.dlg_.dialog().ChooseSystemCommand(platform::ui::SC_CLOSE);
                 return true;
             };
         },
     .newFirmware = {false, true, false}},
};

INSTANTIATE_TEST_SUITE_P(Roads, WindowedRoadTest, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gui
