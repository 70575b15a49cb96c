// dockupdate-console's road, in this process on the virtual clock, against the simulated machine:
// where each run ends, with its exit code, what it printed last, its run log, the copies it left
// and what the dock holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/console_program.h"
#include "console/update_run_console.h"
#include "platform/thread.h"
#include "sim/outside/dock_state.h"
#include "tests/e2e/console_fixture.h"

namespace e2e {
namespace {

namespace so = sim::outside;

const std::string kTitle = "Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n";
const std::string kDockMissing =
    "The Tavrin USB-C Dock Z9 was not detected\r\nPlease plug the Tavrin USB-C Dock Z9 into a "
    "USB-C port that support DP Alt mode.\r\n";
const std::string kPowerEnd =
    "The update is successful.\nDisconnect the AC Adapter and host platform from the Dock to "
    "complete the update.";
const std::string kAgain =
    "Disconnect the AC Adapter and host platform from the Dock, connect them again and run the "
    "tool again.\n\r";
const std::string kIndent(12, ' ');
const std::string kHubText = "   <Host  > 1.25.1.5\r\n" + kIndent +
                             "New F/W Version: 1.26.1.5\r\n   <Port#1> 1.05\r\n" + kIndent +
                             "New F/W Version: 1.06\r\n   <Port#2> 1.25.1.5\r\n" + kIndent +
                             "New F/W Version: 1.26.1.5\r\n";

class ConsoleRoadTableTest;

struct RoadCase {
    const char* name;
    std::function<void(ConfigSpec&)> config;  // Config.ini's pieces
    // The machine, the folder, the outside programs and the dock, before the run.
    std::function<void(ConsoleRoadTableTest&)> arrange;
    int exitCode;
    std::string lastText;
    std::string logEnd;
    bool staged;       // the copies are still in the current folder
    bool dockUpdated;  // every part of the dock holds kNewSet
};

class ConsoleRoadTableTest : public ConsoleRoadTest,
                             public ::testing::WithParamInterface<RoadCase> {
  public:
    void RunCase(const RoadCase& c);

    fs::path Machine() const { return machine_.path(); }
    fs::path Tool() const { return tool_.path(); }
    void AfterEachOutsideRun(std::function<void(const std::string&)> f) {
        launcher_.afterRun = std::move(f);
    }
    void BeforeTheRun(std::function<void(sim::HubDock&)> f) { onDock_ = std::move(f); }
    void SetCypress(const std::function<void(so::CypressState&)>& f) {
        so::CypressState state = so::ReadCypressState(Machine());
        f(state);
        ASSERT_TRUE(so::WriteCypressState(Machine(), state));
    }
};

void ConsoleRoadTableTest::RunCase(const RoadCase& c) {
    ConfigSpec spec;
    spec.firmwareUpdate = "PrintTimeStamp=0\n";
    if (c.config) {
        c.config(spec);
    }
    Lay(spec);
    if (c.arrange) {
        c.arrange(*this);
    }
    EXPECT_EQ(Run(), c.exitCode);
    const std::string out = Transcript();
    EXPECT_TRUE(out.starts_with(kTitle)) << out;
    EXPECT_TRUE(EndsWith(out, c.lastText)) << out;
    if (c.exitCode != 0) {
        EXPECT_EQ(out.find("successful"), std::string::npos) << out;
    }
    const std::string log = RunLog();
    EXPECT_TRUE(log.starts_with(kTitle + std::string(36, '=') + "\r\n")) << log;
    EXPECT_TRUE(EndsWith(log, c.logEnd)) << log;
    EXPECT_EQ(!StagedLeft().empty(), c.staged);
    EXPECT_FALSE(GpioOn());
    const bool updated = OutsidePartsAt(kNewSet) &&
                         FlashHolds(sim::Unit::Host, SorvinImage(kNewSet)) &&
                         FlashHolds(sim::Unit::Port1, KivratImage(kNewSet)) &&
                         FlashHolds(sim::Unit::Port2, SorvinImage(kNewSet));
    EXPECT_EQ(updated, c.dockUpdated);
    EXPECT_EQ(dock_->Violations(), 0);
}

const RoadCase kRoadCases[] = {
    {"NoDock",
     {},
     [](ConsoleRoadTableTest& t) { fs::remove_all(t.Machine() / "usb"); },
     1,
     kDockMissing,
     kDockMissing,
     false,
     false},
    {"NoConfig",
     {},
     [](ConsoleRoadTableTest& t) { fs::remove(t.Tool() / "Config.ini"); },
     1,
     "Please ensure that \"config.ini\" is present and is not corrupted.\r\n",
     "Please ensure that \"config.ini\" is present and is not corrupted.\r\n",
     false,
     false},
    {"UpdaterReportMissing",
     {},
     [](ConsoleRoadTableTest& t) {
         t.SetCypress([](so::CypressState& s) { s.report = so::ReportMode::None; });
     },
     1,
     "An unexpected system issue is identified, please re-plug the dock and re-run the "
     "tool.\n\r",
     kHubText,
     false,
     false},
    {"NoReleasedSets",
     [](ConfigSpec& s) { s.totalVersion = "0"; },
     {},
     1,
     "Can't find correct config.ini data, please consult vender to fix it\n\r",
     kHubText,
     false,
     false},
    {"EverythingCurrent",
     [](ConfigSpec& s) { s.newSet = kOnDock; },
     {},
     1,
     "\n\rCurrent firmware is the latest one,\nPlease click OK to Exit.",
     kHubText,
     false,
     false},
    {"VersionDisplay",
     [](ConfigSpec& s) { s.fennixTool = "ShowVersion=1\n"; },
     {},
     0,
     "BillBoard=1.0.0\r\nHX3u=1.0.0\r\nHX3d=1.0.0\r\nccg4=1.0.0\r\nQuenra_Host=1.25.1.5\r\n"
     "Quenra_port1=1.05\r\nQuenra_port2=1.25.1.5\r\nAudio=1.00\n\rYou can find these info "
     "on CurrentVersion.log file.\n\r\n\rNew version: Z9 Release 2\r\nCurrent version: Z9 "
     "Release 1\r\n",
     kHubText,
     false,
     false},
    // Unplugged once the versions are in: the finish still switches the GPIO off and
    // removes the copies.
    {"DockGoneBeforeTheUpdate",
     {},
     [](ConsoleRoadTableTest& t) {
         t.AfterEachOutsideRun(
             [usb = t.Machine() / "usb", reports = 0](const std::string& line) mutable {
                 if (line.ends_with(" -v") && ++reports == 2) {
                     fs::remove_all(usb);
                 }
             });
     },
     1,
     kDockMissing,
     kHubText + kDockMissing,
     false,
     false},
    {"UpdateOk", {}, {}, 0, kPowerEnd, "Chip reset... done!\r\n", false, true},
    {"IspFailed",
     {},
     [](ConsoleRoadTableTest& t) {
         t.BeforeTheRun([](sim::HubDock& dock) {
             sim::FaultSpec fault;
             fault.kind = sim::FaultKind::FlashIdWrong;
             dock.Inject(fault.At(sim::Unit::Host).Times(sim::kAlways));
         });
     },
     2,
     "The update failed: hub chips.\n" + kAgain,
     "GetFlashID: Reply not correct!\r\n",
     false,
     false},
    // The back end's own text, without its code, as the engine took it with the error: the
    // transfers after it (the chip reset) have cleared the back end's own record.
    {"IspFailedInTheGraphicsLibrary",
     {},
     [](ConsoleRoadTableTest& t) {
         t.BeforeTheRun([](sim::HubDock& dock) {
             sim::FaultSpec fault;
             fault.kind = sim::FaultKind::Fail;
             dock.Inject(fault.At(sim::Unit::Host)
                             .On(sim::TransferKind::NativeWrite)
                             .Result(GFX_LIB_ERROR)
                             .Vendor(-5));
         });
     },
     2,
     "The update failed: hub chips.\n" + kAgain,
     "Gfx Error: AUX write: FAIL (0xFFFFFFFB)\r\n",
     false,
     false},
    // No ticks, no outcome; the run goes on with the Cypress parts.
    {"WorkerNotStarted",
     {},
     [](ConsoleRoadTableTest&) { platform::Thread::FailNextStarts(1); },
     2,
     "The update failed: hub chips.\n" + kAgain,
     "Start Zelt ISP work thread... failed!\r\n",
     false,
     false},
    {"AudioFailed",
     {},
     [](ConsoleRoadTableTest& t) {
         so::RealtekState state = so::ReadRealtekState(t.Machine());
         state.writeResult = 5;
         ASSERT_TRUE(so::WriteRealtekState(t.Machine(), state));
     },
     2,
     "The update failed: audio part.\n" + kAgain,
     "Chip reset... done!\r\n",
     false,
     false},
    // The updater refuses an update file of another part (exit status 3).
    {"UpdaterFailed",
     {},
     [](ConsoleRoadTableTest& t) {
         ASSERT_TRUE(so::MakeCypressImage(t.Tool() / "RZ3" / "hx3u.fw", "CCG4", "1.1.0"));
     },
     2,
     "The update failed: Cypress parts.\n" + kAgain,
     "RunCypressUpdater: the updater failed (exit code 3)!\r\n",
     false,
     false},
};
void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ConsoleRoadTableTest, ExitCodeLastTextRunLogAndCopies) {
    RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleRoadTableTest, ::testing::ValuesIn(kRoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The run log of an earlier run stays only with NotDeleteLogFile exactly 1.
TEST_F(ConsoleRoadTest, OldRunLogKeptOnlyWithNotDeleteLogFileOne) {
    const struct {
        const char* key;
        bool kept;
    } cases[] = {{"NotDeleteLogFile=1\n", true},
                 {"NotDeleteLogFile=2\n", false},
                 {"NotDeleteLogFile=0\n", false},
                 {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ConfigSpec spec;
        spec.firmwareUpdate = c.key;
        Lay(spec);
        fs::remove_all(fs::path(machine_.path()) / "usb");
        tool_.Write("Tavrin_USB-C_Dock_Z9.log", "old run\r\n");
        console::ResetConsoleState();
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(RunLog().starts_with("old run\r\n" + kTitle), c.kept);
        EXPECT_EQ(RunLog().starts_with(kTitle), !c.kept);
    }
}

// The ISP run of three hub chips as the grid shows it afterwards.
TEST_F(ConsoleRoadTest, ProgressRowKeepsTheLastPercentAndBarWithThePortLinesBelow) {
    ConfigSpec spec;
    spec.firmwareUpdate = "PrintTimeStamp=0\n";
    Lay(spec);
    ASSERT_EQ(Run(), 0);

    int16_t row = 0;
    while (row < 400 && !grid_.Text(row).starts_with(L"ISP Progress:")) {
        ++row;
    }
    ASSERT_LT(row, 400);
    EXPECT_EQ(grid_.Text(row), L"ISP Progress: 100%  [" + std::wstring(50, L'=') + L"]");
    EXPECT_EQ(grid_.At({16, row}).attribute, console::CONSOLE_COLOR_PROGRESS);
    EXPECT_EQ(grid_.At({17, row}).attribute, console::CONSOLE_COLOR_NORMAL);
    const wchar_t* ports[] = {L"<Host  > : F/W update done!", L"<Port#1> : F/W update done!",
                              L"<Port#2> : F/W update done!"};
    for (int16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(grid_.Text(static_cast<int16_t>(row + 1 + i)), ports[i]);
        EXPECT_EQ(grid_.At({0, static_cast<int16_t>(row + 1 + i)}).attribute,
                  console::CONSOLE_COLOR_SUCCESS);
    }

    // Each percent is drawn once, in place on the progress row, and the last one is 100.
    std::vector<int> drawn;
    int moves = 0;
    const std::wstring toPercent = L"cursor 14," + std::to_wstring(row);
    for (const std::wstring& call : grid_.Calls()) {
        if (call.starts_with(L"progress ")) {
            drawn.push_back(std::stoi(call.substr(9)));
        }
        moves += call == toPercent ? 1 : 0;
    }
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 100);
    EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());
    EXPECT_EQ(moves, static_cast<int>(drawn.size()));
    // The poll paused on the platform clock between its ticks.
    EXPECT_GT(clock_.pollPauses.load(), 0);
    EXPECT_EQ(clock_.pollPauseMs.load(), console::kPollPauseMs);
}

}  // namespace
}  // namespace e2e
