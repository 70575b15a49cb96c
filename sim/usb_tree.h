// The simulated machine's USB device tree (layout in platform/usb.h): a folder of ID files per
// device. Header-only, so the tests of every folder can lay out a tree without linking `sim`.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace sim {

// Device `name` under <machine>/usb/devices with its three ID files, hex text as sysfs writes it
// ("29c1"; taken as given, so a test can write a malformed one), and one interface entry
// "<name>:1.<n>" per interface. False when a file cannot be written.
inline bool AddUsbDevice(const std::string& machine, const std::string& name,
                         const std::string& vid, const std::string& pid, const std::string& rev,
                         int interfaces = 1) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(machine) / "usb/devices";
    const auto write = [](const fs::path& file, const std::string& text) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::trunc);
        out << text << '\n';
        return static_cast<bool>(out);
    };
    bool ok = write(root / name / "idVendor", vid) && write(root / name / "idProduct", pid) &&
              write(root / name / "bcdDevice", rev);
    for (int i = 0; ok && i < interfaces; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02x", i);
        ok = write(root / (name + ":1." + std::to_string(i)) / "bInterfaceNumber", number);
    }
    return ok;
}

// Unplugs device `name`: its entry and its interfaces' entries go.
inline void RemoveUsbDevice(const std::string& machine, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(machine) / "usb/devices";
    std::error_code ec;
    std::vector<fs::path> gone;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName == name || entryName.starts_with(name + ":")) {
            gone.push_back(entry.path());
        }
    }
    for (const fs::path& entry : gone) {
        fs::remove_all(entry, ec);
    }
}

}  // namespace sim
