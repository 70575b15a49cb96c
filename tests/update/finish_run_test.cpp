#include "update/finish_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "tests/update/outside_fixture.h"
#include "update/staging.h"

namespace update::testing {
namespace {

namespace fs = std::filesystem;

// A current folder with "general\" and "RZ3\" as shipped, staged as the run's start does.
class FinishRunTest : public OutsideTest {
  protected:
    FinishRunTest() {
        for (const char* name : kGeneral) {
            Write(std::string("general/") + name, name);
        }
        g_config.Realtek_File = L"audio.bin";
        g_config.CCG4_File1 = L"ccg4_1.cyacd";
        g_config.HX3_File2 = L"hx3d.bin";
        g_config.Sorvin_File = L"host.bin";
        g_config.DriverFilePathHost = L"isp.bin";
        for (const std::wstring* name :
             {&g_config.Realtek_File, &g_config.CCG4_File1, &g_config.HX3_File2,
              &g_config.Sorvin_File, &g_config.DriverFilePathHost}) {
            Write("RZ3/" + platform::WideToUtf8(*name), "image");
        }
    }

    static constexpr const char* kGeneral[] = {"ccg4_dock_fw_update.exe", "cyusbserial.dll",
                                               "RvcLib.dll", "WdfCoinstaller01011.dll"};
    static std::vector<std::string> Copies() {
        return {"ccg4_dock_fw_update.exe",
                "cyusbserial.dll",
                "RvcLib.dll",
                "WdfCoinstaller01011.dll",
                "audio.bin",
                "ccg4_1.cyacd",
                "hx3d.bin",
                "host.bin",
                "isp.bin"};
    }
    static std::vector<std::string> Present() {
        std::vector<std::string> present;
        for (const auto& name : Copies()) {
            if (fs::exists(name)) {
                present.push_back(name);
            }
        }
        return present;
    }
};

TEST_F(FinishRunTest, GpioOffRunsThenOneSecondThenTheDeletes) {
    StageFiles();
    ASSERT_EQ(Present(), Copies());
    m_bGpioOn = true;
    std::vector<std::vector<std::string>> presentAtLaunch;
    launcher_.onStart = [&](const std::string&) { presentAtLaunch.push_back(Present()); };
    int ended = 0;
    FinishRun([&] {
        ++ended;
        EXPECT_TRUE(Present().empty());
        EXPECT_EQ(clock_->ElapsedUs(), 1'200'000u);
    });
    EXPECT_EQ(launcher_.Lines(),
              (std::vector<std::string>{kHead + " -dpc 0", kHead + " -dpc 0", kHead + " -v"}));
    EXPECT_EQ(launcher_.launches[2].atUs, 200'000u);
    // The updater is still there for every run of it.
    EXPECT_EQ(presentAtLaunch, std::vector<std::vector<std::string>>(3, Copies()));
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{200, 1000}));
    EXPECT_TRUE(Present().empty());
    EXPECT_EQ(ended, 1);
    // The shipped folders are left alone.
    EXPECT_TRUE(fs::exists("general/RvcLib.dll"));
    EXPECT_TRUE(fs::exists("RZ3/audio.bin"));
}

TEST_F(FinishRunTest, ARunIsFinishedOnce) {
    StageFiles();
    m_bGpioOn = true;
    int ended = 0;
    FinishRun([&] { ++ended; });
    const auto launches = launcher_.launches.size();
    // A second finish of the same run (a timer that fired inside a later box): nothing at all.
    Write("audio.bin", "user's own");
    FinishRun([&] { ++ended; });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(launcher_.launches.size(), launches);
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{200, 1000}));
    EXPECT_EQ(Read("audio.bin"), "user's own");
    // A new run is finished again.
    BeginRun();
    FinishRun([&] { ++ended; });
    EXPECT_EQ(ended, 2);
}

TEST_F(FinishRunTest, WithoutTheGpioOnOnlyTheWaitAndTheDeletes) {
    StageFiles();
    FinishRun();
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{1000}));
    EXPECT_TRUE(Present().empty());
}

TEST_F(FinishRunTest, AFailingDeleteDoesNotStopTheRest) {
    StageFiles();
    // One copy already gone, one that cannot be deleted (a folder now stands in its place).
    fs::remove("audio.bin");
    fs::remove("ccg4_1.cyacd");
    fs::create_directory("ccg4_1.cyacd");
    FinishRun();
    EXPECT_TRUE(fs::is_directory("ccg4_1.cyacd"));
    EXPECT_EQ(Present(), (std::vector<std::string>{"ccg4_1.cyacd"}));
}

TEST_F(FinishRunTest, FilesStagingDidNotMakeSurvive) {
    // The user's own files of the configured names, staging finding no source for them: the
    // current folder is where the user keeps them.
    fs::remove("RZ3/host.bin");
    fs::remove("general/cyusbserial.dll");
    Write("host.bin", "user's own");
    Write("cyusbserial.dll", "user's own");
    Write("notes.txt", "user's own");
    StageFiles();
    FinishRun();
    EXPECT_EQ(Read("host.bin"), "user's own");
    EXPECT_EQ(Read("cyusbserial.dll"), "user's own");
    EXPECT_EQ(Read("notes.txt"), "user's own");
    EXPECT_EQ(Present(), (std::vector<std::string>{"cyusbserial.dll", "host.bin"}));
}

TEST_F(FinishRunTest, ANameWithASubfolderIsNeverDeleted) {
    // Staging passes such a name over, so the file of that name in the subfolder is not its copy:
    // it stays, and so does the subfolder.
    g_config.HX3_File1 = L"sub\\hx3u.bin";
    Write("RZ3/sub/hx3u.bin", "image");
    Write("sub/hx3u.bin", "user's own");
    StageFiles();
    FinishRun();
    EXPECT_EQ(Read("sub/hx3u.bin"), "user's own");
    EXPECT_TRUE(Present().empty());
}

TEST_F(FinishRunTest, TheToolsOwnFilesSurviveWhenAnImageIsNamedAfterThem) {
    // Each configured name is one of the tool's own files, and "RZ3\\" holds a file of it.
    const std::pair<std::wstring*, const char*> own[] = {
        {&g_config.Realtek_File, "Config.ini"},
        {&g_config.CCG4_File1, "Tavrin_USB-C_Dock_Z9.log"},
        {&g_config.HX3_File2, "CurrentVersion.log"},
        {&g_config.Sorvin_File, "FwUpdate.log"},
        {&g_config.DriverFilePathHost, "dockupdate-console"},
    };
    for (const auto& [field, name] : own) {
        *field = platform::Utf8ToWide(name);
        Write(std::string("RZ3/") + name, "image");
        Write(name, "the tool's own");
    }
    StageFiles();
    FinishRun();
    for (const auto& [field, name] : own) {
        EXPECT_EQ(Read(name), "the tool's own") << name;
    }
    EXPECT_TRUE(Present().empty());
}

TEST_F(FinishRunTest, BeforeAnyStagingNothingIsDeleted) {
    // A finish before the configuration was read (dock missing at the start).
    for (const auto& name : Copies()) {
        Write(name, "left from before");
    }
    g_config = ConfigSettings{};
    FinishRun();
    EXPECT_EQ(Present(), Copies());
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{1000}));
}

}  // namespace
}  // namespace update::testing
