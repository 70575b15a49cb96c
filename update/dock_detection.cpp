#include "update/dock_detection.h"

#include <vector>

#include "platform/text.h"
#include "platform/usb.h"
#include "update/config_settings.h"
#include "update/dock_identity.h"

namespace update {

bool m_bDockFound = false;

namespace {
// Only these enumeration indices are looked at.
constexpr std::size_t kMaxDeviceIndex = 99;
// A device's hardware IDs are read into this many bytes; a list that needs more fails to read.
constexpr std::size_t kHardwareIdBytes = 2048;

// The bytes of the list as UTF-16 texts, each ended by a zero, the list by one more.
std::size_t HardwareIdListBytes(const std::vector<std::wstring>& ids) {
    std::size_t units = 1;
    for (const std::wstring& id : ids) {
        units += id.size() + 1;
    }
    return units * sizeof(char16_t);
}
}  // namespace

std::wstring DockIdText() {
    return platform::FormatText(L"VID_%04X&PID_%04X&REV_%04X", kDockUsbVendorId, kDockUsbProductId,
                                kDockUsbRevision);
}

bool DetectDock() {
    std::vector<platform::UsbDevice> devices;
    const bool listed = platform::ListUsbDevices(devices);
    return FindDockAmong(devices, listed);
}

bool FindDockAmong(const std::vector<platform::UsbDevice>& devices, bool listed) {
    bool found = false;
    g_config.m_strFilesSection = L"RZ2_FILES";
    if (!listed) {
        return false;
    }
    const std::wstring id = DockIdText();
    for (std::size_t index = 0; index <= kMaxDeviceIndex && index < devices.size(); ++index) {
        const platform::UsbDevice& device = devices[index];
        if (!device.readable || device.hardwareIds.empty() ||
            HardwareIdListBytes(device.hardwareIds) > kHardwareIdBytes) {
            continue;
        }
        if (device.hardwareIds.front().find(id) != std::wstring::npos) {
            m_bDockFound = true;
            found = true;
            g_config.m_strFilesSection = L"RZ3_FILES";
        }
    }
    return found;
}

}  // namespace update
