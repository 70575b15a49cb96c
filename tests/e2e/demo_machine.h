// A simulated machine with the dock attached and the console tool's folder as it is shipped, for
// the whole-road tests and the demo: the dock on USB, Windows 10 (64-bit), the dock's hub chips,
// Cypress parts and audio part at one version set, and the tool's Config.ini, "general\", driver
// package and "RZ3\" files for a newer set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/hub_dock.h"

namespace e2e {

namespace fs = std::filesystem;

// A version set as the dock's parts report it and Config.ini names it.
struct VersionSet {
    std::string ccg4, hx3u, hx3d, billboard;
    unsigned sorvinMinor;  // Sorvin 1.<minor>.1.5, the Host's and Port#2's
    unsigned kivratMid;    // Kivrat 1.<mid>, Port#1's
    std::string realtek;

    std::string Sorvin() const;
    std::string Kivrat() const;
};
// What the machine's dock runs, and what the tool's files bring.
extern const VersionSet kOnDock;
extern const VersionSet kNewSet;

// The hub chip firmware files of a set: the Host's and Port#2's, and Port#1's.
std::vector<uint8_t> SorvinImage(const VersionSet& set);
std::vector<uint8_t> KivratImage(const VersionSet& set);

// Where the built stand-ins of the outside programs are.
struct OutsidePrograms {
    fs::path updater;  // ccg4_dock_fw_update.exe
    fs::path dpinst;   // dpinst.exe
    fs::path rvclib;   // RvcLib.dll
};

// Config.ini's pieces.
struct ConfigSpec {
    VersionSet newSet = kNewSet;
    std::string totalVersion = "1";  // released sets: RZ3_Version1 is kOnDock
    std::string firmwareUpdate;      // more lines of [Firmware Update]
    std::string fennixTool = "ShowVersion=0\n";
};
std::string ConfigIni(const ConfigSpec& spec = {});

// The dock of the machine (Host at 0x60 with the port chips behind it), running kOnDock.
sim::DockConfig OnDockHubChips();

// The machine folder: usb/ with the dock, os/, dock/ (hub chips, Cypress and audio parts at
// kOnDock, GPIO off). False when a file cannot be written.
bool MakeMachine(const fs::path& machine);
// The tool's folder: general\ (the updater and audio library stand-ins, two placeholder DLLs),
// cyusb3\drivers\win10\x64\dpinst.exe, RZ3\ with kNewSet's files, and ConfigIni(spec).
bool MakeToolFolder(const fs::path& folder, const OutsidePrograms& outside,
                    const ConfigSpec& spec = {});

}  // namespace e2e
