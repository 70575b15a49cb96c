// The Intel back end's opening and closing, and its port scan over the OS's display adapters and
// the displays the driver lists for each.
#include <string>
#include <vector>

#include "gfx/gfx_lib_intel.h"
#include "gfx/intel_state.h"
#include "platform/display.h"
#include "platform/text.h"

GfxLibIntel g_GfxLibIntel;

namespace gfx::intel {
namespace {

using platform::FormatText;

// What the scan found of the port it selects.
struct PortInfo {
    std::wstring m_strAdapter;
    std::wstring m_strPortType;
    std::wstring m_strPortStatus;
    // The adapter an LS-PCON port is found through: the one whose display the driver listed
    // last, else the last adapter the OS listed (the ports themselves are never listed).
    std::wstring lsPconAdapter;
};

constexpr uint32_t kAttached = 2;  // bit 1 of a display's status

bool CreateCuiInstance() {
    platform::ComInitialize();
    platform::Guid classId;
    if (platform::ComClassFromProgId(platform::kCuiProgId, &classId) < 0) {
        return false;
    }
    void* object = nullptr;
    const platform::HResult hr = platform::ComCreateInstance(
        classId, nullptr, platform::kComContextServer, platform::kCuiInterfaceId, &object);
    State().instance = static_cast<platform::CuiExternal*>(object);
    return hr >= 0 && State().instance != nullptr;
}

void ReleaseCuiInstance() {
    if (State().instance == nullptr) {
        return;
    }
    State().instance->Release();
    State().instance = nullptr;
    platform::ComUninitialize();
}

GfxResult ProbePort(uint32_t displayId, uint8_t ddcAddr) {
    State().selectedDisplay = displayId;
    return State().common.ProbePort(ddcAddr, LinkOf(g_GfxLibIntel));
}

bool IsProbed(uint32_t type) {
    return type == 7 || type == 5 || type == 3;  // DP, HDMI, external flat panel
}

// Every attached DisplayPort, HDMI and external flat-panel display of every adapter is probed;
// the configured display (or, with none configured, the first that answered) is the port.
GfxResult EnumDisplayPorts(uint8_t ddcAddr, uint32_t* port, PortInfo& info, std::wstring& log) {
    log.clear();
    GfxResult result = GFX_NOT_FOUND;
    bool listed = false;
    platform::DisplayDevice adapter;
    for (uint32_t i = 0; platform::EnumDisplayDevice(i, &adapter); ++i) {
        // The OS's text goes to the run log.
        adapter.deviceString = platform::ShowControlChars(adapter.deviceString);
        if (!listed) {
            info.lsPconAdapter = adapter.deviceString;
        }
        for (uint32_t j = 0;; ++j) {
            uint32_t id = 0;
            uint32_t type = 0;
            uint32_t status = 0;
            if (State().instance == nullptr ||
                State().instance->EnumDisplay(adapter.deviceName.c_str(), j, &id, &type, &status) !=
                    0) {
                break;
            }
            listed = true;
            info.lsPconAdapter = adapter.deviceString;
            GfxResult probe = GFX_NOT_FOUND;
            const std::wstring name = GetCuiDisplayTypeName(type);
            log += FormatText(L"     Device GUID: 0x%X [%ls]... ", id, name.c_str());
            if ((status & kAttached) == 0) {
                log += L"not attached!\r\n";
            } else if (IsProbed(type)) {
                probe = ProbePort(id, ddcAddr);
                if (probe == GFX_OK) {
                    log += L"OK\r\n";
                    if (*port == 0) {
                        *port = id;
                    }
                } else if (probe == GFX_LIB_ERROR) {
                    log += FormatText(L"Gfx error! (%ls)\r\n",
                                      GetCuiErrorName(State().common.GetErrorCode()).c_str());
                } else {
                    log += FormatText(L"Query error by DDC Addr 0x%02X\r\n", ddcAddr);
                }
            } else {
                log += L"N/A\r\n";
            }
            if (id == *port) {
                // The adapter of the display selected, not of the one listed last.
                info.m_strAdapter = adapter.deviceString;
                info.m_strPortType = name;
                result = probe;
            }
        }
    }
    State().selectedDisplay = *port;
    return result;
}

// The ports of an LS-PCON, 12 to 15 (or the one configured), until one answers.
GfxResult EnumLsPconPorts(uint8_t ddcAddr, uint32_t* port, PortInfo& info, std::wstring& log) {
    GfxResult result = GFX_NOT_FOUND;
    info.m_strPortType = L"LS-PCON";
    std::vector<uint32_t> ids = {12, 13, 14, 15};
    if (*port != 0) {
        ids = {*port};
    }
    for (const uint32_t id : ids) {
        log += FormatText(L"     Device ID: 0x%02X: ", id);
        result = ProbePort(id, ddcAddr);
        const int32_t code = State().common.GetErrorCode();
        if (result == GFX_OK) {
            log += L"OK\r\n";
            if (*port == 0) {
                *port = id;
            }
            info.m_strAdapter = info.lsPconAdapter;
            break;
        }
        if (result == GFX_LIB_ERROR && code == 5) {  // "unsupported GUID": no LS-PCON access
            log += L"Not Supported!\r\n";
            break;
        }
        if (result == GFX_LIB_ERROR) {
            log += FormatText(L"Gfx Error! (%ls)\r\n", GetCuiErrorName(code).c_str());
        } else {
            log += FormatText(L"Query Error! (%d) by DDC Addr (0x%02X)\r\n", result, ddcAddr);
        }
    }
    return result;
}

}  // namespace

std::wstring GetCuiDisplayTypeName(uint32_t type) {
    switch (type) {
        case 0:
            return L"NULL";
        case 1:
            return L"CRT";
        case 2:
            return L"Local FP";
        case 3:
            return L"External FP";
        case 4:
            return L"TV";
        case 5:
            return L"HDMI";
        case 7:
            return L"DP";
        default:
            return L"Unknown";
    }
}

}  // namespace gfx::intel

using gfx::intel::State;

GfxLibIntel::GfxLibIntel() {
    State().common.SetMaxTransferSize(gfx::kMaxTransferSize);
}

GfxLibIntel::~GfxLibIntel() {
    // Released without ending COM: the thread that started it may be gone.
    if (State().instance != nullptr) {
        State().instance->Release();
        State().instance = nullptr;
    }
}

void GfxLibIntel::SetPort(uint32_t portId) {
    State().selectedDisplay = portId;
    State().common.SelectPort();
}

GfxResult GfxLibIntel::Init() {
    m_strVendor = L"Intel";
    // A second Init without Close (the version pass scans more than once) would otherwise leak
    // the held instance and leave one COM initialisation unbalanced.
    gfx::intel::ReleaseCuiInstance();
    if (gfx::intel::CreateCuiInstance()) {
        return GFX_OK;
    }
    State().common.ReplaceError(-1, L"Gfx init failed!");
    return GFX_LIB_ERROR;
}

void GfxLibIntel::Close() {
    gfx::intel::ReleaseCuiInstance();
}

GfxResult GfxLibIntel::ScanPorts(GfxProbeMode mode, uint32_t* portId, uint8_t ddc2biAddr,
                                 std::wstring* log) {
    gfx::intel::PortInfo info;
    State().common.probeMode = mode;
    log->clear();
    ClearError();
    State().common.BeginScan();

    GfxResult r = gfx::intel::EnumDisplayPorts(ddc2biAddr, portId, info, *log);
    if (r != GFX_OK && (*portId == 0 || (*portId >= 12 && *portId <= 15))) {
        std::wstring lsPconLog;
        r = gfx::intel::EnumLsPconPorts(ddc2biAddr, portId, info, lsPconLog);
        *log += lsPconLog;
    }
    m_strAdapter = info.m_strAdapter;
    if (r == GFX_OK) {
        m_strPortType = info.m_strPortType;
        m_strPortStatus = L"";
        State().common.EndScan(true);
        return GFX_OK;
    }
    *log += *portId != 0
                ? platform::FormatText(L"     ==> User setting (0x%04X) is invalid!\r\n", *portId)
                : std::wstring(gfx::kNoAvailablePort);
    State().common.EndScan(false);
    return r;
}
