/*
 * Saves a dock's configuration to a folder and loads it back, so one run's dock can carry into the
 * next. SaveDockState writes each chip's identity as key=value lines with upper-case hex values
 * into dock.ini, keyed by "host.", "port1." or "port2.", and its flash image into a file named
 * after the unit. LoadDockState rebuilds the configuration from those files. It requires the host
 * chip, treats a port whose keys do not parse as absent, and sets each chip's flash size from the
 * length of its flash file.
 */
#include "sim/dock_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace sim {
namespace {

namespace fs = std::filesystem;

// Largest flash file a load accepts: 0x1000000 bytes, 16 MiB.
constexpr size_t kMaxFlash = 0x1000000;
// Index 0 is the host and 1 and 2 are the ports; the chips[] and ports[] arrays below rely on this
// order.
const char* const kUnitNames[] = {"host", "port1", "port2"};

// Bare upper-case hex with no prefix, e.g. 0x3A gives "3A"; ParseHex reads it back.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// At most 8 digits, so the value always fits 32 bits; an empty text fails, which is how a missing
// key (read as "") is refused.
bool ParseHex(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    char* end = nullptr;
    *out = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
    return *end == '\0';
}

// hwrev is always written, either the chip's own override or its type's default, so a loaded chip
// always has an explicit hwRev; the five mailbox fields are written in the order ReadChip assigns
// them.
void WriteChip(std::ostream& ini, const std::string& name, const ChipConfig& c) {
    const MailboxLayout& m = c.mailbox;
    ini << name << ".type=" << ChipTypeName(c.type) << '\n'
        << name << ".ddc=" << Hex(c.ddcAddr) << '\n'
        << name << ".hwrev=" << Hex(c.hwRev.value_or(TypeInfo(c.type).hwRev)) << '\n'
        << name << ".flash_id=" << Hex(c.flashId) << '\n'
        << name << ".mailbox=" << Hex(m.descriptorAddr) << ',' << Hex(m.windowAddr) << ','
        << Hex(m.windowSize) << ',' << Hex(m.ackAddr) << ',' << Hex(m.ackSize) << '\n';
    // The six identifier characters are stored raw; ReadChip takes the value back only when it is
    // exactly six characters long.
    if (c.appId) {
        ini << name << ".app_id=" << std::string(c.appId->begin(), c.appId->end()) << '\n';
    }
    if (c.silent) {
        ini << name << ".silent=1\n";
    }
    for (const auto& [reg, value] : c.registers) {
        ini << name << ".reg." << Hex(reg) << '=' << Hex(value) << '\n';
    }
}

// Only type and ddc are required; any other key that is missing or out of range leaves that field
// at c's default, so files with fewer keys still load.
bool ReadChip(const std::map<std::string, std::string>& keys, const std::string& name,
              ChipConfig* c) {
    const auto get = [&](const std::string& key) {
        const auto it = keys.find(name + "." + key);
        return it == keys.end() ? std::string() : it->second;
    };
    c->type = ChipTypeFromName(get("type"));
    uint32_t v = 0;
    if (!IsKnownType(c->type) || !ParseHex(get("ddc"), &v) || v > 0xFF) {
        return false;
    }
    c->ddcAddr = static_cast<uint8_t>(v);
    if (ParseHex(get("hwrev"), &v) && v <= 0xFF) {
        c->hwRev = static_cast<uint8_t>(v);
    }
    if (ParseHex(get("flash_id"), &v) && v <= 0xFFFF) {
        c->flashId = static_cast<uint16_t>(v);
    }
    std::istringstream mailbox(get("mailbox"));
    std::string field;
    uint32_t f[5];
    int n = 0;
    // Parsing stops at the first field that is not hex; with fewer than five fields the mailbox
    // keeps its default.
    while (n < 5 && std::getline(mailbox, field, ',') && ParseHex(field, &f[n])) {
        ++n;
    }
    // The window size and ACK size are 16-bit fields, so larger values leave the whole mailbox at
    // its default.
    if (n == 5 && f[2] <= 0xFFFF && f[4] <= 0xFFFF) {
        c->mailbox = {f[0], f[1], static_cast<uint16_t>(f[2]), f[3], static_cast<uint16_t>(f[4])};
    }
    const std::string app = get("app_id");
    if (app.size() == 6) {
        c->appId = BranchId{app[0], app[1], app[2], app[3], app[4], app[5]};
    }
    c->silent = get("silent") == "1";
    const std::string prefix = name + ".reg.";
    // The map is sorted, so all "name.reg.*" keys are adjacent; the scan starts at the prefix's
    // lower bound and stops at the first key without it.
    for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.starts_with(prefix);
         ++it) {
        uint32_t reg = 0, value = 0;
        if (ParseHex(it->first.substr(prefix.size()), &reg) && ParseHex(it->second, &value)) {
            c->registers[static_cast<uint16_t>(reg)] = static_cast<uint16_t>(value);
        }
    }
    return true;
}

}  // namespace

// The flash files are written before dock.ini, so a failed flash write returns false with the
// previous dock.ini still in place; a folder that cannot be created shows up as a failed file
// open.
bool SaveDockState(const DockConfig& state, const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::ostringstream ini;
    ini << "host_addr=" << Hex(state.hostAddr) << '\n';
    const ChipConfig* chips[] = {&state.host, state.port1 ? &*state.port1 : nullptr,
                                 state.port2 ? &*state.port2 : nullptr};
    for (int i = 0; i < 3; ++i) {
        const fs::path flash = fs::path(folder) / (std::string(kUnitNames[i]) + ".flash");
        if (!chips[i]) {
            // An absent port loses any old flash file; dock.ini is rewritten without its keys, so
            // a later load treats it as absent.
            fs::remove(flash, ec);
            continue;
        }
        WriteChip(ini, kUnitNames[i], *chips[i]);
        std::ofstream out(flash, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(chips[i]->image.data()),
                  static_cast<std::streamsize>(chips[i]->image.size()));
        if (!out) {
            return false;
        }
    }
    std::ofstream out(fs::path(folder) / "dock.ini", std::ios::trunc);
    out << ini.str();
    return static_cast<bool>(out);
}

// Returns nullopt when dock.ini is missing, host_addr is bad, the host's keys do not parse, or a
// chip whose keys parse has a flash file that is missing, empty or over kMaxFlash.
std::optional<DockConfig> LoadDockState(const std::string& folder) {
    std::ifstream in(fs::path(folder) / "dock.ini");
    if (!in) {
        return std::nullopt;
    }
    std::map<std::string, std::string> keys;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            // Lines without '=' are ignored; if a key repeats, its last line wins.
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    DockConfig state;
    uint32_t addr = 0;
    // operator[] yields "" for a missing host_addr, which ParseHex refuses.
    if (!ParseHex(keys["host_addr"], &addr) || addr > 0xFF) {
        return std::nullopt;
    }
    state.hostAddr = static_cast<uint8_t>(addr);
    std::optional<ChipConfig>* ports[] = {nullptr, &state.port1, &state.port2};
    for (int i = 0; i < 3; ++i) {
        ChipConfig c;
        // A port whose keys are missing or bad is skipped and stays absent, but the host is
        // mandatory.
        if (!ReadChip(keys, kUnitNames[i], &c)) {
            if (i == 0) {
                return std::nullopt;
            }
            continue;
        }
        std::ifstream flash(fs::path(folder) / (std::string(kUnitNames[i]) + ".flash"),
                            std::ios::binary);
        c.image.assign(std::istreambuf_iterator<char>(flash), {});
        if (c.image.empty() || c.image.size() > kMaxFlash) {
            return std::nullopt;
        }
        // The flash file's length defines the chip's flash size, so whatever image was saved sets
        // the size on load.
        c.flashSize = static_cast<uint32_t>(c.image.size());
        if (i == 0) {
            state.host = std::move(c);
        } else {
            *ports[i] = std::move(c);
        }
    }
    return state;
}

}  // namespace sim
