#include "update/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "sim/outside/dock_state.h"
#include "tests/update/logged_end.h"
#include "tests/update/update_run_fixture.h"

namespace update::testing {
namespace {

using Strings = std::vector<std::wstring>;
using testing_support::LoggedEnd;

std::wstring Widen(const std::string& s) {
    return platform::Utf8ToWide(s);
}

// The status line after the run: empty on success, else the end message's first line.
std::wstring StatusAfter(const std::wstring& boxEvent) {
    if (boxEvent.find(L"|The update failed") == std::wstring::npos) {
        return L"";
    }
    const std::size_t from = boxEvent.find(L'|') + 1;
    return boxEvent.substr(from, boxEvent.find(L'\n') - from);
}

// ---- Which parts run, the waits, the end message and the version field, by the flags.

struct FlagCase {
    const char* name;
    bool audio, host, port1, port2, cypress, hdmi;
    std::array<bool, 3> programmed;  // instances the dock saw programmed
    std::wstring box;
    const wchar_t* versionField;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateRunFlagsTest : public UpdateRunTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(UpdateRunFlagsTest, PartsWaitsEndMessageAndVersionField) {
    const FlagCase& c = GetParam();
    platform::ui::ResetKeepAwake();
    if (c.audio) {
        StageAudio();
    }
    SetFlags(c.audio, c.host, c.port1, c.port2, c.cypress);
    m_bHDMI_Connected = c.hdmi;

    RunUpdate(window_);

    for (IspPort p = 0; p < 3; ++p) {
        EXPECT_EQ(theIsp.GetPortStatus(p) == ISP_STATUS_DONE, c.programmed[p]) << p;
    }
    EXPECT_EQ(Events(L"box"), Strings{c.box});
    EXPECT_EQ(window_.ItemText(IDC_CURRENT_VERSION), c.versionField);
    EXPECT_EQ(window_.ItemText(IDC_STATUS), StatusAfter(c.box));
    // The system stays awake from the start of the run until its parts are written.
    EXPECT_EQ(platform::ui::KeepAwakeRequests(), (std::vector<bool>{true, false}));
    EXPECT_EQ(dock_->Violations(), 0);
    const bool hub = c.host || c.port1 || c.port2;
    std::vector<uint64_t> sleeps = UiSleepsMs();
    if (c.audio) {
        // The write, 100 steps of 100 ms, then 300 ms.
        ASSERT_GE(sleeps.size(), 101u);
        EXPECT_EQ(std::vector<uint64_t>(sleeps.begin(), sleeps.begin() + 100),
                  std::vector<uint64_t>(100, 100));
        EXPECT_EQ(sleeps[100], 300u);
        sleeps.erase(sleeps.begin(), sleeps.begin() + 101);
    }
    if (hub) {
        ASSERT_GE(sleeps.size(), 3u);
        EXPECT_EQ(std::vector<uint64_t>(sleeps.begin(), sleeps.begin() + 3),
                  (std::vector<uint64_t>{500, 1000, 500}));
        // The wait ended with the engine, well before the fixed 150/220 s.
        ASSERT_EQ(boxAtUs_.size(), 1u);
        EXPECT_LT(boxAtUs_[0], 150'000'000u);
    }
    // The finish: 1 s, then the end of the loop.
    EXPECT_EQ(sleeps.back(), 1000u);
    EXPECT_EQ(window_.events.back(), L"quit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Flags, UpdateRunFlagsTest,
    ::testing::Values(
        FlagCase{"OnlyAudio", true, false, false, false, false, true, {}, kPlainEnd, L"RZ3 2.0"},
        FlagCase{"OnlyPort2",
                 false,
                 false,
                 false,
                 true,
                 false,
                 true,
                 {false, false, true},
                 kPlainEnd,
                 L"RZ3 2.0"},
        FlagCase{"OnlyPort2WithoutHdmi",
                 false,
                 false,
                 false,
                 true,
                 false,
                 false,
                 {false, false, true},
                 kPlainEnd,
                 L"RZ3 2.0"},
        // Port#1 is not handed over while it did not answer: nothing is programmed.
        FlagCase{"Port1WithoutHdmi",
                 false,
                 false,
                 true,
                 false,
                 false,
                 false,
                 {},
                 L"box Tavrin USB-C Z9 Dock|The update failed: hub chips.\nPlease run the tool "
                 L"again.",
                 L"RZ3 1.0"},
        FlagCase{"OnlyHost",
                 false,
                 true,
                 false,
                 false,
                 false,
                 true,
                 {true, false, false},
                 kPowerEnd,
                 L"RZ3 2.0"},
        FlagCase{"ThreeChips",
                 false,
                 true,
                 true,
                 true,
                 false,
                 true,
                 {true, true, true},
                 kPowerEnd,
                 L"RZ3 2.0"},
        FlagCase{"OnlyCypress", false, false, false, false, true, true, {}, kPowerEnd, L"RZ3 2.0"},
        FlagCase{"Everything",
                 true,
                 true,
                 true,
                 true,
                 true,
                 true,
                 {true, true, true},
                 kPowerEnd,
                 L"RZ3 2.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A Host update that succeeds: who holds the back end when, the run log and the colour.

TEST_F(UpdateRunTest, HostSucceedsWithTheBackEndPassedBetweenThreads) {
    SetFlags(false, true, false, false, false);
    int secondRuns = 0;
    window_.onBox = [&](const std::wstring&) {
        // Update clicked again while the end message is up: nothing happens.
        const std::size_t before = window_.events.size();
        RunUpdate(window_);
        secondRuns += window_.events.size() != before;
    };

    RunUpdate(window_);

    // UI Close, worker Init, transfers, worker Close, then the signal, then UI Init.
    const auto& calls = gfx_->calls;
    ASSERT_EQ(calls.size(), 4u);
    const std::thread::id worker = calls[1].thread;
    EXPECT_NE(worker, uiThread_);
    EXPECT_EQ(calls[0].op + "@" + (calls[0].thread == uiThread_ ? "ui" : "worker"), "Close@ui");
    EXPECT_EQ(calls[1].op, "Init");
    EXPECT_EQ(calls[2].op, "Close");
    EXPECT_EQ(calls[2].thread, worker);
    EXPECT_FALSE(calls[2].workerEnded);
    EXPECT_EQ(calls[3].op, "Init");
    EXPECT_EQ(calls[3].thread, uiThread_);
    EXPECT_TRUE(calls[3].workerEnded);
    const auto trace = dock_->Trace();
    ASSERT_FALSE(trace.empty());
    for (const auto& t : trace) {
        EXPECT_EQ(t.thread, worker);
        EXPECT_GE(t.timeUs, calls[1].atUs);
        EXPECT_LE(t.timeUs, calls[2].atUs);
    }

    const std::string log = Read("run.log");
    EXPECT_EQ(log.rfind("-------------------------------------\r\n", 0), 0u);
    EXPECT_NE(log.find("\r\n-------------------------------------\r\nStart ZELT ISP...\r\nISP on "
                       "[Host]:\r\n"),
              std::string::npos);
    // The engine's lines and outcome, then the end message, which the log view does not get.
    const std::string tail = "Chip reset... done!\r\nISP completed!\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size() - LoggedEnd(kPowerEnd).size()),
              tail + LoggedEnd(kPowerEnd));
    const std::wstring view = window_.ItemText(IDC_LOG);
    EXPECT_EQ(view.substr(view.size() - tail.size()), Widen(tail));
    EXPECT_EQ(Widen(log.substr(log.find("Start ZELT"))), view + Widen(LoggedEnd(kPowerEnd)));

    // The colour, the controls unlocked but Update left disabled, then the end.
    const Strings& e = window_.events;
    const auto at = [&](const std::wstring& event) {
        return std::find(e.begin(), e.end(), event) - e.begin();
    };
    EXPECT_LT(at(L"disable controls"), at(L"bg 1023=78F0A0"));
    EXPECT_LT(at(L"bg 1023=78F0A0"), at(L"enable controls"));
    EXPECT_EQ(e[at(L"enable controls") + 1], L"enable 1031=0");
    EXPECT_LT(at(L"kill 1"), at(L"bg 1023=78F0A0"));
    EXPECT_LT(at(L"enable controls"), at(kPowerEnd));
    EXPECT_EQ(secondRuns, 0);
    // The new set once, after the end message of a run that succeeded whole.
    EXPECT_EQ(Events(L"text 1071"), Strings{L"text 1071=RZ3 2.0"});
    EXPECT_EQ(e[at(kPowerEnd) + 1], L"text 1071=RZ3 2.0");
    EXPECT_EQ(e[at(kPowerEnd) + 2], L"quit 0");
    EXPECT_EQ(e.size(), static_cast<std::size_t>(at(kPowerEnd) + 3));
    EXPECT_FALSE(window_.TimerArmed(IDT_ISP_POLL));
    EXPECT_FALSE(IspRunActive());
}

// ---- Failures: never a success message, the version field unchanged.

class UpdateRunFailureTest;

struct FailureCase {
    const char* name;
    bool audio, host, port1, port2, cypress;
    std::function<void(UpdateRunFailureTest&, sim::HubDock&, TracingLauncher&)> arrange;
    std::string logTail;  // the run log's end before the end message
    std::wstring box;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateRunFailureTest : public UpdateRunTest,
                             public ::testing::WithParamInterface<FailureCase> {
  public:
    using UpdateRunTest::StageAudio;
    using UpdateRunTest::Write;
};

TEST_P(UpdateRunFailureTest, NamesWhatFailedAndLeavesTheVersion) {
    const FailureCase& c = GetParam();
    SetFlags(c.audio, c.host, c.port1, c.port2, c.cypress);
    if (c.arrange) {
        c.arrange(*this, *dock_, launcher_);
    }

    RunUpdate(window_);

    EXPECT_EQ(Events(L"box"), Strings{c.box});
    EXPECT_EQ(window_.ItemText(IDC_CURRENT_VERSION), L"RZ3 1.0");
    EXPECT_EQ(Events(L"text 1071"), Strings{});  // the field was never touched
    // The log view stays hidden: the status line shows the failure.
    EXPECT_EQ(window_.ItemText(IDC_STATUS), StatusAfter(c.box));
    // The cause, then the end message.
    const std::string log = std::filesystem::exists("run.log") ? Read("run.log") : "";
    const std::string tail = c.logTail + LoggedEnd(c.box);
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    if (c.host || c.port1 || c.port2) {
        const bool done = log.find("ISP completed!") != std::string::npos;
        EXPECT_EQ(Events(L"bg 1023"),
                  (done ? Strings{L"bg 1023=78F0A0"} : Strings{L"bg 1023=B4A0F0"}));
        EXPECT_EQ(Events(L"text 1075=ISP failed!").size(), done ? 0u : 1u);
    }
}

const std::wstring kHubFailedPower =
    L"box Tavrin USB-C Z9 Dock|The update failed: hub chips.\nDisconnect the AC Adapter and host "
    L"platform from the Dock, connect them again and run the tool again.";
const std::wstring kHubFailedPlain =
    L"box Tavrin USB-C Z9 Dock|The update failed: hub chips.\nPlease run the tool again.";
const std::wstring kCypressFailedPower =
    L"box Tavrin USB-C Z9 Dock|The update failed: Cypress parts.\nDisconnect the AC Adapter and "
    L"host platform from the Dock, connect them again and run the tool again.";

INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateRunFailureTest,
    ::testing::Values(
        FailureCase{"GfxErrorMinus2", false, true, false, false, false,
                    [](auto&, sim::HubDock& dock, auto&) {
                        dock.Inject(sim::Fault(sim::FaultKind::Fail)
                                        .Result(6)
                                        .Vendor(-2)
                                        .On(sim::TransferKind::NativeWrite)
                                        .Times(sim::kAlways));
                    },
                    "ISP failed!\r\nGfx Error (-2): AUX write: FAIL (0xFFFFFFFE)\r\n",
                    kHubFailedPower},
        FailureCase{"FailureWithCode0", false, true, false, false, false,
                    [](UpdateRunFailureTest& t, auto&, auto&) {
                        // A Host file made for another chip: no chip is programmed, no error.
                        const auto image = isptest::SimImage(sim::ChipType::Velquin, {2, 1, 1}, 0);
                        t.Write("fw0.bin", std::string(image.begin(), image.end()));
                    },
                    "No available ISP file!\r\nISP failed!\r\n", kHubFailedPower},
        FailureCase{"Port1FailsPort2Succeeds", false, true, true, true, false,
                    [](auto&, sim::HubDock& dock, auto&) {
                        dock.Inject(sim::Fault(sim::FaultKind::EraseNoAck).At(sim::Unit::Port1));
                    },
                    "ISP failed!\r\nError (1): EraseFlash: Timeout! (SPI flash might need more "
                    "time to complete.)\r\n",
                    kHubFailedPower},
        // The engine's run ends done, but the flagged Port#1 never answered and was passed over.
        FailureCase{
            "Port1PassedOverWhilePort2Succeeds", false, false, true, true, false,
            [](auto&, sim::HubDock& dock, auto&) {
                dock.Inject(
                    sim::Fault(sim::FaultKind::Silent).At(sim::Unit::Port1).Times(sim::kAlways));
            },
            "Chip reset... done!\r\nISP completed!\r\n", kHubFailedPlain},
        FailureCase{"AudioWriteFails", true, false, false, false, false,
                    [](UpdateRunFailureTest& t, auto&, auto&) { t.StageAudio(-3); },
                    "WriteRealtekEeprom: EEPROMWrite2 failed (-3), not written!\r\n",
                    L"box Tavrin USB-C Z9 Dock|The update failed: audio part.\nPlease run the "
                    L"tool again."},
        FailureCase{"UpdaterExitsNonZero", false, false, false, false, true,
                    [](auto&, auto&, TracingLauncher& launcher) { launcher.exitStatus = 3; },
                    "RunCypressUpdater: the updater failed (exit code 3)!\r\n",
                    kCypressFailedPower},
        FailureCase{
            "UpdaterNeverEnds", false, false, false, false, true,
            [](auto&, auto&, TracingLauncher& launcher) { launcher.exitAfterMs = 10'000'000; },
            "RunCypressUpdater: the updater did not end within 630 s!\r\n",
            L"box Tavrin USB-C Z9 Dock|The update failed: Cypress parts.\nAn update may "
            L"still be in progress: do not disconnect the AC Adapter or the host platform "
            L"from the Dock."},
        // The hub chips end done, then a later or an earlier part fails: the field keeps its
        // set all along, also while the end message is up.
        FailureCase{"HubChipsDoneThenCypressFails", false, true, false, false, true,
                    [](auto&, auto&, TracingLauncher& launcher) { launcher.exitStatus = 3; },
                    "RunCypressUpdater: the updater failed (exit code 3)!\r\n",
                    kCypressFailedPower},
        FailureCase{"AudioFailsThenHubChipsDone", true, true, false, false, false,
                    [](UpdateRunFailureTest& t, auto&, auto&) { t.StageAudio(-3); },
                    "Chip reset... done!\r\nISP completed!\r\n",
                    L"box Tavrin USB-C Z9 Dock|The update failed: audio part.\nDisconnect the AC "
                    L"Adapter and host platform from the Dock, connect them again and run the "
                    L"tool again."},
        FailureCase{"AllThreeFail", true, true, false, false, true,
                    [](UpdateRunFailureTest&, sim::HubDock& dock, TracingLauncher& launcher) {
                        launcher.exitStatus = 1;  // and no audio library at all
                        dock.Inject(sim::Fault(sim::FaultKind::EraseNoAck).At(sim::Unit::Host));
                    },
                    "RunCypressUpdater: the updater failed (exit code 1)!\r\n",
                    L"box Tavrin USB-C Z9 Dock|The update failed: hub chips, audio part, "
                    L"Cypress parts.\nDisconnect the AC Adapter and host platform from the Dock, "
                    L"connect them again and run the tool again."}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an audio library there is nothing to wait for after the write.
TEST_F(UpdateRunTest, AudioWithoutItsLibraryHasNoProgressWait) {
    SetFlags(true, false, false, false, false);
    RunUpdate(window_);
    EXPECT_EQ(UiSleepsMs(), (std::vector<uint64_t>{300, 1000}));
}

// The Cypress parts through the updater stand-in, run for real: its exit status is the outcome.
TEST_F(UpdateRunTest, CypressPartsThroughTheRealUpdater) {
    namespace so = sim::outside;
    RunToEndLauncher realPrograms;
    std::filesystem::copy_file(SIM_UPDATER_EXE, "ccg4_dock_fw_update.exe");
    struct Row {
        const char* name;
        const char* hx3File2Part;  // the part the file for "-hfd1" is made for
        std::wstring box;
        const char* hx3Downstream;
    };
    const Row rows[] = {
        {"every file fits", "HX3", kPowerEnd, "5.0.1"},
        {"a file for another part is refused", "CCG4", kCypressFailedPower, "1.0.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartOver();
        std::filesystem::create_directories("machine");
        ASSERT_TRUE(so::WriteCypressState("machine", so::CypressState{}));
        const struct {
            std::wstring* setting;
            const char* file;
            const char* part;
            const char* version;
        } files[] = {
            {&g_config.BillBoard_File1, "bb1.bin", "BillBoard", "2.0.0"},
            {&g_config.BillBoard_File2, "bb2.bin", "BillBoard", "2.0.1"},
            {&g_config.CCG4_File1, "c1.cyacd", "CCG4", "3.0.0"},
            {&g_config.CCG4_File2, "c2.cyacd", "CCG4", "3.0.1"},
            {&g_config.HX3_File1, "hu.bin", "HX3", "5.0.0"},
            {&g_config.HX3_File2, "hd.bin", row.hx3File2Part, "5.0.1"},
        };
        for (const auto& f : files) {
            ASSERT_TRUE(so::MakeCypressImage(f.file, f.part, f.version));
            *f.setting = platform::Utf8ToWide(f.file);
        }
        SetFlags(false, false, false, false, true);

        RunUpdate(window_);

        EXPECT_EQ(Events(L"box"), Strings{row.box});
        const so::CypressState dock = so::ReadCypressState("machine");
        EXPECT_EQ(dock.ccg4Fw2, "3.0.1");
        EXPECT_EQ(dock.hx3Downstream, row.hx3Downstream);
    }
}

// ---- The worker does not start.

TEST_F(UpdateRunTest, WorkerStartFailureWaitsTheFixedTimeAndNotesItAfterTheEnd) {
    for (const bool hdmi : {true, false}) {
        SCOPED_TRACE(hdmi);
        StartOver();
        SetFlags(false, true, false, false, false);
        m_bHDMI_Connected = hdmi;
        const int fixedS = hdmi ? 220 : 150;
        platform::Thread::FailNextStarts(1);

        RunUpdate(window_);

        // The back end closed for the worker, then opened again on this thread.
        ASSERT_EQ(gfx_->calls.size(), 2u);
        EXPECT_EQ(gfx_->calls[0].op, "Close");
        EXPECT_EQ(gfx_->calls[1].op, "Init");
        EXPECT_EQ(gfx_->calls[1].thread, uiThread_);
        EXPECT_TRUE(Events(L"timer").empty());
        EXPECT_EQ(window_.ticks[IDT_ISP_POLL], 0);
        std::vector<uint64_t> expected{500, 1000, 500};
        expected.insert(expected.end(), fixedS, 1000);
        expected.push_back(1000);  // the finish
        EXPECT_EQ(UiSleepsMs(), expected);
        // Position j of T: the bar reaches 99 percent at the last second.
        Strings positions = Events(L"pos");
        ASSERT_EQ(positions.size(), static_cast<std::size_t>(fixedS));
        EXPECT_EQ(positions.front(), L"pos 0");
        EXPECT_EQ(positions[fixedS / 2], L"pos 50");
        EXPECT_EQ(positions.back(), L"pos 99");

        const Strings& e = window_.events;
        ASSERT_GE(e.size(), 3u);
        EXPECT_EQ(e[e.size() - 3], kHubFailedPower);
        EXPECT_EQ(e[e.size() - 2], L"quit 0");
        EXPECT_EQ(e.back(), L"append 1023=Start Zelt ISP work thread... failed!\r\n");
        EXPECT_EQ(Read("run.log").find("Start Zelt ISP work thread"), std::string::npos);
    }
}

// ---- The hub chip wait follows the engine.

TEST_F(UpdateRunTest, AWorkerThatOutlastsTheFixedWaitIsWaitedFor) {
    SetFlags(false, true, true, true, false);
    gfx_->initGate.Shut();  // hold the worker at its Init
    constexpr uint64_t kReleaseUs = 400'000'000;
    window_.beforeTimePasses = [&] {
        if (clock_->ElapsedUs() >= kReleaseUs) {
            gfx_->initGate.Open();
            AwaitWorkerEnd();
        }
    };

    RunUpdate(window_);

    ASSERT_EQ(gfx_->calls.size(), 4u);
    const uint64_t workerClosedUs = gfx_->calls[2].atUs;
    EXPECT_GE(gfx_->calls[1].atUs, 2'000'000u);  // the worker got there at once and waited
    ASSERT_EQ(boxAtUs_.size(), 1u);
    EXPECT_GE(boxAtUs_[0], workerClosedUs);
    EXPECT_GT(workerClosedUs, kReleaseUs);
    EXPECT_EQ(Events(L"box"), Strings{kPowerEnd});
    // The poll kept going all along, and the outcome reached the run log before the end.
    EXPECT_GT(window_.ticks[IDT_ISP_POLL], 400'000 / 150 - 20);
    const std::string log = Read("run.log");
    const std::string tail = "ISP completed!\r\n" + LoggedEnd(kPowerEnd);
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    const Strings& e = window_.events;
    const auto box = std::find(e.begin(), e.end(), kPowerEnd);
    EXPECT_LT(std::find(e.begin(), e.end(), L"bg 1023=78F0A0"), box);
    EXPECT_EQ(*(box + 2), L"quit 0");
}

TEST_F(UpdateRunTest, AWorkerPastTheLimitIsReportedAsStillWritingAndItsEndStillLogged) {
    SetFlags(false, true, false, false, false);
    gfx_->initGate.Shut();
    window_.beforeTimePasses = {};
    window_.boxOpenMs = 5000;  // the user reads the box while the worker ends
    window_.onBox = [&](const std::wstring&) {
        boxAtUs_.push_back(clock_->ElapsedUs());
        EXPECT_TRUE(platform::ui::KeepAwakeHeld());  // the chips are still being written
        gfx_->initGate.AwaitArrival();
        EXPECT_EQ(gfx_->calls.size(), 2u);  // the run's Close, the worker's Init at its gate
        gfx_->initGate.Open();
        window_.beforeTimePasses = [] { AwaitWorkerEnd(); };
    };

    RunUpdate(window_);

    ASSERT_EQ(boxAtUs_.size(), 1u);
    EXPECT_GE(boxAtUs_[0], (2 + kHubChipWaitLimitS) * 1'000'000ull);
    EXPECT_LT(boxAtUs_[0], (3 + kHubChipWaitLimitS) * 1'000'000ull);
    EXPECT_EQ(Events(L"box"),
              Strings{L"box Tavrin USB-C Z9 Dock|The update failed: hub chips.\nAn update may "
                      L"still be in progress: do not disconnect the AC Adapter or the host "
                      L"platform from the Dock."});
    // The poll handled the end inside the box; the run was reported failed, so the field stays.
    EXPECT_EQ(Read("run.log").substr(Read("run.log").size() - 16), "ISP completed!\r\n");
    EXPECT_EQ(Events(L"text 1071"), Strings{});
    EXPECT_EQ(window_.events.back(), L"quit 0");
    EXPECT_FALSE(platform::ui::KeepAwakeHeld());  // released once the poll handled the end
}

// The finish switches off the GPIO that powers Port#1: after an end message that says the chips
// may still be written, it waits for the engine's end, and the program with it.
TEST_F(UpdateRunTest, AWorkerPastTheLimitKeepsTheGpioOnUntilItsEndWasHandled) {
    SetFlags(false, true, false, false, false);
    m_bGpioOn = true;
    gfx_->initGate.Shut();
    window_.beforeTimePasses = {};
    std::vector<bool> workerEndedAtGpioOff;
    launcher_.onStart = [&](const std::string& line) {
        if (line.ends_with("-dpc 0")) {
            workerEndedAtGpioOff.push_back(IspWorkerEnded());
        }
    };
    // The user answers the box at once; the worker goes on only afterwards.
    window_.onBox = [&](const std::wstring&) {
        window_.beforeTimePasses = [&] {
            gfx_->initGate.Open();
            AwaitWorkerEnd();
        };
    };

    RunUpdate(window_);
    EXPECT_TRUE(workerEndedAtGpioOff.empty());
    EXPECT_NE(window_.events.back(), L"quit 0");
    window_.RunLoopFor(60'000, [] { return !IspRunActive(); });  // the dialog's own loop

    EXPECT_EQ(workerEndedAtGpioOff, (std::vector<bool>{true, true}));
    EXPECT_EQ(window_.events.back(), L"quit 0");
    EXPECT_EQ(Read("run.log").substr(Read("run.log").size() - 16), "ISP completed!\r\n");
}

TEST_F(UpdateRunTest, ATickThatSeesTheFinishedStatusBeforeTheSignalDoesNotEndTheRun) {
    SetFlags(false, true, false, false, false);
    gfx_->closeGate.Shut();  // the engine has finished; the worker waits at its Close
    uint64_t heldFromUs = 0;
    int ticksAtHold = 0;
    std::size_t eventsAtRelease = 0;
    window_.beforeTimePasses = [&] {
        if (heldFromUs == 0) {
            gfx_->closeGate.AwaitArrival();
            ASSERT_TRUE(theIsp.GetIspStatus() & 0x80);
            heldFromUs = clock_->ElapsedUs();
            ticksAtHold = window_.ticks[IDT_ISP_POLL];
        } else if (clock_->ElapsedUs() >= heldFromUs + 10'000'000 && eventsAtRelease == 0) {
            eventsAtRelease = window_.events.size();
            gfx_->closeGate.Open();
            AwaitWorkerEnd();
        }
    };

    RunUpdate(window_);

    EXPECT_GT(window_.ticks[IDT_ISP_POLL] - ticksAtHold, 60);
    const Strings& e = window_.events;
    const auto handled = std::find(e.begin(), e.end(), L"bg 1023=78F0A0") - e.begin();
    EXPECT_GE(handled, static_cast<long>(eventsAtRelease));
    for (std::size_t i = 0; i < eventsAtRelease; ++i) {
        EXPECT_NE(e[i], L"append 1023=ISP completed!\r\n");
        EXPECT_NE(e[i], L"enable controls");
    }
    ASSERT_EQ(gfx_->calls.size(), 4u);
    EXPECT_TRUE(gfx_->calls[3].workerEnded);
    EXPECT_GE(gfx_->calls[3].atUs, heldFromUs + 10'000'000);
}

// No phase starts while the worker still writes the chips: the Cypress update is not started,
// and the end message names it with the chips.
TEST_F(UpdateRunTest, AWorkerPastTheLimitStartsNoLaterPhase) {
    SetFlags(false, true, false, false, true);
    gfx_->initGate.Shut();
    window_.beforeTimePasses = {};
    window_.onBox = [&](const std::wstring&) {
        window_.beforeTimePasses = [&] {
            gfx_->initGate.Open();
            AwaitWorkerEnd();
        };
    };

    RunUpdate(window_);
    window_.RunLoopFor(60'000, [] { return !IspRunActive(); });

    EXPECT_EQ(launcher_.Lines(), std::vector<std::string>{});
    EXPECT_EQ(Events(L"box"),
              Strings{L"box Tavrin USB-C Z9 Dock|The update failed: hub chips, Cypress parts.\nAn "
                      L"update may still be in progress: do not disconnect the AC Adapter or the "
                      L"host platform from the Dock."});
    EXPECT_NE(Read("run.log").find(
                  "RunCypressUpdater: not started, the hub chips are still being written!\r\n"),
              std::string::npos);
    EXPECT_EQ(window_.events.back(), L"quit 0");
}

// The updater still runs past its limit: the finish (GPIO off, the deletes) and the program's end
// wait for its process; meanwhile the window must stay open.
TEST_F(UpdateRunTest, AnUpdaterPastItsLimitKeepsTheFinishPendingUntilItEnds) {
    SetFlags(false, false, false, false, true);
    m_bGpioOn = true;
    constexpr uint64_t kUpdaterMs = 3 * 3600 * 1000;  // three hours
    launcher_.exitAfterMs = kUpdaterMs;
    Write("ccg4_dock_fw_update.exe", "staged");

    RunUpdate(window_);

    EXPECT_TRUE(WindowMustStayOpen());
    EXPECT_TRUE(window_.TimerArmed(IDT_FINISH_WAIT));
    EXPECT_NE(window_.events.back(), L"quit 0");
    ASSERT_EQ(launcher_.launches.size(), 1u);
    const uint64_t updaterEndsUs = launcher_.launches[0].atUs + kUpdaterMs * 1000;
    EXPECT_TRUE(platform::ui::KeepAwakeHeld());

    window_.RunLoopFor(4 * 3600 * 1000, [this] { return window_.events.back() == L"quit 0"; });

    ASSERT_EQ(launcher_.launches.size(), 4u);
    EXPECT_EQ(launcher_.launches[1].line, kHead + " -dpc 0");
    EXPECT_GE(launcher_.launches[1].atUs, updaterEndsUs);
    EXPECT_LT(launcher_.launches[1].atUs, updaterEndsUs + 1'100'000);
    EXPECT_FALSE(WindowMustStayOpen());
    EXPECT_FALSE(window_.TimerArmed(IDT_FINISH_WAIT));
    EXPECT_FALSE(platform::ui::KeepAwakeHeld());
    const std::string log = Read("run.log");
    EXPECT_NE(log.find("RunCypressUpdater: the updater ended after its limit (exit code 0).\r\n"),
              std::string::npos);
    // The end message named the Cypress parts failed: the status line tells the late end.
    EXPECT_EQ(window_.ItemText(IDC_STATUS),
              L"The outside updater ended late (exit code 0): run the tool again to check the "
              L"Cypress parts.");
}

// A file refused at the hand-over is not programmed, and its refusal is told at once: in the run
// log and the log view, after the instance's prefix.
TEST_F(UpdateRunTest, AFileRefusedAtTheHandOverIsToldWithItsCause) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::wstring line;
    };
    const Row rows[] = {
        {"driver missing", [] { g_config.m_strDriverPath[ISP_PORT_2] = L"RZ3\\none.bin"; },
         L"<Port#2> Open driver file failed! \"none.bin\", looked for at \"RZ3\\none.bin\"\r\n"},
        {"driver too short", [this] { Write("isp.bin", std::string(100, '\x5A')); },
         L"<Port#2> Read driver file error!\r\n"},
        {"firmware missing", [] { g_config.m_strFwPath[ISP_PORT_2] = L"none.bin"; },
         L"<Port#2> Open FW file failed! \"none.bin\", looked for at \"none.bin\"\r\n"},
        {"firmware without its trailer", [this] { Write("fw2.bin", std::string(4096, '\0')); },
         L"<Port#2> Error: No correct F/W signature!\r\n"},
        {"firmware empty", [this] { Write("fw2.bin", ""); },
         L"<Port#2> Error: No correct F/W signature!\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartOver();
        SetFlags(false, false, false, true, false);
        row.arrange();

        RunUpdate(window_);

        EXPECT_NE(theIsp.GetPortStatus(ISP_PORT_2), ISP_STATUS_DONE);
        EXPECT_EQ(Events(L"append 1023=<Port#2>"), Strings{L"append 1023=" + row.line});
        EXPECT_NE(Widen(Read("run.log")).find(row.line), std::wstring::npos);
        EXPECT_EQ(Events(L"box"), Strings{L"box Tavrin USB-C Z9 Dock|The update failed: hub "
                                          L"chips.\nPlease run the tool again."});
    }
}

// ---- One current back end.

TEST_F(UpdateRunTest, WithoutACurrentBackEndTheEngineDoesNotUseAnEarlierOne) {
    // An earlier scan gave the engine this back end; the last one found none.
    g_pGfxLib = nullptr;
    SetFlags(false, true, false, false, false);

    RunUpdate(window_);

    EXPECT_TRUE(dock_->Trace().empty());
    EXPECT_TRUE(gfx_->calls.empty());
    const std::string log = Read("run.log");
    EXPECT_NE(log.find("No available device!\r\nISP failed!\r\nError (2): "), std::string::npos);
    EXPECT_EQ(Events(L"box"), Strings{kHubFailedPower});
}

// ---- How long the run takes on the virtual clock, against the engine's own run time.

TEST_F(UpdateRunTest, TimeToTheEndMessageIsTheEnginesRunPlusTheFixedWaits) {
    struct Row {
        const char* name;
        bool port1, port2;
    };
    for (const Row& row : {Row{"Host only", false, false}, Row{"three chips", true, true}}) {
        SCOPED_TRACE(row.name);
        StartOver();
        SetFlags(false, true, row.port1, row.port2, false);
        const uint64_t startUs = clock_->ElapsedUs();

        RunUpdate(window_);

        ASSERT_EQ(gfx_->calls.size(), 4u);
        const uint64_t engineUs = gfx_->calls[2].atUs - gfx_->calls[1].atUs;
        const uint64_t endUs = boxAtUs_.at(0) - startUs;
        constexpr uint64_t kFixedUs = 2'000'000;  // 500 + 1000 + 500 ms before the worker
        EXPECT_GE(endUs, kFixedUs + engineUs);
        EXPECT_LE(endUs, kFixedUs + engineUs + 150'000);  // at most one poll period more
        std::printf(
            "[ figures  ] %s: RunUpdate to end message %.3f s; engine %.3f s; fixed "
            "waits 2.000 s; the fixed hub chip wait alone would be 220 s\n",
            row.name, endUs / 1e6, engineUs / 1e6);
    }
}

}  // namespace
}  // namespace update::testing
