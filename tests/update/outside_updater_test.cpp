/*
 * Tests the outside updater calls: switching the dock GPIO, the version report run, building and
 * running the Cypress update line, and parsing the updater's FwUpdate.log report. Each test runs
 * in a fresh temporary current folder on a virtual clock, so sleeps pass no real time and are
 * recorded, and the tracing launcher records each command line with the virtual time it was
 * started at. Outcomes are read back from the launcher's records, the recorded sleeps, the globals
 * g_config, g_currentVersions and m_bGpioOn, and the text of run.log. The Cypress updater's
 * process ends after a set virtual time with a set exit status, which drives the waiting cases.
 */
#include "update/outside_updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "platform/unshared_file.h"
#include "tests/update/outside_fixture.h"

namespace update::testing {
namespace {

namespace fs = std::filesystem;

class UpdaterRunsTest : public OutsideTest {};

// Each of the three runs is followed by a 200 ms wait, so the starts fall at 0, 200'000 and
// 400'000 µs.
TEST_F(UpdaterRunsTest, GpioOnRunsThreeTimesWithAWaitAfterEach) {
    SetDockGpio(true);
    ASSERT_EQ(launcher_.launches.size(), 3u);
    EXPECT_EQ(launcher_.launches[0].line, kHead + " -dpc 1");
    EXPECT_EQ(launcher_.launches[1].line, kHead + " -dpc 1");
    EXPECT_EQ(launcher_.launches[2].line, kHead + " -v");
    EXPECT_EQ(launcher_.launches[0].atUs, 0u);
    EXPECT_EQ(launcher_.launches[1].atUs, 200'000u);
    EXPECT_EQ(launcher_.launches[2].atUs, 400'000u);
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{200, 200, 200}));
    EXPECT_TRUE(m_bGpioOn);
}

// Both -dpc 0 runs start at 0 µs with no wait between them; one 200 ms wait comes before the -v
// report and none after it.
TEST_F(UpdaterRunsTest, GpioOffRunsTwiceAtOnceThenReportsWithoutAWaitAfter) {
    m_bGpioOn = true;
    SetDockGpio(false);
    ASSERT_EQ(launcher_.launches.size(), 3u);
    EXPECT_EQ(launcher_.launches[0].line, kHead + " -dpc 0");
    EXPECT_EQ(launcher_.launches[1].line, kHead + " -dpc 0");
    EXPECT_EQ(launcher_.launches[2].line, kHead + " -v");
    EXPECT_EQ(launcher_.launches[1].atUs, 0u);
    EXPECT_EQ(launcher_.launches[2].atUs, 200'000u);
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{200}));
    EXPECT_TRUE(m_bGpioOn);  // nothing clears it
}

// onStart drops a stale FwUpdate.log after every start, so a report run would meet it unless it
// removes the file before its launch; the three report runs (one per call) each find none, and the
// four sleeps are the three of turning on plus the one of turning off.
TEST_F(UpdaterRunsTest, EveryReportRunFirstRemovesTheReportOfAnEarlierRun) {
    std::vector<bool> stalePresent;
    launcher_.onStart = [&](const std::string& line) {
        if (line.ends_with(" -v")) {
            stalePresent.push_back(fs::exists("FwUpdate.log"));
        }
        Write("FwUpdate.log", "stale");
    };
    RunVersionReport();
    SetDockGpio(true);
    SetDockGpio(false);
    EXPECT_EQ(stalePresent, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(clock_->Sleeps().size() == 4u);
}

// An empty line means the builder must refuse and leave its output empty.
struct LineCase {
    const char* name;
    std::wstring bb1, bb2, ccg1, ccg2, hx1, hx2;
    std::string line;  // "" = refused
};

// Every name is quoted in its fixed place even when empty, and blanks are kept; backslashes,
// quotes, control characters (U+0085 too) and characters above U+00FF are refused, while U+00E9
// goes into the line as the single byte 0xE9.
TEST_F(UpdaterRunsTest, CypressUpdateLineQuotesEveryNameAndRefusesWhatItCannotCarry) {
    const LineCase cases[] = {
        {"all names", L"bb1.bin", L"bb2.bin", L"c1.cyacd", L"c2.cyacd", L"hu.bin", L"hd.bin",
         kHead + " -bf \"bb1.bin\" -bc \"bb2.bin\" -cfu1 \"c1.cyacd\" -cfu2 \"c2.cyacd\" "
                 "-hfu \"hu.bin\" -hfd1 \"hd.bin\""},
        {"empty names stay in their place", L"", L"bb2.bin", L"", L"", L"hu.bin", L"",
         kHead + " -bf \"\" -bc \"bb2.bin\" -cfu1 \"\" -cfu2 \"\" -hfu \"hu.bin\" -hfd1 \"\""},
        {"blanks", L"bb 1.bin", L"", L"", L"", L"", L"",
         kHead + " -bf \"bb 1.bin\" -bc \"\" -cfu1 \"\" -cfu2 \"\" -hfu \"\" -hfd1 \"\""},
        {"a subfolder", L"fw dir\\bb 1.bin", L"", L"", L"", L"", L"", ""},
        {"a quote", L"a\"b", L"", L"", L"", L"", L"", ""},
        {"a trailing backslash", L"", L"", L"", L"", L"", L"dir\\", ""},
        {"8-bit letters are kept", L"", L"", L"fw\u00e9.bin", L"", L"", L"",
         kHead + " -bf \"\" -bc \"\" -cfu1 \"fw\xe9.bin\" -cfu2 \"\" -hfu \"\" -hfd1 \"\""},
        {"an 8-bit control character", L"", L"", L"fw\u0085.bin", L"", L"", L"", ""},
        {"beyond 8 bits", L"", L"", L"", L"fw\u0141.bin", L"", L"", ""},
        {"a control character", L"", L"a\tb", L"", L"", L"", L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_config.BillBoard_File1 = c.bb1;
        g_config.BillBoard_File2 = c.bb2;
        g_config.CCG4_File1 = c.ccg1;
        g_config.CCG4_File2 = c.ccg2;
        g_config.HX3_File1 = c.hx1;
        g_config.HX3_File2 = c.hx2;
        // Starts non-empty so the check proves the builder overwrites it, clearing it on refusal.
        std::string line = "x";
        const bool built = BuildCypressUpdateLine(line);
        EXPECT_EQ(built, !c.line.empty());
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(UpdaterRunsTest, CypressUpdateLineLengthLimitIs511) {
    const std::string fixed =
        kHead + " -bf \"\" -bc \"\" -cfu1 \"\" -cfu2 \"\" -hfu \"\" -hfd1 \"\"";
    // The fixed part plus this name is exactly 511 bytes; one more 'n' makes 512, which is refused
    // with an empty line and one run-log line.
    g_config.HX3_File2 = std::wstring(511 - fixed.size(), L'n');
    std::string line;
    ASSERT_TRUE(BuildCypressUpdateLine(line));
    EXPECT_EQ(line.size(), 511u);
    g_config.HX3_File2 += L'n';
    EXPECT_FALSE(BuildCypressUpdateLine(line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(Read("run.log"), "RunCypressUpdater: command line too long, update not started!\r\n");
}

TEST_F(UpdaterRunsTest, CypressUpdaterStartsOnceThenWaitsThirtySecondsInSteps) {
    g_config.CCG4_File1 = L"c1.cyacd";
    std::vector<std::pair<int, int>> steps;
    std::vector<uint64_t> stepTimesUs;
    // Only CCG4_File1 is set; the progress callback records each step and the virtual time it came
    // at.
    ASSERT_EQ(RunCypressUpdater([&](int position, int range) {
                  steps.emplace_back(position, range);
                  stepTimesUs.push_back(clock_->ElapsedUs());
              }),
              CypressUpdate::Updated);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(launcher_.launches[0].atUs, 0u);
    EXPECT_NE(launcher_.launches[0].line.find("-cfu1 \"c1.cyacd\""), std::string::npos);
    // 100 steps reported as (j, 250), one every 300 ms after the start at 0 µs: 100 sleeps of 300
    // ms make the 30 s.
    ASSERT_EQ(steps.size(), 100u);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(steps[j], std::make_pair(j, 250));
        EXPECT_EQ(stepTimesUs[j], j * 300'000u);
    }
    EXPECT_EQ(SleepsMs(), std::vector<uint64_t>(100, 300));
    EXPECT_EQ(clock_->ElapsedUs(), 30'000'000u);
}

// After its 30 s the update waits for the updater to end, bounded, and takes its exit status.
TEST_F(UpdaterRunsTest, CypressUpdaterIsWaitedForAndItsExitStatusIsTheOutcome) {
    // Each case names when the updater ends, how, the expected outcome, the virtual time from
    // start to return and the run-log text.
    const struct {
        const char* name;
        uint64_t exitAfterMs;
        int status;
        CypressUpdate result;
        uint64_t endUs;
        const char* log;
    } cases[] = {
        {"ended within the 30 s", 12'000, 0, CypressUpdate::Updated, 30'000'000, ""},
        {"ends 20 s later", 50'000, 0, CypressUpdate::Updated, 50'000'000, ""},
        {"exits non-zero", 31'000, 3, CypressUpdate::Failed, 31'000'000,
         "RunCypressUpdater: the updater failed (exit code 3)!\r\n"},
        {"never ends", 10'000'000, 0, CypressUpdate::StillRunning, 630'000'000,
         "RunCypressUpdater: the updater did not end within 630 s!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The virtual clock keeps running across cases, so time is measured from each case's
        // start, and run.log is removed so each case's log stands alone.
        const uint64_t start = clock_->ElapsedUs();
        fs::remove("run.log");
        launcher_.exitAfterMs = c.exitAfterMs;
        launcher_.exitStatus = c.status;
        int steps = 0;
        EXPECT_EQ(RunCypressUpdater([&](int, int) { ++steps; }), c.result);
        EXPECT_EQ(steps, 100);
        EXPECT_EQ(clock_->ElapsedUs() - start, c.endUs);
        // No run.log counts as an empty log.
        EXPECT_EQ(fs::exists("run.log") ? Read("run.log") : "", c.log);
    }
}

TEST_F(UpdaterRunsTest, CypressUpdaterThatDoesNotStartIsAFailureAfterItsWait) {
    // With no launcher installed the start fails in this folder; the full 30 s of steps still pass
    // before Failed is returned.
    platform::SetLauncher(nullptr);  // the real launcher: no updater in this folder
    EXPECT_EQ(RunCypressUpdater(), CypressUpdate::Failed);
    EXPECT_EQ(clock_->ElapsedUs(), 30'000'000u);
    EXPECT_EQ(Read("run.log"), "RunCypressUpdater: the updater could not be started!\r\n");
}

TEST_F(UpdaterRunsTest, RefusedCypressLineIsLoggedNotStartedNotWaitedFor) {
    // U+0393 is above 8 bits, so the line is refused: Failed with no launch, no step and no sleep.
    g_config.HX3_File1 = L"hx\u0393.bin";
    int steps = 0;
    EXPECT_EQ(RunCypressUpdater([&](int, int) { ++steps; }), CypressUpdate::Failed);
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(clock_->Sleeps().empty());
    EXPECT_EQ(Read("run.log"),
              "RunCypressUpdater: file name not usable in the command line, update not "
              "started!\r\n");
}

// A name staging refuses is not handed to the updater either: it would read the file there.
TEST_F(UpdaterRunsTest, NamesStagingRefusesAreNamedInTheRunLogAndNotStarted) {
    // Each case sets one name field and clears it at the end, so the next case carries only its
    // own name; folders, drive paths and the tool's own file names in any letter case are refused.
    const struct {
        std::wstring* field;
        const wchar_t* name;
        const char* why;
    } cases[] = {
        {&g_config.BillBoard_File1, L"..\\bb.bin", "is not a plain file name"},
        {&g_config.HX3_File2, L"C:\\fw\\hx3d.bin", "is not a plain file name"},
        {&g_config.CCG4_File2, L"Config.ini", "is one of the tool's own files"},
        {&g_config.HX3_File1, L"currentversion.LOG", "is one of the tool's own files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        std::filesystem::remove("run.log");
        *c.field = c.name;
        int steps = 0;
        EXPECT_EQ(RunCypressUpdater([&](int, int) { ++steps; }), CypressUpdate::Failed);
        EXPECT_TRUE(launcher_.launches.empty());
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(Read("run.log"), "RunCypressUpdater: \"" + platform::WideToUtf8(c.name) + "\" " +
                                       c.why + ", update not started!\r\n");
        *c.field = L"";
    }
}

// A report as the updater lays it out, with each piece replaceable.
struct Report {
    // Each piece is one section of the report, so a case can replace or drop one section and keep
    // the rest.
    std::string billboard = "Billboard Firmware Version\r\n-------\r\nVersion : 1.0.2\r\n";
    std::string down = "DOWNSTREAM HX3 VERSION INFO\r\n-------\r\nVersion : 2.0.4\r\n";
    std::string up = "UPSTREAM HX3 VERSION INFO\r\n-------\r\nVersion : 2.0.3\r\n";
    std::string fw1 = "CCGx Firmware-1 Version:\r\n  Application Version : 3.1.1\r\n";
    std::string fw2 = "CCGx Firmware-2 Version:\r\n  Application Version : 3.1.2\r\n";
    std::string active = "Active Firmware : Firmware-2\r\n";
    std::string Text() const { return billboard + down + up + fw1 + fw2 + active; }
};

// "old" in a version means the parser must leave that field as it was.
struct ParseCase {
    const char* name;
    std::string text;
    FwLogResult result;
    const wchar_t *billboard, *hx3u, *hx3d, *ccg4;
};

// Traced outcomes: the value is taken from two bytes after the colon, so "Version:1.2.3" gives
// ".2.3"; it is cut at 18 characters and stops at "-"; the active line picks firmware 1 or 2 and
// its absence gives firmware 1; only the first 6000 bytes are read.
std::vector<ParseCase> ParseCases() {
    const Report normal;
    std::vector<ParseCase> cases;
    cases.push_back({"normal", normal.Text(), FWLOG_OK, L"1.0.2", L"2.0.3", L"2.0.4", L"3.1.2"});
    Report r = normal;
    r.billboard = "Billboard Firmware Version\r\n-----\r\nVersion:1.2.3\r\n";
    cases.push_back(
        {"no blank after the colon", r.Text(), FWLOG_OK, L".2.3", L"2.0.3", L"2.0.4", L"3.1.2"});
    r = normal;
    r.up = "UPSTREAM HX3 VERSION INFO\r\n-----\r\nVersion : ABCDEFGHIJKLMNOPQRSTUVWXY\r\n";
    cases.push_back({"value over 18 characters", r.Text(), FWLOG_OK, L"1.0.2",
                     L"ABCDEFGHIJKLMNOPQR", L"2.0.4", L"3.1.2"});
    r = normal;
    r.down = "DOWNSTREAM HX3 VERSION INFO\r\n-----\r\nVersion : 2.0.4-beta_1\r\n";
    cases.push_back({"value ends at another character", r.Text(), FWLOG_OK, L"1.0.2", L"2.0.3",
                     L"2.0.4", L"3.1.2"});
    r = normal;
    r.active = "Active Firmware : Firmware-1\r\n";
    cases.push_back(
        {"firmware 1 active", r.Text(), FWLOG_OK, L"1.0.2", L"2.0.3", L"2.0.4", L"3.1.1"});
    r = normal;
    r.active = "";
    cases.push_back({"no active line", r.Text(), FWLOG_OK, L"1.0.2", L"2.0.3", L"2.0.4", L"3.1.1"});
    r = normal;
    r.active = "Active Firmware : Firmware-";
    cases.push_back({"report ends after Firmware-", r.Text(), FWLOG_OK, L"1.0.2", L"2.0.3",
                     L"2.0.4", L"3.1.2"});
    r = normal;
    r.up = "";
    // Without its own section UPSTREAM is not matched within the DOWNSTREAM heading, so HX3u comes
    // out empty.
    cases.push_back({"upstream is not found inside downstream", r.Text(), FWLOG_OK, L"1.0.2", L"",
                     L"2.0.4", L"3.1.2"});
    // With the marker present every version is left "old" and the result is
    // FWLOG_DEVICE_NOT_FOUND.
    cases.push_back({"device-not-found marker wins",
                     normal.Text() + "Cypress Device not found!\r\n", FWLOG_DEVICE_NOT_FOUND,
                     L"old", L"old", L"old", L"old"});
    r = normal;
    // 6000 blanks push the upstream section and everything after it out of the bytes read, so HX3u
    // and ccg4 come out empty.
    r.up = std::string(6000, ' ') + r.up;
    r.fw1 = "";
    cases.push_back({"anchors past byte 6000", r.Text(), FWLOG_OK, L"1.0.2", L"", L"2.0.4", L""});
    r = normal;
    cases.push_back({"marker past byte 6000",
                     normal.Text() + std::string(6000, ' ') + "Cypress Device not found!", FWLOG_OK,
                     L"1.0.2", L"2.0.3", L"2.0.4", L"3.1.2"});
    // The report ends right after a colon: no value follows, and the sections after the billboard
    // come out empty.
    cases.push_back({"colon in the last byte",
                     normal.billboard + "DOWNSTREAM HX3 VERSION INFO -----Version :", FWLOG_OK,
                     L"1.0.2", L"", L"", L""});
    const std::string upTight = "UPSTREAM HX3 VERSION INFO-----Version:";
    // The colon is byte 6000 exactly, so "9.9.9" lies past the bytes read and every version is
    // empty.
    cases.push_back({"colon in the last byte read",
                     std::string(6000 - upTight.size(), '.') + upTight + "9.9.9", FWLOG_OK, L"",
                     L"", L"", L""});
    // A version that is not found is set empty, not left "old".
    cases.push_back({"empty report", "", FWLOG_OK, L"", L"", L"", L""});
    // The text is taken only up to the zero byte, so only the billboard before it is found.
    cases.push_back({"text ends at a zero byte",
                     normal.billboard + std::string(1, '\0') + normal.Text(), FWLOG_OK, L"1.0.2",
                     L"", L"", L""});
    return cases;
}

TEST_F(UpdaterRunsTest, ParseFwUpdateLogOverReports) {
    for (const auto& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        // Every field is reset to "old" so a field the parser leaves alone shows as "old".
        g_currentVersions.BillBoard = g_currentVersions.HX3u = L"old";
        g_currentVersions.HX3d = g_currentVersions.ccg4 = L"old";
        Write("FwUpdate.log", c.text);
        EXPECT_EQ(ParseFwUpdateLog(), c.result);
        EXPECT_EQ(g_currentVersions.BillBoard, c.billboard);
        EXPECT_EQ(g_currentVersions.HX3u, c.hx3u);
        EXPECT_EQ(g_currentVersions.HX3d, c.hx3d);
        EXPECT_EQ(g_currentVersions.ccg4, c.ccg4);
    }
}

TEST_F(UpdaterRunsTest, MissingOrHeldReportIsNoFile) {
    g_currentVersions.ccg4 = L"old";
    EXPECT_EQ(ParseFwUpdateLog(), FWLOG_NO_FILE);
    Write("FwUpdate.log", Report{}.Text());
    {
        // The report is written under a temporary name and renamed into place while the writer
        // still holds it, so the parser meets FwUpdate.log held open.
        platform::UnsharedWriter updater;  // the updater still writing its report
        ASSERT_TRUE(updater.Open(L"FwUpdate.log.tmp"));
        fs::rename("FwUpdate.log.tmp", "FwUpdate.log");
        EXPECT_EQ(ParseFwUpdateLog(), FWLOG_NO_FILE);
    }
    // Neither failed parse touched the versions; once the writer is closed the same file parses.
    EXPECT_EQ(g_currentVersions.ccg4, L"old");
    EXPECT_EQ(ParseFwUpdateLog(), FWLOG_OK);
    // The no-file and device-not-found texts are compared to the exact characters, including their
    // different spacing around hyphens, and their captions differ: "OK" against "Error".
    EXPECT_EQ(std::wstring(FwLogResultText(FWLOG_NO_FILE)),
              L"An unexpected system issue is identified, please re-plug the dock and re-run the "
              L"tool.");
    EXPECT_EQ(std::wstring(FwLogResultCaption(FWLOG_NO_FILE)), L"OK");
    EXPECT_EQ(std::wstring(FwLogResultText(FWLOG_DEVICE_NOT_FOUND)),
              L"An unexpected system issue is identified, please re - plug the dock and re - run "
              L"the tool.");
    EXPECT_EQ(std::wstring(FwLogResultCaption(FWLOG_DEVICE_NOT_FOUND)), L"Error");
}

}  // namespace
}  // namespace update::testing
