/*
 * Finds the simulated machine through an environment variable that is read afresh on each call,
 * and derives the driver folder and the virtual-time setting from it.
 */
#include "platform/machine.h"

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace platform {

std::string SimulatedMachineFolder() {
    const char* folder = std::getenv(kMachineEnvVar);
    return folder != nullptr ? std::string(folder) : std::string();
}

std::wstring DriverFolder() {
    const std::string machine = SimulatedMachineFolder();
    // A variable that is set but empty counts as no machine, so there is no driver folder.
    return machine.empty() ? std::wstring() : SystemPath(machine + "/system");
}

bool MachineOnVirtualTime() {
    // Worked out on the first call only; a later change to the variable or to the file is not
    // seen.
    static const bool onVirtualTime = [] {
        const std::string folder = SimulatedMachineFolder();
        std::error_code ec;
        return !folder.empty() &&
               std::filesystem::exists(std::filesystem::path(folder) / kVirtualTimeFile, ec);
    }();
    return onVirtualTime;
}

}  // namespace platform
