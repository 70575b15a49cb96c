/*
 * Lists USB devices from a sysfs-style folder and builds Windows-form hardware IDs for them.
 * ListUsbDevices splits the folder's entries into devices and interfaces by the ':' in their
 * names, and visits the devices in sorted order. It reads each device's three ID attributes
 * through ReadHex, and appends the device's interfaces after it only when there are two or more.
 * DeviceRoot picks the simulated machine's folder when one is set.
 */
#include "platform/usb.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string DeviceRoot() {
    const std::string machine = SimulatedMachineFolder();
    return machine.empty() ? std::string("/sys/bus/usb/devices") : machine + "/usb/devices";
}

// A sysfs attribute holding a hex number of at most `digits` digits.
bool ReadHex(const fs::path& file, int digits, unsigned& value) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) {
        return false;
    }
    // getline already drops the '\n'; this strips the remaining trailing spaces, tabs and '\r'.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    if (text.empty() || text.size() > static_cast<std::size_t>(digits)) {
        return false;
    }
    value = 0;
    for (char c : text) {
        // Setting bit 0x20 folds 'A'-'F' to lower case, so "29C1" and "29c1" both give 0x29C1;
        // digits are tested on c itself.
        const char l = static_cast<char>(c | 0x20);
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<unsigned>(c - '0');
        } else if (l >= 'a' && l <= 'f') {
            value = value * 16 + static_cast<unsigned>(l - 'a' + 10);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ListUsbDevices(std::vector<UsbDevice>& devices) {
    devices.clear();
    std::error_code ec;
    const fs::path root = DeviceRoot();
    fs::directory_iterator it(root, ec);
    if (ec) {
        return false;
    }
    std::vector<std::string> deviceNames;
    std::map<std::string, std::vector<std::string>> interfaces;  // by device name
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An entry such as "1-2:1.0" is filed under device "1-2".
        const std::size_t colon = name.find(':');
        if (colon == std::string::npos) {
            deviceNames.push_back(name);
        } else {
            interfaces[name.substr(0, colon)].push_back(name);
        }
    }
    // An error from increment during the listing fails the whole call.
    if (ec) {
        return false;
    }
    // directory_iterator gives no set order, so names are sorted to make the list order
    // repeatable.
    std::sort(deviceNames.begin(), deviceNames.end());
    for (const std::string& name : deviceNames) {
        UsbDevice device;
        device.entry = name;
        unsigned vid = 0;
        unsigned pid = 0;
        unsigned rev = 0;
        device.readable = ReadHex(root / name / "idVendor", 4, vid) &&
                          ReadHex(root / name / "idProduct", 4, pid) &&
                          ReadHex(root / name / "bcdDevice", 4, rev);
        // An unreadable device is still listed, with no IDs, and its interfaces are skipped.
        if (!device.readable) {
            devices.push_back(device);
            continue;
        }
        // For example, vid 0x29C1, pid 0x0001 and rev 0x0100 give "USB\VID_29C1&PID_0001&REV_0100"
        // and then "USB\VID_29C1&PID_0001".
        const std::wstring vidPid = FormatText(L"USB\\VID_%04X&PID_%04X", vid, pid);
        const std::wstring withRev = vidPid + FormatText(L"&REV_%04X", rev);
        device.hardwareIds = {withRev, vidPid};
        devices.push_back(device);

        std::vector<std::string>& own = interfaces[name];
        // A device with a single interface gets no per-interface entries.
        if (own.size() < 2) {
            continue;
        }
        std::sort(own.begin(), own.end());
        for (const std::string& entry : own) {
            UsbDevice function;
            function.entry = entry;
            unsigned number = 0;
            // Interface number 1 adds "&MI_01" to both IDs; an interface whose number cannot be
            // read is still listed, with no IDs.
            function.readable = ReadHex(root / entry / "bInterfaceNumber", 2, number);
            if (function.readable) {
                const std::wstring mi = FormatText(L"&MI_%02X", number);
                function.hardwareIds = {withRev + mi, vidPid + mi};
            }
            devices.push_back(function);
        }
    }
    return true;
}

}  // namespace platform
