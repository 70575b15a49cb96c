/*
 * Reads the OS version and the WOW64 state from files in the simulated machine folder when
 * SimulatedMachineFolder names one. Otherwise the version comes from the kernel release that uname
 * reports, and WOW64 is reported as off.
 */
#include "platform/osinfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/machine.h"

namespace platform {

namespace {

// The first line of a file of the simulated machine's "os" folder; false when it is missing.
bool ReadMachineValue(const std::string& machine, const char* name, std::string& value) {
    std::ifstream in(machine + "/os/" + name);
    value.clear();
    if (!in) {
        return false;
    }
    std::getline(in, value);
    // Drops trailing carriage returns and spaces, so a CRLF file's "1\r" still compares equal to
    // "1".
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return true;
}

// Needs two numbers joined by a dot and ignores what follows, so a release such as "5.15.0" gives
// 5.15.
bool ParseVersion(const std::string& text, OsVersion& version) {
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(text.c_str(), "%u.%u", &major, &minor) != 2) {
        return false;
    }
    version.major = major;
    version.minor = minor;
    return true;
}

}  // namespace

bool GetOsVersion(OsVersion& version) {
    version = OsVersion{};
    const std::string machine = SimulatedMachineFolder();
    std::string text;
    if (machine.empty()) {
        utsname name{};
        if (::uname(&name) != 0) {
            return false;
        }
        text = name.release;
    } else if (!ReadMachineValue(machine, "version", text)) {
        return false;
    }
    if (!ParseVersion(text, version)) {
        version = OsVersion{};
        return false;
    }
    return true;
}

// Succeeds with false on a real machine or when the file is missing. Only "fail" makes the query
// fail, and any text other than "1" counts as native.
bool QueryWow64(bool& isWow64) {
    isWow64 = false;
    const std::string machine = SimulatedMachineFolder();
    std::string text;
    if (machine.empty() || !ReadMachineValue(machine, "wow64", text)) {
        return true;
    }
    if (text == "fail") {
        return false;
    }
    isWow64 = text == "1";
    return true;
}

}  // namespace platform
