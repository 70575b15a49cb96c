#include "platform/machine.h"

#include <cstdlib>
#include <filesystem>

namespace platform {

std::string SimulatedMachineFolder() {
    const char* folder = std::getenv(kMachineEnvVar);
    return folder != nullptr ? std::string(folder) : std::string();
}

bool MachineOnVirtualTime() {
    static const bool onVirtualTime = [] {
        const std::string folder = SimulatedMachineFolder();
        std::error_code ec;
        return !folder.empty() &&
               std::filesystem::exists(std::filesystem::path(folder) / kVirtualTimeFile, ec);
    }();
    return onVirtualTime;
}

}  // namespace platform
