// Test helper: records the command lines handed to StartHidden while it is installed.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace testing_support {

class RecordingLauncher : public platform::Launcher {
  public:
    RecordingLauncher() : previous_(platform::SetLauncher(this)) {}
    ~RecordingLauncher() override { platform::SetLauncher(previous_); }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    bool Start(const std::string& commandLine) override {
        lines.push_back(commandLine);
        return true;
    }
    std::vector<std::string> lines;

  private:
    platform::Launcher* previous_;
};

}  // namespace testing_support
