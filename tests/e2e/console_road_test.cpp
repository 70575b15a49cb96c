// dockupdate-console's own roads, in this process on the virtual clock, against the simulated
// machine (the roads both programs share are in scenario_test.cpp): where each run ends, with its
// exit code, what it printed last, its run log, the copies it left and what the dock holds
// afterwards; the run log kept or not; the progress row.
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
#include "sim/outside/dock_state.h"
#include "tests/e2e/console_fixture.h"

namespace e2e {
namespace {

namespace so = sim::outside;

const std::string kTitle = "Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n";
const std::string kAgain =
    "Disconnect the AC Adapter and host platform from the Dock, connect them again and run the "
    "tool again.\n\r";
// The same as the run log holds it.
const std::string kAgainLogged =
    "Disconnect the AC Adapter and host platform from the Dock, connect them again and run the "
    "tool again.\r\n";
const std::string kIndent(12, ' ');
// The hub chips as the pass shows them, all three at the older release.
std::string HubText() {
    return "   <Host  > " + OnDock().sorvin + "\r\n" + kIndent +
           "New F/W Version: " + NewSet().sorvin + "\r\n   <Port#1> " + OnDock().kivrat + "\r\n" +
           kIndent + "New F/W Version: " + NewSet().kivrat + "\r\n   <Port#2> " + OnDock().sorvin +
           "\r\n" + kIndent + "New F/W Version: " + NewSet().sorvin + "\r\n";
}

struct RoadCase {
    const char* name;
    std::function<void(Machine&)> arrange;  // the machine before the run
    int exitCode;
    std::string lastText;
    std::string logEnd;
    DockParts after;  // the parts that hold the new set afterwards
};

void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleRoadTest : public ::testing::Test {
  protected:
    // The machine, the engine's log lines without time stamps.
    void Lay() {
        M().Lay();
        M().SetConfig("Firmware Update", "PrintTimeStamp", "0");
    }
    Machine& M() { return program_.machine; }

    ConsoleProgram program_;
};

class ConsoleRoadTableTest : public ConsoleRoadTest,
                             public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ConsoleRoadTableTest, ExitCodeLastTextRunLogAndDock) {
    const RoadCase& c = GetParam();
    Lay();
    if (c.arrange) {
        c.arrange(M());
    }
    EXPECT_EQ(program_.Run(), c.exitCode);
    const std::string out = program_.Transcript();
    EXPECT_TRUE(out.starts_with(kTitle)) << out;
    EXPECT_TRUE(EndsWith(out, c.lastText)) << out;
    if (c.exitCode != 0) {
        EXPECT_EQ(out.find("successful"), std::string::npos) << out;
    }
    const std::string log = M().RunLog();
    EXPECT_TRUE(log.starts_with(kTitle + std::string(36, '=') + "\r\n")) << log;
    EXPECT_TRUE(EndsWith(log, c.logEnd)) << log;
    EXPECT_EQ(M().StagedLeft(), std::vector<std::string>{});
    EXPECT_FALSE(M().GpioOn());
    EXPECT_EQ(M().Updated(), c.after);
    EXPECT_EQ(M().Dock().Violations(), 0);
}

const RoadCase kRoadCases[] = {
    {"UpdaterReportMissing",
     [](Machine& m) {
         so::CypressState state = so::ReadCypressState(m.MachineFolder());
         state.report = so::ReportMode::None;
         ASSERT_TRUE(so::WriteCypressState(m.MachineFolder(), state));
     },
     1,
     "An unexpected system issue is identified, please re-plug the dock and re-run the "
     "tool.\n\r",
     HubText(), kNoParts},
    {"NoReleasedSets", [](Machine& m) { m.SetConfig("RZ3_NewVersion", "TotalVersion", "0"); }, 1,
     "Can't find correct config.ini data, please consult vender to fix it\n\r", HubText(),
     kNoParts},
    {"AudioFailed",
     [](Machine& m) {
         so::RealtekState state = so::ReadRealtekState(m.MachineFolder());
         state.writeResult = 5;
         ASSERT_TRUE(so::WriteRealtekState(m.MachineFolder(), state));
     },
     2, "The update failed: audio part.\n" + kAgain,
     "Chip reset... done!\r\nThe update failed: audio part.\r\n" + kAgainLogged,
     DockParts{.audio = false}},
    // The updater refuses an update file of another part (exit status 3).
    {"UpdaterFailed",
     [](Machine& m) {
         ASSERT_TRUE(so::MakeCypressImage(
             m.ToolFolder() / "RZ3" / m.Config("RZ3_FILES", "HX3_File1"), "CCG4", NewSet().ccg4));
     },
     2, "The update failed: Cypress parts.\n" + kAgain,
     "RunCypressUpdater: the updater failed (exit code 3)!\r\nThe update failed: Cypress "
     "parts.\r\n" +
         kAgainLogged,
     DockParts{.cypress = false}},
};

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleRoadTableTest, ::testing::ValuesIn(kRoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The run log of an earlier run stays only with NotDeleteLogFile exactly 1.
TEST(ConsoleRunLogTest, OldRunLogKeptOnlyWithNotDeleteLogFileOne) {
    const struct {
        const char* value;
        bool kept;
    } cases[] = {{"1", true}, {"2", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ConsoleProgram program;
        program.machine.Lay();
        program.machine.SetConfig("Firmware Update", "NotDeleteLogFile", c.value);
        program.machine.Unplug();
        std::filesystem::copy_file(program.machine.ToolFolder() / "Config.ini",
                                   program.machine.ToolFolder() / "Tavrin_USB-C_Dock_Z9.log");
        const std::string old = program.machine.RunLog();
        EXPECT_EQ(program.Run(), 1);
        EXPECT_EQ(program.machine.RunLog().starts_with(old + kTitle), c.kept);
        EXPECT_EQ(program.machine.RunLog().starts_with(kTitle), !c.kept);
    }
}

// The ISP run of three hub chips as the grid shows it afterwards.
TEST_F(ConsoleRoadTest, ProgressRowKeepsTheLastPercentAndBarWithThePortLinesBelow) {
    Lay();
    ASSERT_EQ(program_.Run(), 0);

    const platform::GridConsole& grid = program_.Grid();
    int16_t row = 0;
    while (row < 400 && !grid.Text(row).starts_with(L"ISP Progress:")) {
        ++row;
    }
    ASSERT_LT(row, 400);
    EXPECT_EQ(grid.Text(row), L"ISP Progress: 100%  [" + std::wstring(50, L'=') + L"]");
    EXPECT_EQ(grid.At({16, row}).attribute, console::CONSOLE_COLOR_PROGRESS);
    EXPECT_EQ(grid.At({17, row}).attribute, console::CONSOLE_COLOR_NORMAL);
    const wchar_t* ports[] = {L"<Host  > : F/W update done!", L"<Port#1> : F/W update done!",
                              L"<Port#2> : F/W update done!"};
    for (int16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(grid.Text(static_cast<int16_t>(row + 1 + i)), ports[i]);
        EXPECT_EQ(grid.At({0, static_cast<int16_t>(row + 1 + i)}).attribute,
                  console::CONSOLE_COLOR_SUCCESS);
    }

    // Each percent is drawn once, in place on the progress row, and the last one is 100.
    std::vector<int> drawn;
    int moves = 0;
    const std::wstring toPercent = L"cursor 14," + std::to_wstring(row);
    for (const std::wstring& call : grid.Calls()) {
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
    EXPECT_GT(program_.clock.pollPauses.load(), 0);
    EXPECT_EQ(program_.clock.pollPauseMs.load(), console::kPollPauseMs);
}

}  // namespace
}  // namespace e2e
