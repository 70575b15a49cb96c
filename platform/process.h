// Starting outside programs: the stand-in for starting a program hidden and not waiting for it.
#pragma once

#include <string>

namespace platform {

// Starts the narrow command line hidden, without a shell and without waiting. The line is split
// by the Windows rules; a bare program name is searched in the executable's folder, the current
// folder, then PATH. True when the program was started.
bool StartHidden(const std::string& commandLine);

// What StartHidden hands its command lines to; tests install a recording one.
class Launcher {
  public:
    virtual ~Launcher() = default;
    virtual bool Start(const std::string& commandLine) = 0;
};

// Installs a launcher for the process (null restores the real one); the previous one is returned.
Launcher* SetLauncher(Launcher* launcher);

}  // namespace platform
