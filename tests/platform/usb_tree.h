// Test helper: lays out a simulated machine's USB device tree.
#pragma once

#include <string>

#include "tests/platform/temp_folder.h"

namespace testing_support {

// A device <name> with the three ID files (lower-case hex, as sysfs writes them) and, for each
// interface number, an interface entry "<name>:1.<n>".
inline void AddUsbDevice(const TempFolder& machine, const std::string& name, const char* vid,
                         const char* pid, const char* rev, int interfaces = 1) {
    const std::string dev = "usb/devices/" + name + "/";
    machine.Write(dev + "idVendor", std::string(vid) + "\n");
    machine.Write(dev + "idProduct", std::string(pid) + "\n");
    machine.Write(dev + "bcdDevice", std::string(rev) + "\n");
    for (int i = 0; i < interfaces; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02x\n", i);
        machine.Write("usb/devices/" + name + ":1." + std::to_string(i) + "/bInterfaceNumber",
                      number);
    }
}

}  // namespace testing_support
