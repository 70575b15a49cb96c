// Starting outside programs: the stand-in for starting a program hidden and not waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts the narrow command line hidden, without a shell and without waiting. The line is split
// by the Windows rules; a bare program name is searched in the executable's folder, the current
// folder, then PATH. True when the program was started.
bool StartHidden(const std::string& commandLine);

// A started program whose starter needs its outcome.
class Process {
  public:
    virtual ~Process() = default;
    // The exit status once the program has ended (-1 when a signal ended it), nothing while it
    // runs. Never blocks on real time; on virtual time it may wait in real time for the program
    // to reach the caller's time (FollowStarterTime), letting none of the caller's pass.
    virtual std::optional<int> ExitStatus() = 0;
};

// Starts like StartHidden and hands back the started program; null when it was not started.
// On a machine on virtual time the program runs on its own virtual clock and tells the starter
// how far it has come, so its run takes its own time in the starter's: one that never ends
// reaches the starter's limit as on real time.
std::unique_ptr<Process> StartHiddenProcess(const std::string& commandLine);

// In a program started that way, the descriptor and the environment variable that name the line
// on which it tells its time.
inline constexpr int kTimeFd = 3;
inline constexpr const char* kTimeFdEnvVar = "DOCKUPDATE_TIME_FD";
class VirtualClock;
// Called once by the process's own virtual clock: when the starter follows this process's time,
// every move of it is told on that line; once the starter no longer listens, the waits take real
// time.
void FollowStarterTime(VirtualClock& clock);

// Waits on the platform clock, in steps of stepMs, until the program has ended or limitMs have
// passed; its exit status, or nothing when it still runs.
std::optional<int> WaitForExit(Process& process, uint32_t limitMs, uint32_t stepMs = 100);

// What StartHidden and StartHiddenProcess hand their command lines to; tests install a
// recording one.
class Launcher {
  public:
    virtual ~Launcher() = default;
    virtual bool Start(const std::string& commandLine) = 0;
    // A launcher that only records counts a started program as ended with status 0.
    virtual std::unique_ptr<Process> StartProcess(const std::string& commandLine);
};

// Installs a launcher for the process (null restores the real one); the previous one is returned.
Launcher* SetLauncher(Launcher* launcher);

// The Windows split of a command line. The program name (first element) ends at the first blank
// or, when it begins with a double quote, at the next double quote. Each further argument ends at
// a blank outside double quotes; quotes group and are removed; 2n backslashes before a quote give
// n backslashes and the quote groups, 2n+1 give n backslashes and a literal quote; "" inside
// quotes is a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The POSIX path of the program a command line names, or empty when there is none. The name's
// bytes are characters 0 to 255, as the narrow command lines carry them. A name with a separator
// or a drive is taken as a path (relative to the current folder); a bare name is searched in the
// executable's folder, the current folder, then each PATH entry.
std::string FindProgram(const std::string& program);

// Collects the exit status of every started child that has ended (they are never waited for
// otherwise); StartHidden does this before each start.
void ReapFinishedChildren();

// Blocks until every child started by the real launcher has ended; the number waited for. For
// tests and the end of a demo.
int WaitForStartedChildren();

}  // namespace platform
