// A fixture for the configuration readers: the executable's folder is a temporary folder that is
// also the current folder and the simulated machine (Windows 10, 64-bit), the engine's settings
// and the started programs are recorded, and the settings start fresh with the dock found.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"
#include "tests/update/fakes.h"
#include "update/config_reader.h"
#include "update/config_settings.h"

namespace testing_support {

class ConfigFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        update::g_config = update::ConfigSettings{};
        update::g_config.m_strFilesSection = L"RZ3_FILES";
        folder_.Write("os/version", "10.0");
        folder_.Write("os/wow64", "1");
    }
    // A new run's Config.ini.
    void WriteConfig(const std::string& text) {
        folder_.Write("Config.ini", text);
        update::ForgetRunConfigFile();
    }

    TempFolder folder_;
    std::wstring exeDir_ = platform::SystemPath(folder_.path()) + L"\\";
    platform::ExecutablePathScope exe_{exeDir_ + L"dockupdate.exe"};
    CurrentFolderScope here_{folder_.path()};
    MachineScope machine_{folder_.path()};
    RecordingIspSettings isp_;
    RecordingLauncher launcher_;
};

}  // namespace testing_support
