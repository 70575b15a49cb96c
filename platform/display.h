// The OS's display adapters as EnumDisplayDevices lists them: a device name and a device string
// per adapter index. They come from the simulated machine (display_devices.txt: one adapter a
// line, device name, a tab, device string; UTF-8) or from a test; a real machine lists none here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct DisplayDevice {
    std::wstring deviceName;    // at most 31 characters ("\\.\DISPLAY1")
    std::wstring deviceString;  // at most 127 characters (the adapter's name)
};

// The adapter at `index`; false past the last. Names longer than their fixed fields are cut.
bool EnumDisplayDevice(uint32_t index, DisplayDevice* device);

// Lists the adapters that `source` gives at each call in place of the machine's (a test's
// simulated driver); null: the machine's again.
using DisplayDeviceSource = std::function<std::vector<DisplayDevice>()>;
void SetDisplayDeviceSource(DisplayDeviceSource source);

}  // namespace platform
