// The simulated machine: a folder named by the environment variable DOCKUPDATE_MACHINE that holds
// what a real PC would report (the USB device tree, the OS values, the dock's state). The
// platform's readers take their values from it when it is set (see usb.h and osinfo.h for the
// layout of their parts) and from the real machine otherwise.
#pragma once

#include <string>

namespace platform {

inline constexpr const char* kMachineEnvVar = "DOCKUPDATE_MACHINE";

// The folder as a POSIX path, or empty when no simulated machine is set.
std::string SimulatedMachineFolder();

// The machine's graphics driver modules: <machine>/system in system form; empty without a
// simulated machine.
std::wstring DriverFolder();

// A simulated machine whose folder holds a file "virtual_time" runs its programs on virtual time:
// the process's clock is a virtual one (a sleep passes at once), and an outside program that a
// program starts runs to its end before the start returns, so the fixed waits that follow it
// still come after it. Looked at once per process.
inline constexpr const char* kVirtualTimeFile = "virtual_time";
bool MachineOnVirtualTime();

}  // namespace platform
