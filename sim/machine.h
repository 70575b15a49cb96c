// A complete simulated machine in one folder (layout in sim/README.md): the USB device tree with
// the dock, the OS values, the displays with the dock's hub chips behind one graphics vendor's
// display, that vendor's driver module, the dock's state and the tool's folder as shipped. The
// parts that tests lay out on their own are made by the same functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "sim/firmware_layout.h"
#include "sim/hub_dock.h"

namespace sim {

// The dock's USB identity, as the device reports it, and its entry in the machine's USB tree.
inline constexpr const char* kDockVendorId = "29c1";
inline constexpr const char* kDockProductId = "0d09";
inline constexpr const char* kDockRevision = "0100";
inline constexpr const char* kDockUsbEntry = "1-2";

// Plugs the dock into the machine's USB tree or pulls it out.
bool PlugDock(const std::string& machine, bool plugged);

// --- The graphics vendor's driver ---

// One vendor's simulated driver: the one place that names its module. A vendor joins by a row of
// the table in machine.cpp.
struct VendorDriver {
    std::string_view name;           // the maker's option value: "intel"
    std::string_view module;         // its file in <machine>/system, as the back end binds it
    std::wstring_view adapter;       // the adapter's device string
    std::string_view configKey;      // the Config.ini key that chooses the vendor
    const platform::Guid* comClass;  // registered for this ProgID when bound through COM, else null
    std::wstring_view comProgId;
};
// The vendor of this option value; null when it has no simulated driver (yet).
const VendorDriver* FindVendorDriver(std::string_view name);
// Copies the vendor's module from `moduleFolder` into <machine>/system and binds it (a COM class
// line in system/com_classes.txt). False when the module is missing or cannot be copied.
bool InstallVendorDriver(const std::string& machine, const VendorDriver& vendor,
                         const std::string& moduleFolder);

// --- The tool's folder as shipped ---

using Keys = std::vector<std::pair<std::string, std::string>>;

// One released version set: the texts the parts report when they run it.
struct ReleaseSet {
    std::string info;  // VersionInfo, the set's display text
    std::string ccg4, hx3u, hx3d, billboard, sorvin, kivrat, realtek;
};

// Config.ini of the tool's folder.
struct ToolConfig {
    Keys firmwareUpdate;               // "Firmware Update"
    Keys files;                        // "RZ3_FILES"
    ReleaseSet newSet;                 // "RZ3_NewVersion"
    std::string totalVersion;          // empty: the number of released sets
    std::vector<ReleaseSet> released;  // "RZ3_Version1", "RZ3_Version2", ...
    Keys fennix;                       // "FennixTool"
};
bool WriteToolConfig(const std::string& file, const ToolConfig& config);

// general\ as shipped: the outside updater and the audio library copied from `outsideFolder`
// (their stand-ins' build folder), the USB-serial library and the co-installer as placeholders.
bool WriteGeneralFolder(const std::string& programFolder, const std::string& outsideFolder);

// --- The whole machine ---

// The releases a made machine knows, oldest first: its dock runs the second, the tool's files
// hold the third (the new set).
struct MachineRelease {
    ReleaseSet set;
    VersionBytes sorvin, kivrat;  // what a hub chip running the release's image reports
};
const std::array<MachineRelease, 3>& MachineReleases();

// The parts that can be out of date.
enum class Part { Host, Port1, Port2, Cypress, Audio };

struct MachineSpec {
    std::string vendor = "intel";
    std::string modulesFolder;  // where the vendor's driver module was built
    std::string outsideFolder;  // where the outside stand-ins were built
    bool dockPresent = true;
    bool driverInstalled = true;  // false: system/ holds no driver module of the vendor
    bool config = true;           // false: the tool's folder has no Config.ini
    bool vendorKey = false;       // Config.ini names the vendor (else the tools try them all)
    bool showVersion = false;     // FennixTool switches
    bool autoLaunch = false;
    bool virtualTime = false;   // the programs run on virtual time (platform/machine.h)
    uint32_t updaterRunMs = 0;  // an update run of the outside updater (outside::kRunsForever)
    std::vector<Unit> silent;   // hub chips that answer nothing
    // The hub chips' flash 32 KiB, their firmware 2 KiB of content and the ISP drivers 2 KiB
    // (tests that make many programming runs).
    bool smallFlash = false;
    std::vector<Part> outdated = {Part::Host, Part::Port1, Part::Port2, Part::Cypress, Part::Audio};
    std::vector<std::string> programs;  // copied into the tool's folder
};

// Makes the machine in `folder` (created; what it held of a machine is replaced). False with
// `error` set when a part cannot be made.
bool MakeMachine(const std::string& folder, const MachineSpec& spec, std::string* error);

// Where a made machine keeps the tool's folder, and the names Config.ini gives its files.
inline constexpr const char* kProgramFolder = "program";
inline constexpr const char* kSorvinFile = "sorvin_fw.bin";
inline constexpr const char* kKivratFile = "kivrat_fw.bin";
inline constexpr const char* kSorvinDriverFile = "isp_sorvin.bin";
inline constexpr const char* kKivratDriverFile = "isp_kivrat.bin";
inline constexpr const char* kRealtekFile = "realtek_audio.bin";

}  // namespace sim
