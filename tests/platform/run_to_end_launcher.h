// Test helper: runs each outside program for real and to its end before the caller goes on, so
// that on the virtual clock it has ended at once; records each command line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace testing_support {

class RunToEndLauncher : public platform::Launcher {
  public:
    RunToEndLauncher() : previous_(platform::SetLauncher(this)) {}
    ~RunToEndLauncher() override { platform::SetLauncher(previous_); }
    RunToEndLauncher(const RunToEndLauncher&) = delete;
    RunToEndLauncher& operator=(const RunToEndLauncher&) = delete;

    bool Start(const std::string& line) override { return StartProcess(line) != nullptr; }
    std::unique_ptr<platform::Process> StartProcess(const std::string& line) override {
        lines.push_back(line);
        platform::SetLauncher(nullptr);
        auto process = platform::StartHiddenProcess(line);
        platform::SetLauncher(this);
        while (process && !process->ExitStatus()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return process;
    }

    std::vector<std::string> lines;

  private:
    platform::Launcher* previous_;
};

}  // namespace testing_support
