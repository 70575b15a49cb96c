/*
 * Tests for StageFiles, which copies four general files from "general" and each configured file
 * name from "RZ3" into the current folder. It records which names it copied for WasStagedThisRun,
 * and it reports each refused name through the run log and StagingReport. The fixture resets
 * g_config and gives each of eleven configured fields a distinct plain name with a source in RZ3.
 * All work happens in a temporary folder made current. The tests check byte-equal copies, skipping
 * of missing sources and empty names, refusal of non-plain names, the tool's own files and device
 * names, copy order, and that each call replaces the previous record and report.
 */
#include "update/staging.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/platform/temp_folder.h"
#include "update/config_settings.h"
#include "update/run_log.h"

namespace update {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::TempFolder;

// Staged on every run from "general/", whatever the configuration says.
const char* const kGeneral[] = {"ccg4_dock_fw_update.exe", "cyusbserial.dll", "RvcLib.dll",
                                "WdfCoinstaller01011.dll"};

class StagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh ConfigSettings keeps names changed by one test from reaching the next.
        g_config = ConfigSettings{};
        g_strLogFileName = L"run.log";
        ConfigSettings& c = g_config;
        const std::pair<std::wstring*, const char*> names[] = {
            {&c.Realtek_File, "rtk.bin"},
            {&c.BillBoard_File1, "bb1.bin"},
            {&c.BillBoard_File2, "bb2.bin"},
            {&c.HX3_File1, "hx1.bin"},
            {&c.HX3_File2, "hx2.bin"},
            {&c.CCG4_File1, "ccg1.cyacd"},
            {&c.CCG4_File2, "ccg2.cyacd"},
            {&c.KivratApp_File, "kivrat.bin"},
            {&c.Sorvin_File, "sorvin.bin"},
            {&c.DriverFilePathP1, "drv_p1.bin"},
            {&c.DriverFilePathHost, "drv_host.bin"},
        };
        for (const auto& [field, name] : names) {
            *field = platform::Utf8ToWide(name);
            configured_.push_back(name);
            // Each RZ3 source ends with a zero byte, so the byte-equal checks also cover a copy
            // that would stop at a zero.
            folder_.Write(std::string("RZ3/") + name, std::string("rz3 ") + name + '\0');
        }
        for (const char* name : kGeneral) {
            folder_.Write(std::string("general/") + name, std::string("general ") + name);
        }
    }
    void TearDown() override { g_strLogFileName.clear(); }

    TempFolder folder_;
    CurrentFolderScope here_{folder_.path()};
    // The plain configured names in assignment order, used to check each copy against its RZ3
    // source.
    std::vector<std::string> configured_;
};

// Fifteen copies means the four general files plus the eleven configured ones.
TEST_F(StagingTest, FifteenCopiesAreByteEqualAndRecorded) {
    // A longer stale file at the destination must be replaced whole; any leftover tail would fail
    // the byte-equal check.
    folder_.Write("sorvin.bin", "stale copy of an earlier run, longer than the new one");
    StageFiles();
    for (const char* name : kGeneral) {
        EXPECT_EQ(folder_.Read(name), folder_.Read(std::string("general/") + name)) << name;
        EXPECT_TRUE(WasStagedThisRun(platform::Utf8ToWide(name))) << name;
    }
    for (const std::string& name : configured_) {
        EXPECT_EQ(folder_.Read(name), folder_.Read("RZ3/" + name)) << name;
        EXPECT_TRUE(WasStagedThisRun(platform::Utf8ToWide(name))) << name;
    }
    // Only copied names are recorded, and with no refusals the run log is never created.
    EXPECT_FALSE(WasStagedThisRun(L"run.log"));
    EXPECT_FALSE(WasStagedThisRun(L"DriverP2.bin"));
    EXPECT_EQ(StagingReport(), L"");
    EXPECT_FALSE(folder_.Exists("run.log"));
}

TEST_F(StagingTest, MissingSourcesAndEmptyNamesArePassedOver) {
    // A missing general source is passed over without a report, and the remaining copies still
    // happen.
    std::filesystem::remove(folder_ / "general/RvcLib.dll");
    std::filesystem::remove(folder_ / "RZ3/hx1.bin");
    // A file already in the current folder is left as it is when its RZ3 source is missing.
    folder_.Write("hx1.bin", "a file staging did not make");
    // An empty configured name is skipped, and the empty name is never recorded.
    g_config.CCG4_File2.clear();
    StageFiles();
    EXPECT_FALSE(folder_.Exists("RvcLib.dll"));
    EXPECT_FALSE(WasStagedThisRun(L"RvcLib.dll"));
    EXPECT_EQ(folder_.Read("hx1.bin"), "a file staging did not make");
    EXPECT_FALSE(WasStagedThisRun(L"hx1.bin"));
    EXPECT_FALSE(WasStagedThisRun(L""));
    EXPECT_TRUE(WasStagedThisRun(L"hx2.bin"));
    EXPECT_TRUE(WasStagedThisRun(L"drv_host.bin"));  // the rest goes on
    EXPECT_EQ(StagingReport(), L"");
}

TEST_F(StagingTest, OnlyPlainFileNamesAreCopiedAndSkippedOnesAreLogged) {
    folder_.Write("RZ3/sub/x.bin", "in a subfolder");
    folder_.Write("sub/keep", "");
    folder_.Write("outside.bin", "the user's own file");
    g_config.Realtek_File = L"sub\\x.bin";
    // The escape and newline characters show as '?' in the log line, as the expected text below
    // requires.
    g_config.BillBoard_File2 = L"..\\\x1b[2J\n.bin";  // shown without its control characters
    g_config.HX3_File1 = L"..\\outside.bin";
    // A drive-relative name is refused like a path.
    g_config.HX3_File2 = L"C:x.bin";
    g_config.CCG4_File1 = L"..";
    // Forward slashes count as separators too, not only backslashes.
    g_config.CCG4_File2 = L"sub/x.bin";
    StageFiles();
    EXPECT_FALSE(folder_.Exists("sub/x.bin"));
    EXPECT_EQ(folder_.Read("outside.bin"), "the user's own file");
    EXPECT_FALSE(WasStagedThisRun(L"sub\\x.bin"));
    EXPECT_FALSE(WasStagedThisRun(L".."));
    // Refusing some names does not stop the others from being copied.
    EXPECT_TRUE(WasStagedThisRun(L"bb1.bin"));
    EXPECT_FALSE(WasStagedThisRun(L"bb2.bin"));
    const std::string expected =
        "Staging: \"sub\\x.bin\" is not a plain file name, not copied\r\n"
        "Staging: \"..\\?[2J?.bin\" is not a plain file name, not copied\r\n"
        "Staging: \"..\\outside.bin\" is not a plain file name, not copied\r\n"
        "Staging: \"C:x.bin\" is not a plain file name, not copied\r\n"
        "Staging: \"..\" is not a plain file name, not copied\r\n"
        "Staging: \"sub/x.bin\" is not a plain file name, not copied\r\n";
    // Each refusal goes to the run log and to StagingReport in the same text and order.
    EXPECT_EQ(folder_.Read("run.log"), expected);
    EXPECT_EQ(platform::WideToUtf8(StagingReport()), expected);
}

// The tool's own files in its folder are never copied over, whatever case or trailing dots and
// blanks the name is written with (Windows opens the same file for all of them).
TEST_F(StagingTest, TheToolsOwnFilesAreRefusedLikeNamesThatAreNotPlain) {
    // The executable's name, written in a different case, is also among the refused names tested
    // below.
    const platform::ExecutablePathScope exe(L"\\opt\\dock\\dockupdate-v2");
    const char* const own[] = {"Config.ini",
                               "CONFIG.INI",
                               "config.ini. .",
                               "dockupdate",
                               "DockUpdate.exe",
                               "dockupdate-console",
                               "dockupdate-console.EXE",
                               "Tavrin_USB-C_Dock_Z9.log",
                               "tavrin_usb-c_dock_z9.log ",
                               "CurrentVersion.log",
                               "FwUpdate.log",
                               "fwupdate.LOG",
                               "DOCKUPDATE-V2"};
    for (const char* name : own) {
        SCOPED_TRACE(name);
        folder_.Write(std::string("RZ3/") + name, "a file of RZ3");
        folder_.Write(name, "the tool's own");
        // The run log is removed on each pass so it holds only this name's refusal line.
        std::filesystem::remove(folder_ / "run.log");
        g_config.Realtek_File = platform::Utf8ToWide(name);
        StageFiles();
        EXPECT_EQ(folder_.Read(name), "the tool's own");
        EXPECT_FALSE(WasStagedThisRun(g_config.Realtek_File));
        const std::string line =
            std::string("Staging: \"") + name + "\" is one of the tool's own files, not copied\r\n";
        EXPECT_EQ(folder_.Read("run.log"), line);
        EXPECT_EQ(platform::WideToUtf8(StagingReport()), line);
        EXPECT_TRUE(WasStagedThisRun(L"bb1.bin"));  // the rest goes on
    }
}

// Windows opens a device for these names, whatever their extension, letter case or trailing dots
// and blanks: they are refused as names of no file.
TEST_F(StagingTest, DeviceNamesAreRefused) {
    const struct {
        const wchar_t* name;
        bool device;
    } cases[] = {
        {L"NUL", true},          {L"con", true},        {L"Prn.bin", true},
        {L"AUX.", true},         {L"com1.txt", true},   {L"COM9", true},
        {L"lpt1.tar.gz", true},  {L"LPT9 .ini", true},  {L"nul. .", true},
        {L"COM0", false},        {L"COM10", false},     {L"LPT", false},
        {L"console.bin", false}, {L"nul_x.bin", false}, {L"xnul", false},
        {L".nul", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        // NameRefusal gives an empty text for an allowed name and the reason otherwise. Only COM
        // and LPT with a single digit from 1 to 9 are devices, so COM0 and COM10 pass.
        EXPECT_EQ(NameRefusal(c.name), c.device ? L"is a device name" : L"");
    }
    g_config.Realtek_File = L"Nul.bin";
    folder_.Write("RZ3/Nul.bin", "a file of RZ3");
    StageFiles();
    EXPECT_FALSE(folder_.Exists("Nul.bin"));
    EXPECT_FALSE(WasStagedThisRun(L"Nul.bin"));
    EXPECT_EQ(folder_.Read("run.log"), "Staging: \"Nul.bin\" is a device name, not copied\r\n");
}

TEST_F(StagingTest, StagedUpdaterCanBeStartedFromTheCurrentFolder) {
    // The source is marked executable so that, after the stale copy is replaced, the staged
    // updater can be found as a program.
    const std::string updater = folder_ / "general/ccg4_dock_fw_update.exe";
    std::filesystem::permissions(updater, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    folder_.Write("ccg4_dock_fw_update.exe", "stale copy, not a program");
    // The executable is placed in a folder that does not exist, so the program can only be found
    // in the current folder.
    platform::ExecutablePathScope exe(L"\\nowhere\\dockupdate.exe");
    StageFiles();
    EXPECT_EQ(platform::FindProgram("ccg4_dock_fw_update.exe"), "./ccg4_dock_fw_update.exe");
}

TEST_F(StagingTest, ConfiguredFilesAreCopiedAfterTheGeneralOnes) {
    // A configured name that is also a general file's: the later copy, from "RZ3\\", stays.
    g_config.Realtek_File = L"RvcLib.dll";
    folder_.Write("RZ3/RvcLib.dll", "rz3 library");
    // Configured files are copied after the general ones, so the RZ3 version overwrites the
    // general copy of the same name.
    StageFiles();
    EXPECT_EQ(folder_.Read("RvcLib.dll"), "rz3 library");
}

TEST_F(StagingTest, EachStagingRecordsOnlyItsOwnCopies) {
    StageFiles();
    EXPECT_TRUE(WasStagedThisRun(L"rtk.bin"));
    // With rtk.bin's source gone and one refused name, the second staging records neither rtk.bin
    // nor hx1.bin, because each call starts a new record.
    std::filesystem::remove(folder_ / "RZ3/rtk.bin");
    g_config.HX3_File1 = L"..\\x";
    StageFiles();
    EXPECT_FALSE(WasStagedThisRun(L"rtk.bin"));
    g_config.HX3_File1 = L"hx1.bin";
    // After the refusal in the previous call, a clean staging leaves an empty report, because the
    // report also belongs to one call only.
    StageFiles();
    EXPECT_EQ(StagingReport(), L"");
}

}  // namespace
}  // namespace update
