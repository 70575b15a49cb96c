// Present USB devices with their hardware IDs in Windows form, as the device setup list of the
// "USB" enumerator shows them.
//
// The devices are read from a sysfs-style folder: /sys/bus/usb/devices on a real machine, or
// <machine>/usb/devices in a simulated machine (platform/machine.h). Layout of that folder, the
// same in both:
//   <dev>/idVendor, <dev>/idProduct, <dev>/bcdDevice   four hex digits each ("29c1")
//   <dev>:<cfg>.<n>/bInterfaceNumber                    an interface of <dev>, two hex digits
// An entry whose name holds no ':' is a device, one whose name holds ':' an interface of the device
// named before the ':'. Entries are taken in name order. A device gives the IDs
//   USB\VID_xxxx&PID_xxxx&REV_xxxx, then USB\VID_xxxx&PID_xxxx   (upper-case hex)
// and, when it has more than one interface, each interface follows it as a device of its own with
// "&MI_nn" added to both IDs, as Windows' composite driver lists them. A device whose three ID
// files cannot all be read is listed with `readable` false.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct UsbDevice {
    std::string entry;  // the sysfs entry it was read from
    bool readable = false;
    std::vector<std::wstring> hardwareIds;  // most specific first
};

// The present USB devices in enumeration order; false when the device folder cannot be read.
bool ListUsbDevices(std::vector<UsbDevice>& devices);

}  // namespace platform
