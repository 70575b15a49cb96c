#include "platform/display.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr size_t kNameChars = 32;     // the record's fixed fields, with their zero
constexpr size_t kStringChars = 128;

struct Override {
    std::mutex mutex;
    std::optional<std::vector<DisplayDevice>> devices;
};

Override& Set() {
    static Override o;
    return o;
}

std::vector<DisplayDevice> MachineDevices() {
    std::vector<DisplayDevice> out;
    const std::string machine = SimulatedMachineFolder();
    if (machine.empty()) {
        return out;
    }
    std::ifstream in(machine + "/display_devices.txt");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const size_t tab = line.find('\t');
        out.push_back({Utf8ToWide(line.substr(0, tab)),
                       tab == std::string::npos ? L"" : Utf8ToWide(line.substr(tab + 1))});
    }
    return out;
}

}  // namespace

bool EnumDisplayDevice(uint32_t index, DisplayDevice* device) {
    std::optional<std::vector<DisplayDevice>> set;
    {
        Override& o = Set();
        std::lock_guard lock(o.mutex);
        set = o.devices;
    }
    const std::vector<DisplayDevice> devices = set ? std::move(*set) : MachineDevices();
    if (device == nullptr || index >= devices.size()) {
        return false;
    }
    *device = devices[index];
    device->deviceName.resize(std::min(device->deviceName.size(), kNameChars - 1));
    device->deviceString.resize(std::min(device->deviceString.size(), kStringChars - 1));
    return true;
}

void SetDisplayDevices(std::optional<std::vector<DisplayDevice>> devices) {
    Override& o = Set();
    std::lock_guard lock(o.mutex);
    o.devices = std::move(devices);
}

}  // namespace platform
