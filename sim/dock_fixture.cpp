// dock-fixture: makes firmware images, ISP driver files, simulated dock states and whole
// simulated machines for demos and tests from outside.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/dock_state.h"
#include "sim/fixtures.h"
#include "sim/machine.h"
#include "sim/outside/dock_state.h"

namespace {

// Printed after every usage error by Fail, so each message is followed by the synopsis of the four
// commands main dispatches.
const char kUsage[] =
    "usage:\n"
    "  dock-fixture image -o FILE --sig SRVN|KVRT|VLQN|TOLM --version H.M.L\n"
    "               [--boot VERSION_HEX] [--kivrat4953] [--size HEX] [--content HEX] [--seed N]\n"
    "      (--version is what the chip reports at DPCD 0x50A..0x50C; for SRVN also\n"
    "       MAJOR.MINOR.BUILD.THIRD)\n"
    "  dock-fixture driver -o FILE [--program HEX] [--header] [--seed N]\n"
    "  dock-fixture dock -o FOLDER [--host-addr HEX] [--host TYPE[:IMAGE]]\n"
    "               [--port1 TYPE[:IMAGE]|none] [--port2 TYPE[:IMAGE]|none]\n"
    "      TYPE: kivrat4917 kivrat4953 sorvin velquin ostrel\n"
    "  dock-fixture machine DIR [--vendor intel|nvidia|amd] [--no-dock] [--no-driver] "
    "[--no-config]\n"
    "               [--vendor-key] [--silent host|port1|port2]... [--outdated PARTS|all|none]\n"
    "               [--show-version] [--auto-launch] [--virtual-time] [--modules DIR]\n"
    "               [--outside DIR] [--program FILE]... [--updater-runs MS|forever]\n"
    "      PARTS: a comma list of host port1 port2 cypress audio (default: all)\n";

// Usage errors and write failures exit with 2; Machine's own failure exits with 1, and success
// with 0.
int Fail(const char* what) {
    std::fprintf(stderr, "dock-fixture: %s\n%s", what, kUsage);
    return 2;
}

// True only when the text is non-empty, fully consumed and within 32 bits, e.g. "1A" in base 16
// gives 26, while "1A " fails on the trailing space; *out is written even on failure.
bool Number(const char* text, int base, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, base);
    *out = static_cast<uint32_t>(v);
    // v is compared before narrowing, so with a 64-bit unsigned long, hex 100000000 is refused
    // instead of wrapping to 0.
    return *text != '\0' && *end == '\0' && v <= 0xFFFFFFFFul;
}

bool ParseVersion(const char* text, sim::Signature sig, sim::VersionBytes* out) {
    uint32_t f[4] = {};
    int n = 0;
    for (const char* p = text; n < 4;) {
        char* end = nullptr;
        f[n++] = static_cast<uint32_t>(std::strtoul(p, &end, 10));
        // end == p means a field has no digits, as in "1..2" or an empty text.
        if (end == p || (*end != '.' && *end != '\0')) {
            return false;
        }
        if (*end == '\0') {
            break;
        }
        p = end + 1;
    }
    // Only SRVN accepts four fields; other signatures with four fields fail the n == 3 test below.
    if (n == 4 && sig == sim::Signature::Srvn) {
        *out = sim::SorvinVersion(f[0], f[1], f[2], static_cast<uint8_t>(f[3]));
        return f[0] <= 3 && f[1] <= 0x1FF && f[2] <= 0x1F && f[3] <= 0xFF;
    }
    *out = {static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), static_cast<uint8_t>(f[2])};
    return n == 3 && f[0] <= 0xFF && f[1] <= 0xFF && f[2] <= 0xFF;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// "TYPE" or "TYPE:IMAGE" into a chip; false when the type or image is unusable.
bool ParseChip(const std::string& arg, sim::ChipConfig* chip) {
    const size_t colon = arg.find(':');
    chip->type = sim::ChipTypeFromName(arg.substr(0, colon));
    if (!sim::IsKnownType(chip->type)) {
        return false;
    }
    if (colon != std::string::npos) {
        std::ifstream in(arg.substr(colon + 1), std::ios::binary);
        chip->image.assign(std::istreambuf_iterator<char>(in), {});
        return !chip->image.empty();
    }
    // Without an image path the chip's image is left as the caller had it, so --host keeps the
    // image the default dock configuration gave.
    return true;
}

// Every option but --kivrat4953 takes the next argument, which is consumed even when the option is
// then rejected; "--boot 0" fails the range test and is reported as a bad option.
int Image(int argc, char** argv) {
    sim::ImageSpec spec;
    std::string out;
    const char* version = nullptr;
    bool haveSig = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t n = 0;
        if (a == "--kivrat4953") {
            spec.kivrat4953 = true;
            continue;
        }
        if (!v) {
            return Fail(("missing value after " + a).c_str());
        }
        ++i;
        if (a == "-o") {
            out = v;
        } else if (a == "--sig") {
            const std::string s = v;
            haveSig = true;
            if (s == "SRVN") {
                spec.signature = sim::Signature::Srvn;
            } else if (s == "KVRT") {
                spec.signature = sim::Signature::Kvrt;
            } else if (s == "VLQN") {
                spec.signature = sim::Signature::Vlqn;
            } else if (s == "TOLM") {
                spec.signature = sim::Signature::Tolm;
            } else {
                return Fail("unknown signature");
            }
        } else if (a == "--version") {
            version = v;
        } else if (a == "--boot" && Number(v, 16, &n) && n > 0 && n <= 0xFFFF) {
            spec.bootBlock = true;
            spec.bootVersion = static_cast<uint16_t>(n);
        } else if (a == "--size" && Number(v, 16, &n)) {
            spec.size = n;
        } else if (a == "--content" && Number(v, 16, &n)) {
            spec.contentSize = n;
        } else if (a == "--seed" && Number(v, 10, &n)) {
            spec.seed = n;
        } else {
            return Fail(("bad option " + a).c_str());
        }
    }
    // The version is parsed only after the loop because its format depends on the signature, which
    // may come later on the command line.
    if (out.empty() || !haveSig || !version ||
        !ParseVersion(version, spec.signature, &spec.version)) {
        return Fail("image needs -o, --sig and a valid --version");
    }
    const std::vector<uint8_t> image = sim::MakeFirmwareImage(spec);
    if (image.empty()) {
        return Fail("the size cannot hold the content and trailers");
    }
    return WriteFile(out, image) ? 0 : Fail("cannot write the image");
}

// Unlike Image, --program and --seed advance past their value only when it parses; a missing -o is
// found only after the file is built, so it shares its message with an unusable program size.
int Driver(int argc, char** argv) {
    sim::DriverSpec spec;
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        uint32_t n = 0;
        if (a == "--header") {
            spec.sizeHeader = true;
        } else if (i + 1 >= argc) {
            return Fail(("missing value after " + a).c_str());
        } else if (a == "-o") {
            out = argv[++i];
        } else if (a == "--program" && Number(argv[i + 1], 16, &n)) {
            spec.programSize = n;
            ++i;
        } else if (a == "--seed" && Number(argv[i + 1], 10, &n)) {
            spec.seed = n;
            ++i;
        } else {
            return Fail(("bad option " + a).c_str());
        }
    }
    const std::vector<uint8_t> file = sim::MakeDriverFile(spec);
    if (out.empty() || file.empty()) {
        return Fail("driver needs -o and a program size that fits the file format");
    }
    return WriteFile(out, file) ? 0 : Fail("cannot write the driver");
}

// Options come strictly in pairs and start from the default dock; a later option for the same unit
// overrides an earlier one.
int Dock(int argc, char** argv) {
    sim::DockConfig dock = sim::DockConfig::Default();
    std::string out;
    // A trailing unpaired argument is skipped here and then rejected by the argc % 2 check.
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        uint32_t n = 0;
        std::optional<sim::ChipConfig>* port = a == "--port1"   ? &dock.port1
                                               : a == "--port2" ? &dock.port2
                                                                : nullptr;
        if (a == "-o") {
            out = v;
        } else if (a == "--host-addr" && Number(v.c_str(), 16, &n) && n <= 0xFF) {
            dock.hostAddr = static_cast<uint8_t>(n);
        } else if (a == "--host") {
            if (!ParseChip(v, &dock.host)) {
                return Fail("bad --host");
            }
        } else if (port && v == "none") {
            port->reset();
        } else if (port) {
            sim::ChipConfig chip;
            if (!ParseChip(v, &chip)) {
                return Fail(("bad " + a).c_str());
            }
            *port = chip;
        } else {
            return Fail(("bad option " + a).c_str());
        }
    }
    if (out.empty() || argc % 2 != 0) {
        return Fail("dock needs -o FOLDER and options in pairs");
    }
    // Built once so each chip's flash has its real size.
    const sim::HubDock built(dock);
    return sim::SaveDockState(built.State(), out) ? 0 : Fail("cannot write the dock state");
}

// "host,cypress" into the parts; false on an unknown name.
bool ParseParts(const std::string& list, std::vector<sim::Part>* parts) {
    static const std::pair<const char*, sim::Part> kNames[] = {
        {"host", sim::Part::Host},       {"port1", sim::Part::Port1}, {"port2", sim::Part::Port2},
        {"cypress", sim::Part::Cypress}, {"audio", sim::Part::Audio},
    };
    parts->clear();
    if (list == "all") {
        for (const auto& [name, part] : kNames) {
            parts->push_back(part);
        }
        return true;
    }
    if (list == "none") {
        return true;
    }
    std::string name;
    for (std::istringstream in(list); std::getline(in, name, ',');) {
        const auto* it = std::find_if(std::begin(kNames), std::end(kNames),
                                      [&](const auto& n) { return name == n.first; });
        if (it == std::end(kNames)) {
            return false;
        }
        parts->push_back(it->second);
    }
    return !parts->empty();
}

// The first argument is the machine folder; anything starting with '-' there is taken as a missing
// folder.
int Machine(int argc, char** argv) {
    if (argc < 1 || argv[0][0] == '-') {
        return Fail("machine needs a folder");
    }
    const std::string folder = argv[0];
    sim::MachineSpec spec;
    // Build-time default folders, which --modules and --outside override.
    spec.modulesFolder = DOCK_FIXTURE_MODULES;
    spec.outsideFolder = DOCK_FIXTURE_OUTSIDE;
    // Switches take no value and map to bool members of the spec.
    const std::pair<const char*, bool sim::MachineSpec::*> kSwitches[] = {
        {"--no-dock", &sim::MachineSpec::dockPresent},
        {"--no-driver", &sim::MachineSpec::driverInstalled},
        {"--no-config", &sim::MachineSpec::config},
        {"--vendor-key", &sim::MachineSpec::vendorKey},
        {"--show-version", &sim::MachineSpec::showVersion},
        {"--auto-launch", &sim::MachineSpec::autoLaunch},
        {"--virtual-time", &sim::MachineSpec::virtualTime},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto* sw = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                      [&](const auto& s) { return a == s.first; });
        if (sw != std::end(kSwitches)) {
            // Switches starting with "--no-" clear their member and the others set it, e.g.
            // --no-dock sets dockPresent to false; repeating a switch changes nothing.
            spec.*sw->second = !a.starts_with("--no-");
            continue;
        }
        if (i + 1 >= argc) {
            return Fail(("missing value after " + a).c_str());
        }
        const std::string v = argv[++i];
        if (a == "--vendor") {
            spec.vendor = v;
        } else if (a == "--modules") {
            spec.modulesFolder = v;
        } else if (a == "--outside") {
            spec.outsideFolder = v;
        } else if (a == "--program") {
            spec.programs.push_back(v);
        } else if (a == "--updater-runs") {
            if (v == "forever") {
                spec.updaterRunMs = sim::outside::kRunsForever;
            } else if (!Number(v.c_str(), 10, &spec.updaterRunMs)) {
                return Fail("bad --updater-runs");
            }
        } else if (a == "--outdated") {
            // Each --outdated replaces the previous list, since ParseParts clears it first.
            if (!ParseParts(v, &spec.outdated)) {
                return Fail("bad --outdated");
            }
        } else if (a == "--silent" && (v == "host" || v == "port1" || v == "port2")) {
            spec.silent.push_back(v == "host"    ? sim::Unit::Host
                                  : v == "port1" ? sim::Unit::Port1
                                                 : sim::Unit::Port2);
        } else {
            return Fail(("bad option " + a).c_str());
        }
    }
    std::string error;
    // Failures here print only the error, without the usage text, and exit 1.
    if (!sim::MakeMachine(folder, spec, &error)) {
        std::fprintf(stderr, "dock-fixture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Each command gets argv shifted past the program and command names, so its index 0 is its first
// own argument.
int main(int argc, char** argv) {
    if (argc < 2) {
        return Fail("no command");
    }
    const std::string cmd = argv[1];
    if (cmd == "image") {
        return Image(argc - 2, argv + 2);
    }
    if (cmd == "driver") {
        return Driver(argc - 2, argv + 2);
    }
    if (cmd == "dock") {
        return Dock(argc - 2, argv + 2);
    }
    if (cmd == "machine") {
        return Machine(argc - 2, argv + 2);
    }
    return Fail("unknown command");
}
