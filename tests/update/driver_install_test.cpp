/*
 * Checks InstallUsbSerialDriver, which builds the command line "\"<tool dir><package>\dpinst.exe\"
 * /sw /c" and hands it to the program launcher, where RecordingLauncher captures each line instead
 * of running it. The package folder is chosen from the OS version and WOW64 answer read from the
 * temporary machine folder. The tests also cover refusal when the executable path is empty, has no
 * folder or is too long. They check the 2550-character limit on the command and the refusal of
 * commands whose characters do not fit in 8 bits; in these last two cases the function still
 * returns true but starts nothing.
 */
#include "update/driver_install.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/platform/recording_launcher.h"
#include "tests/platform/temp_folder.h"
#include "update/config_settings.h"
#include "update/run_log.h"

namespace update {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::MachineScope;
using testing_support::RecordingLauncher;
using testing_support::TempFolder;

class DriverInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_config = ConfigSettings{};
        // The tool directory holds a blank so the quoting of the installer path is exercised.
        g_config.m_strExeDir = L"C:\\Dock Tool\\";
    }
    void SetOs(const char* version, const char* wow64) {
        // The whole "os" folder is removed first so a null version leaves no version file behind
        // from an earlier case.
        std::filesystem::remove_all(machine_ / "os");
        if (version != nullptr) {
            machine_.Write("os/version", version);
        }
        // The WOW64 answer is always written, even the "fail" text, which the installer treats as
        // a failed query.
        machine_.Write("os/wow64", wow64);
    }

    TempFolder machine_;
    MachineScope scope_{machine_.path()};
    platform::ExecutablePathScope exe_{L"C:\\Dock Tool\\dockupdate.exe"};
    RecordingLauncher launcher_;
};

TEST_F(DriverInstallTest, PackageFollowsTheOsVersionAndWow64) {
    const struct {
        const char* version;
        const char* wow64;
        const char* folder;  // between the directory and "\dpinst.exe"
    } cases[] = {
        {"6.1", "0", "cyusb3\\drivers\\win7\\x86"},
        {"6.1", "1", "cyusb3\\drivers\\win7\\x64"},
        {"6.2", "0", "cyusb3\\drivers\\win8\\x86"},
        {"6.2", "1", "cyusb3\\drivers\\win8\\x64"},
        {"6.3", "0", "cyusb3\\drivers\\win8.1\\x86"},
        {"6.3", "1", "cyusb3\\drivers\\win8.1\\x64"},
        {"10.0", "0", "cyusb3\\drivers\\win10\\x86"},
        {"10.0", "1", "cyusb3\\drivers\\win10\\x64"},
        {"10.0", "fail", "cyusb3\\drivers\\win10\\x86"},  // a failed query counts as native
        {"6.0", "1", ""},                                 // no package: two backslashes
        {"6.4", "0", ""},
        {nullptr, "1", ""},  // version unreadable: code 1
    };
    // Each case starts from an empty launcher record, so exactly one line is expected per call.
    for (const auto& c : cases) {
        SetOs(c.version, c.wow64);
        launcher_.lines.clear();
        EXPECT_TRUE(InstallUsbSerialDriver());
        const std::string expected =
            std::string("\"C:\\Dock Tool\\") + c.folder + "\\dpinst.exe\" /sw /c";
        ASSERT_EQ(launcher_.lines.size(), 1u);
        EXPECT_EQ(launcher_.lines[0], expected) << c.version << " " << c.wow64;
        // The quoted path stays one program however many blanks it holds.
        EXPECT_EQ(platform::SplitCommandLine(launcher_.lines[0]).size(), 3u);
    }
}

TEST_F(DriverInstallTest, UnreadableExecutablePathStartsNothing) {
    SetOs("10.0", "1");
    // Both an empty executable path and a bare file name with no folder make the call return
    // false.
    for (const wchar_t* path : {L"", L"dockupdate.exe"}) {
        platform::ExecutablePathScope exe(path);
        EXPECT_FALSE(InstallUsbSerialDriver());
    }
    // "C:\" plus 509 'd' is 512 characters, and this path is refused as well.
    platform::ExecutablePathScope tooLong(L"C:\\" + std::wstring(509, L'd'));
    EXPECT_FALSE(InstallUsbSerialDriver());
    EXPECT_TRUE(launcher_.lines.empty());
}

TEST_F(DriverInstallTest, CommandOf2550CharactersIsTheLongestStarted) {
    SetOs("10.0", "1");
    // The fixed part counts the quotes, the package path and the arguments, 44 characters. A tool
    // directory of "C:\" + n × 'd' + "\" adds n + 4, so n = 2550 - 44 - 4 makes the line exactly
    // 2550.
    const std::size_t fixed =
        std::string("\"cyusb3\\drivers\\win10\\x64\\dpinst.exe\" /sw /c").size();
    g_config.m_strExeDir = L"C:\\" + std::wstring(2550 - fixed - 4, L'd') + L"\\";
    EXPECT_TRUE(InstallUsbSerialDriver());
    ASSERT_EQ(launcher_.lines.size(), 1u);
    EXPECT_EQ(launcher_.lines[0].size(), 2550u);
    // One more 'd' gives 2551 characters: the call still returns true, but no second line is
    // launched.
    g_config.m_strExeDir.insert(3, L"d");
    EXPECT_TRUE(InstallUsbSerialDriver());
    EXPECT_EQ(launcher_.lines.size(), 1u);
}

TEST_F(DriverInstallTest, CommandThatNarrowingWouldChangeIsNotStarted) {
    TempFolder here;
    // The current folder is moved into a temporary folder so run.log is written there.
    CurrentFolderScope cwd(here.path());
    g_strLogFileName = L"run.log";
    SetOs("10.0", "1");
    g_config.m_strExeDir = L"C:\\Dock\u0141\\";  // narrowing would make it "DockA"
    EXPECT_TRUE(InstallUsbSerialDriver());
    // 2530 'd' plus "C:\", "\" and the 44 fixed characters is 2578, over the 2550 limit, and this
    // logs the same message as the non-8-bit path.
    g_config.m_strExeDir = L"C:\\" + std::wstring(2530, L'd') + L"\\";
    EXPECT_TRUE(InstallUsbSerialDriver());
    EXPECT_TRUE(launcher_.lines.empty());
    EXPECT_EQ(here.Read("run.log"),
              "USB-serial driver installer not started: its path does not fit the command "
              "line\r\n"
              "USB-serial driver installer not started: its path does not fit the command "
              "line\r\n");
    // U+00E9 fits in one byte, so it passes narrowing as the single byte 0xE9.
    g_config.m_strExeDir = L"C:\\Dock\u00E9\\";  // within 8 bits: kept as that byte
    EXPECT_TRUE(InstallUsbSerialDriver());
    ASSERT_EQ(launcher_.lines.size(), 1u);
    EXPECT_EQ(launcher_.lines[0],
              "\"C:\\Dock\xE9\\cyusb3\\drivers\\win10\\x64\\dpinst.exe\" /sw /c");
    // The log name is cleared so later tests write no run.log.
    g_strLogFileName.clear();
}

}  // namespace
}  // namespace update
