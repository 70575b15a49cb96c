// The versions found on the dock, per part, as the version pass collects them.
#pragma once

#include <string>

namespace update {

struct CurrentVersions {
    std::wstring BillBoard;
    std::wstring HX3u;
    std::wstring HX3d;
    std::wstring ccg4;  // the active CCG4 firmware
    std::wstring Host;
    std::wstring port1;
    std::wstring port2;
    std::wstring Audio;
};

extern CurrentVersions g_currentVersions;

}  // namespace update
