// The simulated machine's outside world: the dock state that the outside updater and the audio
// library stand-ins keep in the machine folder, their shared journal, and the fixture makers for
// the update files they accept. Layout and formats are described in README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::outside {

namespace fs = std::filesystem;

// The folder named by DOCKUPDATE_MACHINE; empty when it is not set.
fs::path MachineFolder();
// machine/dock: the dock's own state.
fs::path DockFolder(const fs::path& machine);

// "key=value" lines; blank lines and lines starting with '#' are skipped. A missing file reads
// as empty. Writes go to a temporary file that then replaces the old one.
using KeyValues = std::map<std::string, std::string>;
KeyValues ReadKeyValues(const fs::path& file);
bool WriteKeyValues(const fs::path& file, const KeyValues& values);

// dock/gpio.txt: "1" while the dock's GPIO is on, "0" (or no file) while it is off.
bool ReadDockGpio(const fs::path& machine);
bool WriteDockGpio(const fs::path& machine, bool on);

// machine/outside_journal.txt: one line per program run or library call, fields split by tabs:
// name, the program's own folder ("-" for the library), the current folder, then the arguments.
void AppendJournal(const fs::path& machine, const std::string& name, const std::string& ownFolder,
                   const std::vector<std::string>& args);
// The running program's own folder.
std::string ProgramFolder(const char* argv0);
// The journal's lines split into their fields.
std::vector<std::vector<std::string>> ReadJournal(const fs::path& machine);

// What the "-v" run reports.
enum class ReportMode {
    Normal,    // the versions
    NotFound,  // "Cypress Device not found!"
    None,      // no report at all
    Late,      // the versions, after ReportDelayMs
};

// dock/cypress.txt: the Cypress parts' versions and how the updater behaves.
struct CypressState {
    std::string billboard = "1.0.0";
    std::string billboardConfig = "1.0.0";
    std::string hx3Upstream = "1.0.0";
    std::string hx3Downstream = "1.0.0";
    std::string ccg4Fw1 = "1.0.0";
    std::string ccg4Fw2 = "1.0.0";
    int ccg4Active = 1;     // 1 or 2
    uint16_t vid = 0x29C1;  // the device the updater finds
    uint16_t pid = 0x0D09;
    ReportMode report = ReportMode::Normal;
    uint32_t reportDelayMs = 3000;  // Late only
    uint32_t reportHoldMs = 0;      // the report stays held (unshared) this long after writing
    uint32_t updateRunMs = 0;       // an update run takes this long; kRunsForever: it never ends
};
inline constexpr uint32_t kRunsForever = 0xFFFFFFFF;
CypressState ReadCypressState(const fs::path& machine);
bool WriteCypressState(const fs::path& machine, const CypressState& state);

// FwUpdate.log as the updater writes it for "-v".
std::string FormatVersionReport(const CypressState& state);
inline constexpr const char* kDeviceNotFoundReport =
    "Cypress CCG4 Dock Firmware Update\r\nCypress Device not found!\r\n";

// Update files of the simulated Cypress parts: a text file
//   CYSIM-FW
//   part=<BillBoard|HX3|CCG4>
//   version=<text>
struct CypressImage {
    std::string part;
    std::string version;
};
bool MakeCypressImage(const fs::path& file, const std::string& part, const std::string& version);
std::optional<CypressImage> ReadCypressImage(const fs::path& file);

// dock/realtek.txt: the audio part as the library stand-in presents it.
struct RealtekState {
    int count = 1;                 // UVC_GetCount
    std::vector<int> opens{0};     // device indices that open
    std::string version = "1.00";  // UVC_GetFWVersionFromDevice
    int writeResult = 0;           // EEPROMWrite2 fails with this when not 0
    int progressCalls = 10;        // callbacks per EEPROMWrite2
};
RealtekState ReadRealtekState(const fs::path& machine);
bool WriteRealtekState(const fs::path& machine, const RealtekState& state);
// dock/realtek_eeprom.bin: the last image EEPROMWrite2 accepted.
fs::path RealtekEepromFile(const fs::path& machine);

// Realtek images: "RVCS" at offset 0, the version text from offset 4 ended by a zero byte
// (at most kRealtekVersionMax characters); the rest is the maker's filler.
inline constexpr std::size_t kRealtekVersionOffset = 4;
inline constexpr std::size_t kRealtekVersionMax = 120;
std::vector<uint8_t> MakeRealtekImage(const std::string& version, std::size_t size);
std::optional<std::string> RealtekImageVersion(const uint8_t* image, std::size_t size);

}  // namespace sim::outside
