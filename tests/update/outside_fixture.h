// What the outside programs' tests share: a temporary current folder, a virtual clock, fresh
// update state, and a launcher that records each command line with the virtual time it came at.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "tests/platform/temp_folder.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/outside_updater.h"
#include "update/program_state.h"
#include "update/run_log.h"

namespace update::testing {

// Puts itself in place as the process launcher for its lifetime and records each start with the
// virtual time it came at; Start reports success whatever the line is.
class TracingLauncher : public platform::Launcher {
  public:
    struct Launch {
        std::string line;
        uint64_t atUs;
    };

    // The launcher in place before is kept in previous_ and put back by the destructor, so nested
    // launchers unwind in reverse order; clock_ is declared before previous_, so it is bound
    // first.
    explicit TracingLauncher(platform::VirtualClock& clock)
        : clock_(clock), previous_(platform::SetLauncher(this)) {}
    ~TracingLauncher() override { platform::SetLauncher(previous_); }

    bool Start(const std::string& line) override {
        launches.push_back({line, clock_.ElapsedUs()});
        if (onStart) {
            onStart(line);
        }
        return true;
    }
    // A program that ends exitAfterMs of virtual time after its start, with exitStatus.
    std::unique_ptr<platform::Process> StartProcess(const std::string& line) override {
        // Goes through Start, so the start is recorded and onStart runs; the process ends
        // exitAfterMs after this start, e.g. 12'000 ms started at 0 gives a status from 12'000'000
        // µs on.
        Start(line);
        return std::make_unique<ScriptedProcess>(clock_, clock_.ElapsedUs() + exitAfterMs * 1000,
                                                 exitStatus);
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& l : launches) {
            lines.push_back(l.line);
        }
        return lines;
    }

    std::vector<Launch> launches;
    std::function<void(const std::string&)> onStart;
    // With 0 the process has ended at the very moment it starts.
    uint64_t exitAfterMs = 0;
    int exitStatus = 0;

  private:
    class ScriptedProcess : public platform::Process {
      public:
        ScriptedProcess(platform::VirtualClock& clock, uint64_t endsAtUs, int status)
            : clock_(clock), endsAtUs_(endsAtUs), status_(status) {}
        std::optional<int> ExitStatus() override {
            // Empty until virtual time reaches endsAtUs_, then status_ on every later call.
            return clock_.ElapsedUs() >= endsAtUs_ ? std::optional<int>(status_) : std::nullopt;
        }

      private:
        platform::VirtualClock& clock_;
        uint64_t endsAtUs_;
        int status_;
    };

    platform::VirtualClock& clock_;
    platform::Launcher* previous_;
};

// Resets program state on both construction and destruction, so globals set by one test do not
// reach the next; the run log is named "run.log" in the test's folder.
class OutsideTest : public ::testing::Test {
  protected:
    OutsideTest() : launcher_(clock_.clock()) {
        ResetProgramState();
        g_strLogFileName = L"run.log";
    }
    ~OutsideTest() override { ResetProgramState(); }

    // Each recorded sleep in whole milliseconds, truncated.
    std::vector<uint64_t> SleepsMs() {
        std::vector<uint64_t> ms;
        for (const auto& w : clock_->Sleeps()) {
            ms.push_back(w.microseconds / 1000);
        }
        return ms;
    }

    // Files of the current folder, which is the test's own.
    void Write(const std::string& file, const std::string& bytes) { folder_.Write(file, bytes); }
    std::string Read(const std::string& file) const { return folder_.Read(file); }

    // Member order matters: the folder exists before the current folder moves into it, and the
    // clock scope is built before launcher_ takes its clock and is destroyed after it.
    testing_support::TempFolder folder_;
    testing_support::CurrentFolderScope inFolder_{folder_.path()};
    platform::VirtualClockScope clock_;
    TracingLauncher launcher_;
};

// The fixed start of every updater command line the tests expect.
inline const std::string kHead = "ccg4_dock_fw_update.exe -vid 29C1 -pid 0D09";

}  // namespace update::testing
