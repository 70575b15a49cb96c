// A simulated machine with the dock attached and the tools' folder as it is shipped, for the
// whole-road tests and the demo: the dock on USB, Windows 10 (64-bit), the dock's parts at an
// older released set (or some of them at the newer one), and the tool's Config.ini, "general\",
// driver package and "RZ3\" files for the newer set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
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

// The dock's parts: which of them run the older set, or hold the newer one.
struct DockParts {
    bool cypress = true;  // Billboard, HX3 upstream and downstream, CCG4
    bool host = true;
    bool port1 = true;
    bool port2 = true;
    bool audio = true;
    bool operator==(const DockParts&) const = default;
};
inline constexpr DockParts kAllParts{};
inline constexpr DockParts kNoParts{false, false, false, false, false};
void PrintTo(const DockParts& parts, std::ostream* os);

// The hub chips' flash, and their firmware files and ISP driver with it: each chip type's own
// size, or small (32 KiB flash, 2 KiB of content and of driver) where a test runs many programming
// runs.
enum class Flash { Full, Small };

// The hub chip firmware files of a set: the Host's and Port#2's, and Port#1's.
std::vector<uint8_t> SorvinImage(const VersionSet& set, Flash flash = Flash::Full);
std::vector<uint8_t> KivratImage(const VersionSet& set, Flash flash = Flash::Full);

// Where the built stand-ins of the outside programs are; an empty path lays out a file that only
// has the program's name (for tests that run the stand-in in their own process).
struct OutsidePrograms {
    fs::path updater;  // ccg4_dock_fw_update.exe
    fs::path dpinst;   // dpinst.exe
    fs::path rvclib;   // RvcLib.dll
};

// Config.ini's pieces.
struct ConfigSpec {
    VersionSet newSet = kNewSet;
    std::string totalVersion = "2";  // released sets: RZ3_Version1 kOnDock, RZ3_Version2 kNewSet
    std::string firmwareUpdate;      // more lines of [Firmware Update]
    std::string fennixTool = "ShowVersion=0\n";
};
std::string ConfigIni(const ConfigSpec& spec = {});

// The dock of the machine (Host at 0x60 with the port chips behind it), the `older` chips running
// kOnDock, the others kNewSet.
sim::DockConfig OnDockHubChips(const DockParts& older = kAllParts, Flash flash = Flash::Full);

// The machine folder: usb/ with the dock, os/, dock/ (hub chips, Cypress and audio parts, the
// `older` ones at kOnDock and the others at kNewSet; GPIO off). False when a file cannot be
// written.
bool MakeMachine(const fs::path& machine, const DockParts& older = kAllParts,
                 Flash flash = Flash::Full);
// The part of it a run changes: the dock on USB, its Cypress and audio parts and its GPIO (off).
bool PlugDock(const fs::path& machine, const DockParts& older = kAllParts);
// The tool's folder: general\ (the updater and audio library stand-ins, two placeholder DLLs),
// cyusb3\drivers\win10\x64\dpinst.exe, RZ3\ with kNewSet's files, and ConfigIni(spec).
bool MakeToolFolder(const fs::path& folder, const OutsidePrograms& outside,
                    const ConfigSpec& spec = {}, Flash flash = Flash::Full);

}  // namespace e2e
