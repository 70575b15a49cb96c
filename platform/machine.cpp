#include "platform/machine.h"

#include <cstdlib>

#include "platform/files.h"

namespace platform {

std::string SimulatedMachineFolder() {
    const char* folder = std::getenv(kMachineEnvVar);
    return folder != nullptr ? std::string(folder) : std::string();
}

std::wstring DriverFolder() {
    const std::string machine = SimulatedMachineFolder();
    return machine.empty() ? std::wstring() : SystemPath(machine + "/system");
}

}  // namespace platform
