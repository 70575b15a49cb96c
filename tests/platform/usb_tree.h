// Test helper: lays out a simulated machine's USB device tree.
#pragma once

#include <string>

#include "sim/usb_tree.h"
#include "tests/platform/temp_folder.h"

namespace testing_support {

// A device <name> with the three ID files (lower-case hex, as sysfs writes them) and, for each
// interface number, an interface entry "<name>:1.<n>".
inline void AddUsbDevice(const TempFolder& machine, const std::string& name, const char* vid,
                         const char* pid, const char* rev, int interfaces = 1) {
    sim::AddUsbDevice(machine.path(), name, vid, pid, rev, interfaces);
}

}  // namespace testing_support
