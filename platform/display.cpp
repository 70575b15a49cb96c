/*
 * Lists display adapters for EnumDisplayDevice, either from a source a test installed or from the
 * simulated machine's display_devices.txt, which is read again on every call. The source sits
 * behind a mutex. It is copied out under the lock and called only after the lock is released, so a
 * source may itself call SetDisplayDeviceSource without blocking on the mutex.
 */
#include "platform/display.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr size_t kNameChars = 32;  // the record's fixed fields, with their zero
constexpr size_t kStringChars = 128;

struct Override {
    std::mutex mutex;
    DisplayDeviceSource source;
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
        // A line with no tab is all device name and gets an empty device string;
        // "\\.\DISPLAY1<tab>Adapter" splits at the tab.
        out.push_back({Utf8ToWide(line.substr(0, tab)),
                       tab == std::string::npos ? L"" : Utf8ToWide(line.substr(tab + 1))});
    }
    return out;
}

}  // namespace

bool EnumDisplayDevice(uint32_t index, DisplayDevice* device) {
    DisplayDeviceSource source;
    {
        Override& o = Set();
        std::lock_guard lock(o.mutex);
        source = o.source;
    }
    const std::vector<DisplayDevice> devices = source ? source() : MachineDevices();
    if (device == nullptr || index >= devices.size()) {
        return false;
    }
    *device = devices[index];
    // Cut to leave room for the fixed field's terminating zero: a 40-character name keeps 31
    // characters, and a device string keeps 127.
    device->deviceName.resize(std::min(device->deviceName.size(), kNameChars - 1));
    device->deviceString.resize(std::min(device->deviceString.size(), kStringChars - 1));
    return true;
}

void SetDisplayDeviceSource(DisplayDeviceSource source) {
    Override& o = Set();
    std::lock_guard lock(o.mutex);
    o.source = std::move(source);
}

}  // namespace platform
