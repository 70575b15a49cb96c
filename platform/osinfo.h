// The operating system's version and whether the process runs under WOW64 (a 32-bit process on
// 64-bit Windows).
//
// In a simulated machine (platform/machine.h) the values are files of <machine>/os:
//   version   "major.minor", e.g. "10.0" or "6.3"; missing or malformed: the version read fails
//   wow64     "1" (under WOW64), "0" (native) or "fail" (the query fails); missing: "0"
// On a real machine the version is the kernel release's first two numbers and the process is
// native (the query succeeds and reports false).
#pragma once

#include <cstdint>

namespace platform {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

// False when the version cannot be read; `version` is then 0.0.
bool GetOsVersion(OsVersion& version);

// False when the query fails (`isWow64` is then false).
bool QueryWow64(bool& isWow64);

}  // namespace platform
