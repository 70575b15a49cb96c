/*
 * Keeps the simulated dock's state as small files under the machine folder's "dock" subfolder, so
 * the outside updater programs and the tests that run them share it across processes. The Cypress
 * and Realtek states are key=value text files. Reads take each missing or unparsable key from the
 * state struct's own default. Writes replace the whole file through a uniquely named temporary
 * file and a rename, so a reader finds either the previous file or the complete new one. Runs are
 * logged as tab-separated journal lines, and firmware images are recognized by a leading magic
 * line or four-byte tag.
 */
#include "sim/outside/dock_state.h"

#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace sim::outside {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so " a=b \r" gives "a=b"; a line of only such
// characters gives an empty string.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string Get(const KeyValues& kv, const char* key, const std::string& fallback) {
    const auto it = kv.find(key);
    return it == kv.end() ? fallback : it->second;
}

// Returns the fallback when the key is absent, empty or has anything after the number: "12x" gives
// the fallback, and "1F" with base 16 gives 31.
long GetNumber(const KeyValues& kv, const char* key, long fallback, int base = 10) {
    const auto it = kv.find(key);
    if (it == kv.end() || it->second.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(it->second.c_str(), &end, base);
    return (end && *end == '\0') ? value : fallback;
}

// Four uppercase hex digits, zero padded (0x1F gives "001F"), which GetNumber reads back with base
// 16.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Inverse of ReportModeFrom; Normal and any other value give "normal".
const char* ReportModeName(ReportMode mode) {
    switch (mode) {
        case ReportMode::NotFound:
            return "notfound";
        case ReportMode::None:
            return "none";
        case ReportMode::Late:
            return "late";
        case ReportMode::Normal:
            break;
    }
    return "normal";
}

// Any unknown name, including an empty one, reads as Normal.
ReportMode ReportModeFrom(const std::string& name) {
    if (name == "notfound") {
        return ReportMode::NotFound;
    }
    if (name == "none") {
        return ReportMode::None;
    }
    if (name == "late") {
        return ReportMode::Late;
    }
    return ReportMode::Normal;
}

// Two runs of a program may write the same state at once; each writes its own temporary file.
fs::path TempBeside(const fs::path& file) {
    // A per-thread generator gives each temporary name a random 64-bit suffix, so threads of one
    // run also get distinct names.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return file.parent_path() / (file.filename().string() + ".tmp" + std::to_string(rng()));
}

// Returns true only after the rename put the new bytes in place; on a failed flush or rename the
// temporary file is removed and the target is left as it was. A failure to create the folder is
// not checked here; it shows up as the failed write.
bool ReplaceFile(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temp = TempBeside(file);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

// An unset or empty variable gives an empty path, so DockFolder then resolves relative to the
// current directory.
fs::path MachineFolder() {
    const char* machine = std::getenv(platform::kMachineEnvVar);
    return (machine && *machine) ? fs::path(machine) : fs::path();
}

fs::path DockFolder(const fs::path& machine) {
    return machine / "dock";
}

// Skips blank lines, lines starting with '#' and lines without '='. The split is at the first '=',
// so a value may itself contain '='. A later duplicate key overwrites an earlier one, and a
// missing file gives an empty map.
KeyValues ReadKeyValues(const fs::path& file) {
    KeyValues values;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return values;
}

// Writes one key=value line per entry in the map's iteration order; a key or value containing a
// newline or '=' would not read back the same.
bool WriteKeyValues(const fs::path& file, const KeyValues& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        text += key + "=" + value + "\n";
    }
    return ReplaceFile(file, text);
}

// Only the exact token "1" counts as on; a missing file or any other content reads as off.
bool ReadDockGpio(const fs::path& machine) {
    std::ifstream in(DockFolder(machine) / "gpio.txt");
    std::string value;
    in >> value;
    return value == "1";
}

bool WriteDockGpio(const fs::path& machine, bool on) {
    return ReplaceFile(DockFolder(machine) / "gpio.txt", on ? "1\n" : "0\n");
}

// The journal line's fields are the program name, its own folder, the current directory (empty if
// it cannot be found) and then each argument. An argument containing a tab or newline splits into
// extra fields or lines when ReadJournal reads it back.
void AppendJournal(const fs::path& machine, const std::string& name, const std::string& ownFolder,
                   const std::vector<std::string>& args) {
    std::error_code ec;
    std::string line = name + "\t" + ownFolder + "\t" + fs::current_path(ec).string();
    for (const auto& arg : args) {
        line += "\t" + arg;
    }
    line += "\n";
    fs::create_directories(machine, ec);
    // One write in append mode, so lines of runs at the same time do not interleave.
    std::ofstream out(machine / "outside_journal.txt", std::ios::binary | std::ios::app);
    // With no buffer the stream hands the whole line to one write call instead of flushing it in
    // pieces.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Prefers the executable's real path from /proc/self/exe; when that link cannot be read, it uses
// argv0 made absolute against the current directory.
std::string ProgramFolder(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::absolute(argv0, ec) : self).parent_path().string();
}

std::vector<std::vector<std::string>> ReadJournal(const fs::path& machine) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(machine / "outside_journal.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            // When no tab remains, tab is npos and substr takes the rest of the line; an empty
            // line thus yields one empty field.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

// Every field starts from CypressState's default, so a missing file gives the default state.
CypressState ReadCypressState(const fs::path& machine) {
    const KeyValues kv = ReadKeyValues(DockFolder(machine) / "cypress.txt");
    CypressState s;
    s.billboard = Get(kv, "BillBoard", s.billboard);
    s.billboardConfig = Get(kv, "BillBoardConfig", s.billboardConfig);
    s.hx3Upstream = Get(kv, "HX3u", s.hx3Upstream);
    s.hx3Downstream = Get(kv, "HX3d", s.hx3Downstream);
    s.ccg4Fw1 = Get(kv, "CCG4_FW1", s.ccg4Fw1);
    s.ccg4Fw2 = Get(kv, "CCG4_FW2", s.ccg4Fw2);
    // Anything other than 2, such as "3" or an unparsable value whose default is not 2, is stored
    // as 1.
    s.ccg4Active = GetNumber(kv, "CCG4_Active", s.ccg4Active) == 2 ? 2 : 1;
    // Vid and Pid are read as hex, which matches what WriteCypressState writes through Hex4.
    s.vid = static_cast<uint16_t>(GetNumber(kv, "Vid", s.vid, 16));
    s.pid = static_cast<uint16_t>(GetNumber(kv, "Pid", s.pid, 16));
    s.report = ReportModeFrom(Get(kv, "Report", "normal"));
    s.reportDelayMs = static_cast<uint32_t>(GetNumber(kv, "ReportDelayMs", s.reportDelayMs));
    s.reportHoldMs = static_cast<uint32_t>(GetNumber(kv, "ReportHoldMs", s.reportHoldMs));
    s.updateRunMs = static_cast<uint32_t>(GetNumber(kv, "UpdateRunMs", s.updateRunMs));
    return s;
}

bool WriteCypressState(const fs::path& machine, const CypressState& s) {
    return WriteKeyValues(DockFolder(machine) / "cypress.txt",
                          {{"BillBoard", s.billboard},
                           {"BillBoardConfig", s.billboardConfig},
                           {"HX3u", s.hx3Upstream},
                           {"HX3d", s.hx3Downstream},
                           {"CCG4_FW1", s.ccg4Fw1},
                           {"CCG4_FW2", s.ccg4Fw2},
                           {"CCG4_Active", std::to_string(s.ccg4Active)},
                           {"Vid", Hex4(s.vid)},
                           {"Pid", Hex4(s.pid)},
                           {"Report", ReportModeName(s.report)},
                           {"ReportDelayMs", std::to_string(s.reportDelayMs)},
                           {"ReportHoldMs", std::to_string(s.reportHoldMs)},
                           {"UpdateRunMs", std::to_string(s.updateRunMs)}});
}

// Lines end in CRLF. Each section prints the stored version text as is.
std::string FormatVersionReport(const CypressState& s) {
    std::ostringstream r;
    r << "Cypress CCG4 Dock Firmware Update\r\n"
      << "Device VID: 0x" << Hex4(s.vid) << " PID: 0x" << Hex4(s.pid) << "\r\n\r\n"
      << "Billboard Firmware Version\r\n"
      << "--------------------------\r\n"
      << "Version : " << s.billboard << "\r\n\r\n"
      << "DOWNSTREAM HX3 VERSION INFO\r\n"
      << "---------------------------\r\n"
      << "Version : " << s.hx3Downstream << "\r\n\r\n"
      << "UPSTREAM HX3 VERSION INFO\r\n"
      << "-------------------------\r\n"
      << "Version : " << s.hx3Upstream << "\r\n\r\n"
      << "CCGx Firmware-1 Version:\r\n"
      << "    Application Version : " << s.ccg4Fw1 << "\r\n"
      << "CCGx Firmware-2 Version:\r\n"
      << "    Application Version : " << s.ccg4Fw2 << "\r\n\r\n"
      << "Active Firmware : Firmware-" << s.ccg4Active << "\r\n";
    return r.str();
}

// The magic first line has no '=', so ReadKeyValues skips it when the image is read back.
bool MakeCypressImage(const fs::path& file, const std::string& part, const std::string& version) {
    return ReplaceFile(file, "CYSIM-FW\npart=" + part + "\nversion=" + version + "\n");
}

// Requires the trimmed first line to be the magic, then reads the whole file as key=value lines;
// an image missing either part or version is refused.
std::optional<CypressImage> ReadCypressImage(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    if (!std::getline(in, magic) || Trim(magic) != "CYSIM-FW") {
        return std::nullopt;
    }
    const KeyValues kv = ReadKeyValues(file);
    CypressImage image{Get(kv, "part", ""), Get(kv, "version", "")};
    if (image.part.empty() || image.version.empty()) {
        return std::nullopt;
    }
    return image;
}

RealtekState ReadRealtekState(const fs::path& machine) {
    const KeyValues kv = ReadKeyValues(DockFolder(machine) / "realtek.txt");
    RealtekState s;
    s.count = static_cast<int>(GetNumber(kv, "Count", s.count));
    // A present "Opens" key replaces the default list even when it is empty. Empty items are
    // skipped, so "1, ,3" gives {1, 3}, and atoi turns a non-numeric item into 0.
    if (kv.count("Opens")) {
        s.opens.clear();
        std::istringstream list(kv.at("Opens"));
        std::string item;
        while (std::getline(list, item, ',')) {
            item = Trim(item);
            if (!item.empty()) {
                s.opens.push_back(std::atoi(item.c_str()));
            }
        }
    }
    s.version = Get(kv, "Version", s.version);
    s.writeResult = static_cast<int>(GetNumber(kv, "WriteResult", s.writeResult));
    s.progressCalls = static_cast<int>(GetNumber(kv, "ProgressCalls", s.progressCalls));
    return s;
}

bool WriteRealtekState(const fs::path& machine, const RealtekState& s) {
    std::string opens;
    for (const int index : s.opens) {
        // Joins the indexes with commas and no spaces, for example {1, 3} gives "1,3".
        opens += (opens.empty() ? "" : ",") + std::to_string(index);
    }
    return WriteKeyValues(DockFolder(machine) / "realtek.txt",
                          {{"Count", std::to_string(s.count)},
                           {"Opens", opens},
                           {"Version", s.version},
                           {"WriteResult", std::to_string(s.writeResult)},
                           {"ProgressCalls", std::to_string(s.progressCalls)}});
}

fs::path RealtekEepromFile(const fs::path& machine) {
    return DockFolder(machine) / "realtek_eeprom.bin";
}

// The image is filler (byte i is i*7+3 mod 256) with a header of "RVCS", then the version cut to
// kRealtekVersionMax characters, then a NUL, copied in up to the image's size. For example,
// version "1.2" and size 16 give "RVCS1.2" and a zero byte in bytes 0 to 7, then filler.
std::vector<uint8_t> MakeRealtekImage(const std::string& version, std::size_t size) {
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 3);  // filler that is never all 0xFF
    }
    const std::string head = "RVCS" + version.substr(0, kRealtekVersionMax) + std::string(1, '\0');
    std::copy_n(head.begin(), std::min(head.size(), size), image.begin());
    return image;
}

// Reads version bytes from kRealtekVersionOffset until a zero byte, a 0xFF byte, the end of the
// image or kRealtekVersionMax characters. A tagged image with nothing there gives an empty string,
// which is distinct from nullopt.
std::optional<std::string> RealtekImageVersion(const uint8_t* image, std::size_t size) {
    if (!image || size < kRealtekVersionOffset || std::memcmp(image, "RVCS", 4) != 0) {
        return std::nullopt;
    }
    std::string version;
    for (std::size_t i = kRealtekVersionOffset;
         i < size && version.size() < kRealtekVersionMax && image[i] != 0 && image[i] != 0xFF;
         ++i) {
        version.push_back(static_cast<char>(image[i]));
    }
    return version;
}

}  // namespace sim::outside
