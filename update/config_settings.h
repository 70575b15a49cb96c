// The values read from Config.ini, held for the rest of the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gfx/gfx_adapter.h"

namespace update {

struct ConfigSettings {
    std::wstring m_strExeDir;      // ends in a backslash
    std::wstring m_strConfigPath;  // m_strExeDir + "Config.ini"
    std::wstring m_strFilesSection = L"RZ2_FILES";
    int32_t GfxVendor = GFX_VENDOR_AUTO;
    uint16_t m_wDeviceId = 0;
    std::array<uint8_t, 3> Ddc2biAddr{0x6E, 0x6E, 0x6E};  // by IspPort
    bool NotDeleteLogFile = false;
    std::array<bool, 3> ProgBootCode{true, true, true};  // by IspPort
    std::array<std::wstring, 3> m_strDriverPath;         // resolved, by IspPort
    std::array<std::wstring, 3> m_strFwPath;             // resolved, by IspPort
    uint8_t m_nHubFwFileCount = 0;
    bool m_bPortMode = false;
    // Names as written in the file, relative to the current directory (DriverFilePathP2's is
    // never staged: it is kept for the refusal of its name).
    std::wstring DriverFilePathHost;
    std::wstring DriverFilePathP1;
    std::wstring DriverFilePathP2;
    std::wstring KivratApp_File;
    std::wstring Sorvin_File;
    std::wstring Realtek_File;
    std::wstring BillBoard_File1;
    std::wstring BillBoard_File2;
    std::wstring HX3_File1;
    std::wstring HX3_File2;
    std::wstring CCG4_File1;
    std::wstring CCG4_File2;
    std::wstring VersionInfo;
};

// The process-wide record.
extern ConfigSettings g_config;

}  // namespace update
