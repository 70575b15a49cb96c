/*
 * Tests ReadConfigConsole against staged configuration files: which graphics vendor key wins, a
 * full read that stages files and starts the installer, and a missing section that leaves
 * everything untouched. The fixture from tests/update supplies the folder, WriteConfig and the
 * isp_ and launcher_ recorders; this class adds an updater under general/ for every test.
 */
#include "console/config_console.h"

#include <gtest/gtest.h>

#include "tests/update/config_fixture.h"
#include "update/config_reader.h"

namespace console {
namespace {

using update::g_config;

// The files to stage beside the configuration.
class ReadConfigConsoleTest : public testing_support::ConfigFolderTest {
  protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        folder_.Write("general/ccg4_dock_fw_update.exe", "updater");
    }
};

TEST_F(ReadConfigConsoleTest, LastVendorKeyPresentWins) {
    const struct {
        const char* name;
        const char* keys;
        int32_t vendor;
        uint16_t deviceId;
    } cases[] = {
        {"intel and amd: amd", "IntelDeviceId=1\nAmdDeviceId=9\n", GFX_VENDOR_AMD, 9},
        {"nvidia 7, amd -1 counts as absent", "NvidiaDeviceId=7\nAmdDeviceId=-1\n",
         GFX_VENDOR_NVIDIA, 7},
        {"all three: amd", "AmdDeviceId=3\nNvidiaDeviceId=2\nIntelDeviceId=1\n", GFX_VENDOR_AMD, 3},
        {"DeviceID stands in for intel, nvidia after it", "DeviceID=5\nNvidiaDeviceId=6\n",
         GFX_VENDOR_NVIDIA, 6},
        {"none: auto", "", GFX_VENDOR_AUTO, 0},
        {"key name in another case", "INTELdeviceID=4\n", GFX_VENDOR_INTEL, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // g_config is global, so each case starts from default settings with only the files
        // section named; otherwise one case's vendor could carry into the next.
        g_config = update::ConfigSettings{};
        g_config.m_strFilesSection = L"RZ3_FILES";
        WriteConfig(std::string("[Firmware Update]\n") + c.keys);
        std::wstring text;
        ASSERT_TRUE(ReadConfigConsole(text));
        // A successful read leaves the message text empty.
        EXPECT_EQ(text, L"");
        EXPECT_EQ(g_config.GfxVendor, c.vendor);
        EXPECT_EQ(g_config.m_wDeviceId, c.deviceId);
    }
}

TEST_F(ReadConfigConsoleTest, ReadsStagesAndStartsTheInstaller) {
    WriteConfig(
        "[Firmware Update]\nPrintTimeStamp=0\n[RZ3_FILES]\nSorvin_File=s.bin\n"
        "[RZ3_NewVersion]\nVersionInfo=Z9 2.0\n[FennixTool]\nToolVersion=v1\n");
    folder_.Write("RZ3/s.bin", "firmware");
    std::wstring text;
    ASSERT_TRUE(ReadConfigConsole(text));
    EXPECT_EQ(g_config.VersionInfo, L"Z9 2.0");
    EXPECT_EQ(g_config.m_strFwPath[0], exeDir_ + L"s.bin");
    EXPECT_EQ(g_config.m_nHubFwFileCount, 2);
    EXPECT_EQ(isp_.calls, L"addr0=6E addr1=6E addr2=6E boot0=1 boot1=1 boot2=1 stamp=0 addr0=60");
    // The updater written under general/ in SetUp ends up beside the program, as does s.bin from
    // RZ3/.
    EXPECT_EQ(folder_.Read("ccg4_dock_fw_update.exe"), "updater");
    EXPECT_EQ(folder_.Read("s.bin"), "firmware");
    // The installer is started exactly once.
    EXPECT_EQ(launcher_.lines.size(), 1u);
}

// The reader's other failures are the windowed reader's own (tests/update).
TEST_F(ReadConfigConsoleTest, MissingSectionGivesItsTextAndTouchesNothing) {
    // The section is named [Firmware] rather than [Firmware Update], so the read fails before any
    // key is taken.
    WriteConfig("[Firmware]\nAmdDeviceId=1\n[RZ3_FILES]\nSorvin_File=s.bin\n");
    std::wstring text;
    EXPECT_FALSE(ReadConfigConsole(text));
    EXPECT_EQ(text, update::kConfigUnusableText);
    EXPECT_EQ(g_config.GfxVendor, GFX_VENDOR_AUTO);
    EXPECT_EQ(g_config.m_nHubFwFileCount, 0);
    EXPECT_FALSE(folder_.Exists("ccg4_dock_fw_update.exe"));
    EXPECT_TRUE(launcher_.lines.empty());
    EXPECT_EQ(isp_.calls, L"");
}

}  // namespace
}  // namespace console
