#include "platform/machine.h"

#include <cstdlib>

namespace platform {

std::string SimulatedMachineFolder() {
    const char* folder = std::getenv(kMachineEnvVar);
    return folder != nullptr ? std::string(folder) : std::string();
}

}  // namespace platform
