/*
 * Tests the Config.ini readers that fill the global g_config. ReadConfigKeys turns keys into
 * settings and into calls recorded on the ISP settings; ReadConfig also fills the window, stages
 * files and starts the driver installer; LoadConfig reports a failure through a message box. Each
 * test writes Config.ini into the fixture's temporary executable folder through WriteConfig, which
 * also makes the next reader take the file afresh. Tests that try several configs reset g_config
 * and the recorded calls between them, since the readers keep their results in shared globals.
 */
#include "update/config_reader.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/update/config_fixture.h"
#include "update/config_settings.h"
#include "update/staging.h"
#include "update/version_check.h"

namespace update {
namespace {

using testing_support::RecordingWindow;

class ConfigReaderTest : public testing_support::ConfigFolderTest {};

// The settings a row checks, in one line.
std::wstring Summary() {
    const ConfigSettings& c = g_config;
    return platform::FormatText(
        L"vendor=%d id=%u addr=%02X/%02X/%02X boot=%d%d%d fw=%u port=%d keep=%d", c.GfxVendor,
        c.m_wDeviceId, c.Ddc2biAddr[0], c.Ddc2biAddr[1], c.Ddc2biAddr[2], c.ProgBootCode[0],
        c.ProgBootCode[1], c.ProgBootCode[2], c.m_nHubFwFileCount, c.m_bPortMode,
        c.NotDeleteLogFile);
}

// The settings an empty config leaves.
const std::wstring kDefaults = L"vendor=0 id=0 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0";
// Engine calls made for every config, even with no keys set.
const std::wstring kDefaultCalls = L"addr0=6E addr1=6E addr2=6E boot0=1 boot1=1 boot2=1";

TEST_F(ConfigReaderTest, KeysGiveSettingsAndEngineCalls) {
    // Key values outside 16 or 8 bits are narrowed, not rejected: a device id of 70000 becomes
    // 70000 - 65536 = 4464, and -5 as a delay becomes 65531. An address of 510 keeps its low byte
    // FE and 256 gives 00. Values of 0 or -1 for an address, and -1 for a boot code, keep the
    // default. Timings call the engine only above 100 and 500. Sorvin_File sets firmware bit 2 and
    // Kivrat bit 1, and either moves the host address in the settings to 60 with a final addr0=60
    // call.
    const struct {
        const char* name;
        std::string main;   // lines of "Firmware Update"
        std::string files;  // lines of "RZ3_FILES"
        std::wstring settings;
        std::wstring calls;
    } cases[] = {
        {"nothing set", "", "", kDefaults, kDefaultCalls},
        {"intel 0 is a value", "IntelDeviceId=0\n", "",
         L"vendor=3 id=0 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"DeviceID stands in for intel", "DeviceID=5\n", "",
         L"vendor=3 id=5 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"intel -1 is absent", "IntelDeviceId=-1\nDeviceID=7\n", "",
         L"vendor=3 id=7 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"nvidia before amd", "NvidiaDeviceId=3\nAmdDeviceId=4\n", "",
         L"vendor=1 id=3 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"intel before amd", "AmdDeviceId=2\nIntelDeviceID=1\n", "",
         L"vendor=3 id=1 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"device id narrowed", "AmdDeviceId=70000\n", "",
         L"vendor=2 id=4464 addr=6E/6E/6E boot=111 fw=0 port=0 keep=0", kDefaultCalls},
        {"addresses 0, 510, 256", "Ddc2biAddr=0\nDdc2biAddrP1=510\nDdc2biAddrP2=256\n", "",
         L"vendor=0 id=0 addr=6E/FE/00 boot=111 fw=0 port=0 keep=0",
         L"addr0=6E addr1=FE addr2=00 boot0=1 boot1=1 boot2=1"},
        {"addresses -1 and hex", "Ddc2biAddr=-1\nDdc2biAddrP1=0x6A\n", "",
         L"vendor=0 id=0 addr=6E/6A/6E boot=111 fw=0 port=0 keep=0",
         L"addr0=6E addr1=6A addr2=6E boot0=1 boot1=1 boot2=1"},
        {"timings at their thresholds", "FlashEraseTime=100\nNextIspDelay=500\n", "", kDefaults,
         kDefaultCalls},
        {"timings just above", "FlashEraseTime=101\nNextIspDelay=501\n", "", kDefaults,
         L"addr0=6E addr1=6E addr2=6E erase=101 delay=501 boot0=1 boot1=1 boot2=1"},
        {"timings narrowed", "FlashEraseTime=70000\nNextIspDelay=-5\n", "", kDefaults,
         L"addr0=6E addr1=6E addr2=6E erase=4464 delay=65531 boot0=1 boot1=1 boot2=1"},
        {"boot code 0 off, 2 on", "ProgBootCode=0\nProgBootCodeP1=2\nProgBootCodeP2=-1\n", "",
         L"vendor=0 id=0 addr=6E/6E/6E boot=011 fw=0 port=0 keep=0",
         L"addr0=6E addr1=6E addr2=6E boot0=0 boot1=1 boot2=1"},
        {"time stamps off only at 0", "PrintTimeStamp=0\nNotDeleteLogFile=1\n", "",
         L"vendor=0 id=0 addr=6E/6E/6E boot=111 fw=0 port=0 keep=1", kDefaultCalls + L" stamp=0"},
        {"time stamps stay on at 1", "PrintTimeStamp=1\nNotDeleteLogFile=0\n", "", kDefaults,
         kDefaultCalls},
        {"sorvin: host and port 2, host at 0x60", "Ddc2biAddr=0x50\n", "Sorvin_File=s.bin\n",
         L"vendor=0 id=0 addr=60/6E/6E boot=111 fw=2 port=1 keep=0",
         L"addr0=50 addr1=6E addr2=6E boot0=1 boot1=1 boot2=1 addr0=60"},
        {"kivrat: port 1 only", "", "KivratApp_File=k.bin\n",
         L"vendor=0 id=0 addr=60/6E/6E boot=111 fw=1 port=1 keep=0", kDefaultCalls + L" addr0=60"},
        {"both firmware files", "", "Sorvin_File=s.bin\nKivratApp_File=k.bin\n",
         L"vendor=0 id=0 addr=60/6E/6E boot=111 fw=3 port=1 keep=0", kDefaultCalls + L" addr0=60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from fresh defaults and an empty call record, so no row sees a previous
        // row's keys.
        g_config = ConfigSettings{};
        g_config.m_strFilesSection = L"RZ3_FILES";
        isp_.calls.clear();
        // Both sections are always written, with empty content for rows that set nothing in them.
        WriteConfig("[Firmware Update]\n" + c.main + "[RZ3_FILES]\n" + c.files);
        std::wstring text;
        // FirstPresent takes the vendor keys in fixed order: Nvidia, then Intel or DeviceID, then
        // Amd, whatever their order in the file.
        ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
        EXPECT_EQ(Summary(), c.settings);
        EXPECT_EQ(isp_.calls, c.calls);
    }
}

TEST_F(ConfigReaderTest, LastPresentVendorKeyWinsForTheConsole) {
    // AmdDeviceId of -1 counts as absent, so Nvidia is the last vendor key present.
    WriteConfig("[Firmware Update]\nIntelDeviceId=1\nNvidiaDeviceId=7\nAmdDeviceId=-1\n");
    std::wstring text;
    ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::LastPresent));
    EXPECT_EQ(g_config.GfxVendor, GFX_VENDOR_NVIDIA);
    EXPECT_EQ(g_config.m_wDeviceId, 7);
    WriteConfig("[Firmware Update]\nIntelDeviceId=1\nAmdDeviceId=9\n");
    ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::LastPresent));
    EXPECT_EQ(g_config.GfxVendor, GFX_VENDOR_AMD);
    EXPECT_EQ(g_config.m_wDeviceId, 9);
}

TEST_F(ConfigReaderTest, FileNamesAreKeptAndHubFilesResolved) {
    // Section names are matched without regard to case.
    WriteConfig(
        "[firmware update]\n"
        "[rz3_files]\n"
        "Sorvin_File=s.bin\nKivratApp_File=C:\\fw\\k.bin\n"
        "DriverFilePathHost=\\drv\\h.bin\nDriverFilePathP1=p1.bin\nDriverFilePathP2=p2.bin\n"
        "Realtek_File=r.bin\nBillBoard_File1=b1\nBillBoard_File2=b2\nHX3_File1=h1\n"
        "HX3_File2=h2\nCCG4_File1=c1\nCCG4_File2=c2\n"
        "[RZ3_NewVersion]\nVersionInfo=\"V 1.2\"\n");
    std::wstring text;
    ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
    const ConfigSettings& c = g_config;
    EXPECT_EQ(c.m_strExeDir, exeDir_);
    EXPECT_EQ(c.m_strConfigPath, exeDir_ + L"Config.ini");
    // The third firmware slot repeats the Sorvin file; names without a colon are joined to the
    // executable folder and the one with a drive is kept as is.
    EXPECT_EQ(c.m_strFwPath, (std::array<std::wstring, 3>{exeDir_ + L"s.bin", L"C:\\fw\\k.bin",
                                                          exeDir_ + L"s.bin"}));
    EXPECT_EQ(c.m_strDriverPath,
              (std::array<std::wstring, 3>{exeDir_ + L"\\drv\\h.bin", exeDir_ + L"p1.bin",
                                           exeDir_ + L"p2.bin"}));
    EXPECT_EQ(c.DriverFilePathHost, L"\\drv\\h.bin");
    EXPECT_EQ(c.DriverFilePathP1, L"p1.bin");
    EXPECT_EQ(c.KivratApp_File, L"C:\\fw\\k.bin");
    EXPECT_EQ(c.Sorvin_File, L"s.bin");
    EXPECT_EQ(c.Realtek_File + c.BillBoard_File1 + c.BillBoard_File2 + c.HX3_File1 + c.HX3_File2 +
                  c.CCG4_File1 + c.CCG4_File2,
              L"r.binb1b2h1h2c1c2");
    EXPECT_EQ(c.VersionInfo, L"V 1.2");
    // Slots 0 and 1 count as configured here, while slot 3 does not.
    EXPECT_TRUE(IsFwFileConfigured(0));
    EXPECT_TRUE(IsFwFileConfigured(1));
    EXPECT_FALSE(IsFwFileConfigured(3));
}

// Any colon anywhere keeps the name unchanged; any other name is appended to the folder, even when
// it starts with a backslash.
TEST(ResolveConfigPathTest, ColonDecides) {
    const struct {
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"fw.bin", L"C:\\Tool\\fw.bin"},
        {L"RZ3\\fw.bin", L"C:\\Tool\\RZ3\\fw.bin"},
        {L"\\fw\\x.bin", L"C:\\Tool\\\\fw\\x.bin"},
        {L"D:\\fw\\x.bin", L"D:\\fw\\x.bin"},
        {L"D:x.bin", L"D:x.bin"},
        {L"odd:name", L"odd:name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveConfigPath(L"C:\\Tool\\", c.name), c.path) << c.name;
    }
}

TEST_F(ConfigReaderTest, IniHelpersFollowTheirDefaults) {
    WriteConfig("[A]\nText=abc\nNum=12\n[Firmware Update]\n");
    const std::wstring file = exeDir_ + L"Config.ini";
    std::wstring out;
    // Returns the length of the value found; section and key names match without regard to case.
    EXPECT_EQ(ReadIniString(file, L"a", L"text", out), 3u);
    EXPECT_EQ(out, L"abc");
    EXPECT_EQ(ReadIniString(file, L"A", L"none", out), 0u);
    EXPECT_EQ(out, L"");
    EXPECT_EQ(ReadIniInt(file, L"A", L"Num"), 12);
    // A value that is not a number reads as 0, while a missing key reads as -1.
    EXPECT_EQ(ReadIniInt(file, L"A", L"Text"), 0);
    EXPECT_EQ(ReadIniInt(file, L"A", L"none"), -1);
    EXPECT_TRUE(IniHasSection(file, L"FIRMWARE UPDATE"));
    EXPECT_FALSE(IniHasSection(file, L"Firmware"));
    EXPECT_FALSE(IniHasSection(exeDir_ + L"none.ini", L"A"));
    WriteConfig("[A]\n");  // a list of 2 characters counts as none
    EXPECT_FALSE(IniHasSection(file, L"A"));
}

// Config.ini is read whole once for a run, however many keys the run reads: every look-up of the
// run takes that reading, and the next run reads the file again.
TEST_F(ConfigReaderTest, ConfigIniIsReadOnceForTheRun) {
    WriteConfig(
        "[Firmware Update]\nNvidiaDeviceId=7\n[RZ3_NewVersion]\nCCG4=3.2\nTotalVersion=1\n"
        "VersionInfo=R1\n[RZ3_Version1]\nCCG4=3.1\n");
    std::wstring text;
    ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
    // Writes the file directly, without ForgetRunConfigFile, so the run keeps its earlier reading.
    folder_.Write("Config.ini", "[Firmware Update]\n[RZ3_NewVersion]\nCCG4=9.9\nVersionInfo=R9\n");
    ReadNewVersions();
    EXPECT_EQ(g_newVersions.CCG4, L"3.2");
    EXPECT_EQ(g_newVersions.TotalVersion, 1);
    // The section list also comes from the run's reading, naming the three sections of the first
    // file.
    EXPECT_EQ(IniSectionNames(RunConfigFile()),
              (std::vector<std::wstring>{L"Firmware Update", L"RZ3_NewVersion", L"RZ3_Version1"}));

    g_config = ConfigSettings{};
    g_config.m_strFilesSection = L"RZ3_FILES";
    // A new ReadConfigKeys call is the next run and reads the changed file: NvidiaDeviceId is
    // gone, so the vendor is back to auto.
    ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
    ReadNewVersions();
    EXPECT_EQ(g_config.GfxVendor, GFX_VENDOR_AUTO);
    EXPECT_EQ(g_config.VersionInfo, L"R9");
    EXPECT_EQ(g_newVersions.CCG4, L"9.9");
}

TEST_F(ConfigReaderTest, SectionNamesBeyondTheirBufferAreNotSeen) {
    // Section names fill 8192 characters with their zeros: 511 names of 15 characters and 16
    // zeros, then "Firmware Update" itself needs 16 more, where only 15 are left before the
    // list's final zero.
    std::string sections;
    for (int i = 0; i < 511; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "[Section %07d]\n", i);
        sections += name;
    }
    WriteConfig(sections + "[Firmware Update]\n");
    const std::wstring file = exeDir_ + L"Config.ini";
    // The 511th name still fits, so it is found.
    EXPECT_TRUE(IniHasSection(file, L"Section 0000510"));
    EXPECT_FALSE(IniHasSection(file, L"Firmware Update"));
    std::wstring text;
    // The read fails as soon as the Firmware Update section is not seen, and reports the
    // unusable-config text.
    EXPECT_FALSE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
    EXPECT_EQ(text, kConfigUnusableText);

    // Dropping the first name frees 16 characters, enough for Firmware Update to fit.
    WriteConfig(sections.substr(sections.find('\n') + 1) + "[Firmware Update]\n");
    EXPECT_TRUE(IniHasSection(file, L"Firmware Update"));
}

class ReadConfigTest : public ConfigReaderTest {
  protected:
    void SetUp() override {
        ConfigReaderTest::SetUp();
        // The files ReadConfig stages: the updater from the general folder and a firmware file
        // under RZ3.
        folder_.Write("general/ccg4_dock_fw_update.exe", "updater");
        folder_.Write("RZ3/s.bin", "firmware");
    }
    // The command line expected for the driver installer, quoted and with its switches.
    std::string InstallerLine() const {
        return "\"" + platform::WideToUtf8(exeDir_) +
               "cyusb3\\drivers\\win10\\x64\\dpinst.exe\" /sw /c";
    }
    RecordingWindow window_;
};

TEST_F(ReadConfigTest, FullReadFillsTheWindowStagesInstallsAndPosts) {
    WriteConfig(
        "[Firmware Update]\n[RZ3_FILES]\nSorvin_File=s.bin\n"
        "[RZ3_NewVersion]\nVersionInfo=Z9 2.0\n");
    std::wstring text;
    ASSERT_TRUE(ReadConfig(window_, text));
    EXPECT_EQ(text, L"");
    // Version text first, then the title ending in a space as there is no ToolVersion, then the
    // window's shows and the final post.
    EXPECT_EQ(window_.events,
              (std::vector<std::wstring>{
                  L"text 1072=Z9 2.0", L"title=Tavrin USB-C Dock Z9 Firmware Update ",
                  L"text 1071=N/A", L"show 1076=0", L"show 1071=0", L"post 1033"}));
    // The updater is copied from the general folder into the executable folder.
    EXPECT_EQ(folder_.Read("ccg4_dock_fw_update.exe"), "updater");
    EXPECT_TRUE(WasStagedThisRun(L"s.bin"));
    EXPECT_EQ(launcher_.lines, std::vector<std::string>{InstallerLine()});
}

TEST_F(ReadConfigTest, ToolVersionEndsTheTitleAndNoVersionInfoLeavesTheWindow) {
    WriteConfig(
        "[Firmware Update]\n[RZ3_NewVersion]\nVersionInfo=Z9\n[FennixTool]\nToolVersion=v1.0.3\n");
    std::wstring text;
    ASSERT_TRUE(ReadConfig(window_, text));
    EXPECT_EQ(window_.Title(), L"Tavrin USB-C Dock Z9 Firmware Update v1.0.3");

    RecordingWindow other;
    WriteConfig("[Firmware Update]\n[FennixTool]\nToolVersion=v1.0.3\n");
    ASSERT_TRUE(ReadConfig(other, text));
    // Without VersionInfo neither the version text nor the title is set, but the shows and the
    // post still follow.
    EXPECT_EQ(other.events,
              (std::vector<std::wstring>{L"show 1076=0", L"show 1071=0", L"post 1033"}));
}

TEST_F(ReadConfigTest, UnusableConfigStagesNothingStartsNothingPostsNothing) {
    const struct {
        const char* name;
        const char* config;  // null: no file
        std::wstring exePath;
        const wchar_t* text;
    } cases[] = {
        {"missing file", nullptr, exeDir_ + L"dockupdate.exe", kConfigUnusableText},
        {"missing section", "[Firmware]\nIntelDeviceId=1\n", exeDir_ + L"dockupdate.exe",
         kConfigUnusableText},
        {"unreadable executable path", "[Firmware Update]\n", L"", kFileAccessFailureText},
        {"no backslash", "[Firmware Update]\n", L"dockupdate.exe", kFileAccessFailureText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before every case so the missing-file case finds no file, and earlier cases
        // cannot leave one behind.
        std::filesystem::remove(folder_ / "Config.ini");
        if (c.config != nullptr) {
            WriteConfig(c.config);
        }
        platform::ExecutablePathScope exe(c.exePath);
        RecordingWindow window;
        std::wstring text;
        EXPECT_FALSE(ReadConfig(window, text));
        EXPECT_EQ(text, c.text);
        // A failed read must touch nothing: no window events, no staged updater, no installer and
        // no engine calls.
        EXPECT_TRUE(window.events.empty());
        EXPECT_FALSE(folder_.Exists("ccg4_dock_fw_update.exe"));
        EXPECT_TRUE(launcher_.lines.empty());
        EXPECT_EQ(isp_.calls, L"");
    }
}

TEST_F(ReadConfigTest, InstallerStepFailureComesAfterTheStaging) {
    WriteConfig("[Firmware Update]\n");
    platform::ExecutablePathScope unreadable(L"");
    std::wstring text;
    EXPECT_FALSE(StageAndInstall(text));
    EXPECT_EQ(text, kFileAccessFailureText);
    // The updater was already staged before the empty executable path made the installer step
    // fail.
    EXPECT_TRUE(WasStagedThisRun(L"ccg4_dock_fw_update.exe"));
    EXPECT_TRUE(launcher_.lines.empty());
}

TEST_F(ReadConfigTest, LoadConfigShowsTheBoxFinishesThenLogsTheText) {
    platform::ExecutablePathScope unreadable(L"");
    LoadConfig(window_, [this] { window_.Mark(L"finish"); });
    // The box comes first, then the finish callback, and only then the failure text is appended to
    // the log.
    EXPECT_EQ(window_.events,
              (std::vector<std::wstring>{
                  L"box Error|Please ensure that \"config.ini\" is present and is not "
                  L"corrupted.\r\n",
                  L"finish", L"append 1023=General file access failure.\r\n"}));
}

TEST_F(ReadConfigTest, LoadConfigDoesNothingMoreOnSuccess) {
    WriteConfig("[Firmware Update]\n");
    LoadConfig(window_, [this] { window_.Mark(L"finish"); });
    EXPECT_EQ(window_.events.back(), L"post 1033");
    // On success the finish callback is never called, and the last event is the post.
    EXPECT_EQ(std::count(window_.events.begin(), window_.events.end(), L"finish"), 0);
}

}  // namespace
}  // namespace update
