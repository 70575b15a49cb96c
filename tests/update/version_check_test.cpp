/*
 * Tests the version comparison step against a Config.ini in a temporary folder: finding which
 * released set matches the versions read from the dock, deciding the per-part update flags,
 * reading the new-version section and the switches, rewriting CurrentVersion.log, and formatting
 * the summary text. A last test covers the waits and progress around the GPIO switch-on and the
 * version report. VersionCheckTest points g_config at the folder's Config.ini, makes that folder
 * current and starts each test from kFound, with UpdateStateScope resetting the globals before and
 * after. Each case sets the connection globals before the call, since the functions under test
 * take no such arguments.
 */
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"
#include "tests/update/outside_fixture.h"
#include "tests/update/version_fixture.h"
#include "update/config_reader.h"

namespace update::testing {
namespace {

// The versions read from the dock. The summary test shows the field order: BillBoard, HX3u, HX3d,
// ccg4, Host, port1, port2, Audio. Each field equals the value Set writes for the key compared
// with it: Sorvin with Host, KivratApp with port1 and Realtek with Audio.
const CurrentVersions kFound{L"1.4", L"2.0", L"2.1", L"3.1", L"1.25", L"1.05", L"1.25", L"1.20"};

// A released set's lines with every key equal to kFound, then the given lines (later keys of the
// same name do not count: the first one wins).
std::string Set(int n, const std::string& info, const std::string& changes = "") {
    // The given changes come first so that, with the first key winning, they replace a standard
    // line. For example, Set(1, "R5", "Sorvin=9\n") makes Sorvin compare as 9, not 1.25.
    return "[RZ3_Version" + std::to_string(n) + "]\n" + changes +
           "CCG4=3.1\nHX3u=2.0\nHX3d=2.1\nBillBoard=1.4\nSorvin=1.25\nKivratApp=1.05\n"
           "Realtek=1.20\nVersionInfo=" +
           info + "\n";
}

class VersionCheckTest : public ::testing::Test {
  protected:
    // Every test starts from kFound with the config path in this test's folder. UpdateStateScope
    // has already reset the globals, since state_ is the first member built.
    VersionCheckTest() {
        g_config.m_strConfigPath = platform::SystemPath(folder_ / "Config.ini");
        g_currentVersions = kFound;
    }
    // A new run's Config.ini.
    void WriteConfig(const std::string& text) {
        // The call to ForgetRunConfigFile follows the write, so that a case's reads see this text
        // and not the text a previous case wrote.
        folder_.Write("Config.ini", text);
        ForgetRunConfigFile();
    }

    // Members are built in this order and torn down in reverse. The state reset runs first, then
    // the folder is made and entered. At the end the previous current folder is restored before
    // the temporary folder goes, and the state is reset last.
    UpdateStateScope state_;
    testing_support::TempFolder folder_;
    testing_support::CurrentFolderScope inFolder_{folder_.path()};
};

// Each case sets the two connection flags, the found Port#1 version and TotalVersion, then checks
// three results: the match, the count of equal keys and the matched set's VersionInfo. The count
// is that of the last set compared: in "the count is the last section's", set 1 differs only in
// CCG4 (6 equal) and set 2 in three keys (4 equal), and 4 is returned. With a total of 2000000000
// the search ends at set 40 when it matches. A missing set compares as empty keys.
TEST_F(VersionCheckTest, FindCurrentVersionSetComparesTheGatedKeys) {
    struct Case {
        const char* name;
        bool hdmiOrDp, hdmi;
        std::wstring port1;  // found
        int32_t total;
        std::string sets;
        bool matched;
        int32_t count;
        std::wstring info;
    };
    const Case cases[] = {
        {"all seven equal", true, true, L"1.05", 1, Set(1, "R7"), true, 7, L"R7"},
        {"no hub path: five keys, hub keys not compared", false, true, L"1.05", 1,
         Set(1, "R5", "Sorvin=9\nKivratApp=9\n"), true, 5, L"R5"},
        {"Port#1 silent: six keys", true, false, L"", 1, Set(1, "R6", "KivratApp=9\n"), true, 6,
         L"R6"},
        {"no Port#1 file: an empty KivratApp matches", true, true, L"", 2,
         Set(1, "A", "") + Set(2, "B", "KivratApp=\n"), true, 7, L"B"},
        {"two sets match: the lower wins", true, true, L"1.05", 2, Set(1, "A") + Set(2, "B"), true,
         7, L"A"},
        {"letter case differs", true, true, L"1.05", 1, Set(1, "A", "Realtek=1.20A\nHX3u=2.0a\n"),
         false, 5, L""},
        {"the count is the last section's", true, true, L"1.05", 2,
         Set(1, "A", "CCG4=0\n") + Set(2, "B", "CCG4=0\nHX3u=0\nHX3d=0\n"), false, 4, L""},
        {"Port#2 is never compared", true, true, L"1.05", 1, Set(1, "A"), true, 7, L"A"},
        {"a negative total compares nothing", true, true, L"1.05", -1, Set(1, "A"), false, 0, L""},
        {"a missing section reads as empty keys", true, true, L"1.05", 1, "", false, 0, L""},
        {"a total far beyond the sets written", true, true, L"1.05", 2000000000,
         Set(1, "A", "CCG4=0\n") + Set(40, "B"), true, 7, L"B"},
        {"far beyond and no match: the count is the missing last set's", true, true, L"1.05",
         2000000000, Set(3, "C", "CCG4=0\n"), false, 0, L""},
        {"the last set written is the total's", true, true, L"1.05", 2000000000,
         Set(2000000000, "Z", "CCG4=0\n"), false, 6, L""},
        {"a set number with a leading zero names no set", true, true, L"1.05", 1,
         "[RZ3_Version01]\nCCG4=3.1\n", false, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.sets);
        m_bHDMI_or_DP_Connected = c.hdmiOrDp;
        m_bHDMI_Connected = c.hdmi;
        g_currentVersions.port1 = c.port1;
        // No set holds this Port#2 value, so any comparison of it would fail every case expected
        // to match.
        g_currentVersions.port2 = L"other";
        g_newVersions.TotalVersion = c.total;
        // count starts at -1, a value no case expects, so a call that never writes it fails the
        // check. Even a negative total must write 0.
        int32_t count = -1;
        std::wstring info = L"";
        EXPECT_EQ(FindCurrentVersionSet(count, info), c.matched);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(info, c.info);
    }
}

// Each case changes one found version from kFound and checks the five flags. Port#1 is flagged
// only with m_bHDMI_Connected on. Host, Port#1 and Port#2 are flagged only with
// m_bHDMI_or_DP_Connected on. Port#2 is still flagged with m_bHDMI_Connected off, and Audio with
// both off. A BillBoard of 1.4A against 1.4 counts as a difference.
TEST_F(VersionCheckTest, DecideUpdateFlagsByPartAndGate) {
    struct Case {
        const char* name;
        bool hdmiOrDp, hdmi;
        CurrentVersions found;
        std::wstring flags;  // Cypress, Host, Port1, Port2, Audio
    };
    const auto with = [](auto change) {
        CurrentVersions v = kFound;
        change(v);
        return v;
    };
    const Case cases[] = {
        {"everything current", true, true, kFound, L"00000"},
        {"one Cypress part", true, true, with([](auto& v) { v.HX3d = L"2.0"; }), L"10000"},
        {"letter case", true, true, with([](auto& v) { v.BillBoard = L"1.4A"; }), L"10000"},
        {"the Host", true, true, with([](auto& v) { v.Host = L"1.24"; }), L"01000"},
        {"Port#1", true, true, with([](auto& v) { v.port1 = L""; }), L"00100"},
        {"Port#1 silent", true, false, with([](auto& v) { v.port1 = L""; }), L"00000"},
        {"Port#2 not answering", true, false, with([](auto& v) { v.port2 = L""; }), L"00010"},
        {"no hub path", false, true, with([](auto& v) { v.Host = v.port1 = v.port2 = L""; }),
         L"00000"},
        {"audio", false, false, with([](auto& v) { v.Audio = L""; }), L"00001"},
    };
    // The new versions equal what kFound holds for each compared key, with TotalVersion 1, so only
    // a case's own change can raise a flag.
    g_newVersions = {L"3.1", L"2.0", L"2.1", L"1.4", L"1.25", L"1.05", L"1.20", 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_bHDMI_or_DP_Connected = c.hdmiOrDp;
        m_bHDMI_Connected = c.hdmi;
        g_currentVersions = c.found;
        DecideUpdateFlags();
        // Indexing "01" with each flag turns the five flags into a string in the order of the
        // flags comment, so "10000" means only Cypress.
        const std::wstring flags = {
            L"01"[m_bUpdateRequired_Cypress], L"01"[m_bUpdateRequired_Quenra_Host],
            L"01"[m_bUpdateRequired_Quenra_Port1], L"01"[m_bUpdateRequired_Quenra_Port2],
            L"01"[m_bUpdateRequired_Audio]};
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(AnyUpdateRequired(), c.flags != L"00000");
    }
}

// TotalVersion and the switches are read as decimal numbers: " 12abc" gives 12, "x" gives 0, "0x1"
// gives 0, and "-3" counts as on. A key that is absent reads as empty, as HX3d does here.
TEST_F(VersionCheckTest, NewVersionsAndSwitchesAreReadAsDecimalText) {
    WriteConfig(
        "[RZ3_NewVersion]\nCCG4=3.2\nHX3u=2.1\nBillBoard=1.5\nSorvin=1.26\nKivratApp=1.06\n"
        "Realtek=1.21\nTotalVersion= 12abc\nVersionInfo=R12\n"
        "[FennixTool]\nShowVersion=0x1\nAutoLaunch=-3\n");
    ReadNewVersions();
    const NewVersions& n = g_newVersions;
    EXPECT_EQ(n.CCG4, L"3.2");
    EXPECT_EQ(n.HX3u, L"2.1");
    EXPECT_EQ(n.HX3d, L"");
    EXPECT_EQ(n.BillBoard, L"1.5");
    EXPECT_EQ(n.Sorvin, L"1.26");
    EXPECT_EQ(n.KivratApp, L"1.06");
    EXPECT_EQ(n.Realtek, L"1.21");
    EXPECT_EQ(n.TotalVersion, 12);
    EXPECT_FALSE(m_bShowVersion);  // "0x1" is 0 as a decimal number
    EXPECT_TRUE(m_bAutoLaunch);

    // A second read drops what the first one set. CCG4 becomes empty and AutoLaunch off once their
    // keys are gone, while ShowVersion=1 turns it on.
    WriteConfig("[RZ3_NewVersion]\nTotalVersion=x\n[FennixTool]\nShowVersion=1\n");
    ReadNewVersions();
    EXPECT_EQ(g_newVersions.TotalVersion, 0);
    EXPECT_EQ(g_newVersions.CCG4, L"");
    EXPECT_TRUE(m_bShowVersion);
    EXPECT_FALSE(m_bAutoLaunch);
}

// Keys already in the file are replaced where they stand, and unknown keys and the comment line
// are kept. New keys go to the end of their section, and new sections follow after a blank line.
// RZ3 is 1 because m_bDockFound is set.
TEST_F(VersionCheckTest, CurrentVersionLogReplacesItsKeysAndKeepsTheRest) {
    folder_.Write("CurrentVersion.log",
                  "; notes\r\n[Cypress]\r\nHX3u=old\r\nOther=kept\r\n[Main]\r\nCompareCount=9\r\n");
    m_bDockFound = true;
    WriteCurrentVersionLog(6);
    EXPECT_EQ(folder_.Read("CurrentVersion.log"),
              "; notes\r\n[Cypress]\r\nHX3u=2.0\r\nOther=kept\r\nBillBoard=1.4\r\nHX3d=2.1\r\n"
              "ccg4=3.1\r\n[Main]\r\nCompareCount=6\r\nRZ3=1\r\n\r\n[Quenra]\r\nHost=1.25\r\n"
              "port1=1.05\r\nport2=1.25\r\n\r\n[Realtek]\r\nAudio=1.20\r\n");
    m_bUpdateRequired_Quenra_Port2 = true;
    // The five flags are added to [Main] after RZ3, and the later sections stay as they were.
    WriteUpdateFlagsLog();
    EXPECT_TRUE(folder_.Read("CurrentVersion.log")
                    .ends_with("RZ3=1\r\nm_bUpdateRequired_Cypress=0\r\n"
                               "m_bUpdateRequired_Quenra_Host=0\r\n"
                               "m_bUpdateRequired_Quenra_Port1=0\r\n"
                               "m_bUpdateRequired_Quenra_Port2=1\r\n"
                               "m_bUpdateRequired_Audio=0\r\n\r\n[Quenra]\r\nHost=1.25\r\n"
                               "port1=1.05\r\nport2=1.25\r\n\r\n[Realtek]\r\nAudio=1.20\r\n"));
}

// Lines end in "\n\r". With a 2000-character Audio value the text is cut to 1023 characters inside
// that value, so the closing sentence is dropped and the tail after "Audio=" is only 9s.
TEST_F(VersionCheckTest, VersionSummaryTextAndItsLimit) {
    EXPECT_EQ(FormatVersionSummary(),
              L"BillBoard=1.4\n\rHX3u=2.0\n\rHX3d=2.1\n\rccg4=3.1\n\rQuenra_Host=1.25\n\r"
              L"Quenra_port1=1.05\n\rQuenra_port2=1.25\n\rAudio=1.20\n\r\n\rYou can find these "
              L"info on CurrentVersion.log file.");
    g_currentVersions.Audio = std::wstring(2000, L'9');
    const std::wstring cut = FormatVersionSummary();
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_TRUE(cut.starts_with(L"BillBoard=1.4\n\r"));
    EXPECT_EQ(cut.substr(cut.find(L"Audio=") + 6),
              std::wstring(cut.size() - cut.find(L"Audio=") - 6, L'9'));
}

// The waits around the updater's runs, with the positions reported before each.
class VersionWaitsTest : public OutsideTest {};

// Positions 0 to 79 are reported, each with range 100. Three 200 ms waits and fifty 30 ms waits
// add 600 + 1500 = 2100 ms, the time the fourth run (the second -v) starts; thirty 200 ms waits
// follow it.
TEST_F(VersionWaitsTest, GpioSwitchOnAndReportWaits) {
    std::vector<int> positions;
    const ProgressFn progress = [&](int position, int range) {
        EXPECT_EQ(range, 100);
        positions.push_back(position);
    };
    SwitchDockGpioOn(progress);
    EXPECT_TRUE(m_bGpioOn);
    RunVersionReportAndWait(progress);
    std::vector<int> expectedPositions;
    for (int j = 0; j < 80; ++j) {
        expectedPositions.push_back(j);
    }
    EXPECT_EQ(positions, expectedPositions);
    std::vector<uint64_t> sleeps{200, 200, 200};
    sleeps.insert(sleeps.end(), 50, 30);
    sleeps.insert(sleeps.end(), 30, 200);
    EXPECT_EQ(SleepsMs(), sleeps);
    ASSERT_EQ(launcher_.launches.size(), 4u);
    EXPECT_EQ(launcher_.launches[3].line, kHead + " -v");
    EXPECT_EQ(launcher_.launches[3].atUs, 2'100'000u);
    // Without a progress function the same waits.
    clock_->ClearWaits();
    SwitchDockGpioOn();
    RunVersionReportAndWait();
    EXPECT_EQ(SleepsMs(), sleeps);
}

}  // namespace
}  // namespace update::testing
