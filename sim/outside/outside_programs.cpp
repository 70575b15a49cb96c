// The outside programs' stand-ins. The updater plays the Cypress parts of the simulated dock:
// "-dpc 1|0" switches the dock's GPIO, "-v" writes FwUpdate.log into the current folder, the
// update switches take the versions of the named update files. Every run is journalled first.
#include "sim/outside/outside_programs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unshared_file.h"
#include "sim/outside/dock_state.h"

namespace sim::outside {

namespace {

struct Request {
    std::string vid, pid;
    int dpc = -1;
    bool report = false;
    std::vector<std::pair<std::string, std::string>> updates;  // switch, file
};

bool ParseArgs(const std::vector<std::string>& args, Request& req) {
    static const char* const kUpdateSwitches[] = {"-bf", "-bc", "-cfu1", "-cfu2", "-hfu", "-hfd1"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-v") {
            req.report = true;
        } else if (a == "-vid" && hasValue) {
            req.vid = args[++i];
        } else if (a == "-pid" && hasValue) {
            req.pid = args[++i];
        } else if (a == "-dpc" && hasValue) {
            const std::string& v = args[++i];
            if (v != "0" && v != "1") {
                return false;
            }
            req.dpc = v == "1";
        } else {
            bool known = false;
            for (const char* sw : kUpdateSwitches) {
                if (a == sw && hasValue) {
                    req.updates.emplace_back(a, args[++i]);
                    known = true;
                }
            }
            if (!known) {
                return false;
            }
        }
    }
    return !req.vid.empty() && !req.pid.empty();
}

bool SameId(const std::string& text, uint16_t id) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return end && *end == '\0' && value == id;
}

// The report appears whole: written to a temporary file that then takes its name, held unshared
// for reportHoldMs as the real updater holds its log while it finishes.
void WriteReport(const std::string& text, uint32_t holdMs) {
    static std::mt19937_64 rng{std::random_device{}()};
    const std::string temp = "FwUpdate.log.tmp" + std::to_string(rng());
    platform::UnsharedWriter out;
    if (!out.Open(platform::Utf8ToWide(temp)) || !out.Write(text)) {
        std::fprintf(stderr, "ccg4_dock_fw_update: cannot write FwUpdate.log\n");
        return;
    }
    std::error_code ec;
    fs::rename(temp, "FwUpdate.log", ec);
    if (holdMs) {
        platform::SleepMs(holdMs);
    }
}

// Takes one update file into the state; false when the file does not fit the switch.
bool ApplyUpdate(const std::string& sw, const std::string& file, CypressState& s, int& lastSlot) {
    const auto image = ReadCypressImage(file);
    const std::string part = image ? image->part : "";
    if (part == "BillBoard" && sw == "-bf") {
        s.billboard = image->version;
    } else if (part == "BillBoard" && sw == "-bc") {
        s.billboardConfig = image->version;
    } else if (part == "CCG4" && sw == "-cfu1") {
        s.ccg4Fw1 = image->version;
        lastSlot = 1;
    } else if (part == "CCG4" && sw == "-cfu2") {
        s.ccg4Fw2 = image->version;
        lastSlot = 2;
    } else if (part == "HX3" && sw == "-hfu") {
        s.hx3Upstream = image->version;
    } else if (part == "HX3" && sw == "-hfd1") {
        s.hx3Downstream = image->version;
    } else {
        std::fprintf(stderr, "ccg4_dock_fw_update: %s \"%s\" refused\n", sw.c_str(), file.c_str());
        return false;
    }
    return true;
}

}  // namespace

int RunCcg4Updater(const std::vector<std::string>& args, const std::string& ownFolder) {
    const fs::path machine = MachineFolder();
    if (!machine.empty()) {
        AppendJournal(machine, "ccg4_dock_fw_update.exe", ownFolder, args);
    }
    Request req;
    if (!ParseArgs(args, req)) {
        std::fprintf(stderr, "ccg4_dock_fw_update: bad command line\n");
        return 2;
    }
    CypressState state = machine.empty() ? CypressState{} : ReadCypressState(machine);
    const bool found = !machine.empty() && SameId(req.vid, state.vid) && SameId(req.pid, state.pid);
    if (!found) {
        if (req.report) {
            WriteReport(kDeviceNotFoundReport, 0);
        }
        return 1;
    }
    if (req.dpc >= 0) {
        WriteDockGpio(machine, req.dpc == 1);
    }
    int status = 0;
    if (!req.updates.empty()) {
        int lastSlot = 0;
        for (const auto& [sw, file] : req.updates) {
            if (!ApplyUpdate(sw, file, state, lastSlot)) {
                status = 3;
            }
        }
        if (lastSlot) {
            state.ccg4Active = lastSlot;  // the CCG4 boots the image written last
        }
        // The parts take the new images as the run ends: one that never ends writes none.
        do {
            platform::SleepMs(state.updateRunMs == kRunsForever ? 3'600'000 : state.updateRunMs);
        } while (state.updateRunMs == kRunsForever);
        WriteCypressState(machine, state);
    }
    if (req.report) {
        switch (state.report) {
            case ReportMode::None:
                break;
            case ReportMode::NotFound:
                WriteReport(kDeviceNotFoundReport, state.reportHoldMs);
                break;
            case ReportMode::Late:
                platform::SleepMs(state.reportDelayMs);
                [[fallthrough]];
            case ReportMode::Normal:
                WriteReport(FormatVersionReport(state), state.reportHoldMs);
                break;
        }
    }
    return status;
}

int RunDpinst(const std::vector<std::string>& args, const std::string& ownFolder) {
    const fs::path machine = MachineFolder();
    if (machine.empty()) {
        return 1;
    }
    AppendJournal(machine, "dpinst.exe", ownFolder, args);
    return 0;
}

}  // namespace sim::outside
