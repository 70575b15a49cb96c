// The NVIDIA back end's opening of NVAPI and its scan of every GPU's connected displays for the
// one behind which the dock's hub chip answers.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "gfx/gfx_lib_nvidia.h"
#include "gfx/nvidia_state.h"
#include "platform/text.h"

namespace gfx::nvidia {
namespace {

using platform::FormatText;
using platform::NvStatus;

// The most display or MST node records asked for: a count above it is no real GPU's, and would
// only size a huge allocation.
constexpr uint32_t kMaxRecords = 256;

// A display that answered the probe, with what its requests carry and its port type.
struct Device {
    // A snapshot of g_hNvDisplay, g_dwNvDisplayId, g_byNvPath and g_strNvPortType as they stood
    // when this display answered. ScanGpuDisplays copies element 0's fields back into those
    // globals, because scanning later displays overwrites them.
    platform::NvDisplayHandle m_hDisplay = 0;
    uint32_t m_dwDisplayId = 0;
    // All zero for a display that is not an MST root, since ScanDisplay zeroes g_byNvPath before
    // probing such a display.
    std::array<uint8_t, platform::kNvPathSize> m_byPath{};
    std::wstring m_strPortType;
};

// The displays that answered in the current scan, in scan order; element 0 is selected.
std::deque<std::shared_ptr<Device>> g_DeviceList;
// The port type of the display under examination: its connector's name or its MST node type.
std::wstring g_strNvPortType;

// ScanDisplay sets g_hNvDisplay, g_dwNvDisplayId and g_byNvPath just before each call, so the
// probe runs against the display under examination.
GfxResult ProbePort(uint8_t ddcAddr) {
    return Common().ProbePort(ddcAddr, LinkOf(g_GfxLibNvidia));
}

// An empty name when the driver cannot report one, so the adapter text is blank rather than stale.
std::wstring GetNvGpuName(platform::NvPhysicalGpuHandle gpu) {
    char name[platform::kNvShortString] = {};
    if (platform::NvAPI_GPU_GetFullName(gpu, name) != platform::kNvOk) {
        return L"";
    }
    name[sizeof name - 1] = '\0';  // a full buffer is cut, not overrun
    wchar_t wide[platform::kNvShortString];
    AnsiToWide(name, wide);
    return platform::ShowControlChars(wide);  // the driver's text goes to the run log
}

std::wstring GetNvDriverVersion() {
    uint32_t version = 0;
    char branch[platform::kNvShortString] = {};
    if (platform::NvAPI_SYS_GetDriverAndBranchVersion(&version, branch) != platform::kNvOk) {
        return L"";
    }
    // Only the numeric version is kept, printed in decimal; the branch text is read but dropped,
    // and any failure gives an empty string.
    return FormatText(L"%d", static_cast<int>(version));
}

// The MST root's first node names the port type and the path its requests carry. False when
// the topology cannot be read; the log says why.
bool ReadMstRoot(uint32_t displayId, std::wstring& log) {
    log += L"[MST Root-Node]  ";
    uint32_t count = 0;
    // The first call passes no array and only learns the node count.
    NvStatus s = platform::NvCallInterface<platform::NvTopologyQueryFn>(
        platform::kNvTopologyQueryId, displayId, static_cast<platform::NvTopologyNode*>(nullptr),
        &count);
    // A zero count is handled as a failure, so nodes[0] below always exists.
    if (s != platform::kNvOk || count == 0) {
        log += FormatText(L"         QueryDPTopology[1]... failed! (%X)\r\n", s);
        return false;
    }
    // Capped so that a bogus count cannot size a huge vector; the second call is told the capped
    // count.
    count = std::min(count, kMaxRecords);
    std::vector<platform::NvTopologyNode> nodes(count);
    nodes[0].version = platform::kNvTopologyNodeVersion;
    s = platform::NvCallInterface<platform::NvTopologyQueryFn>(platform::kNvTopologyQueryId,
                                                               displayId, nodes.data(), &count);
    if (s != platform::kNvOk) {
        log += FormatText(L"         QueryDPTopology[2]... failed! (%X)\r\n", s);
        return false;
    }
    // Only the root's first node is used: its type overrides any connector name set earlier for
    // this display.
    g_strNvPortType = GetNvNodeTypeName(nodes[0].connectionType);
    log += FormatText(L"NodeType: %ls ", g_strNvPortType.c_str());
    std::copy(std::begin(nodes[0].path), std::end(nodes[0].path), g_byNvPath.begin());
    return true;
}

// One display record: its connectors, whether it is DisplayPort, its MST node, then the probe.
// A display that answers is kept.
void ScanDisplay(platform::NvPhysicalGpuHandle gpu, const platform::NvDisplayIdRecord& record,
                 platform::NvConnectorInfo& connectors, uint8_t ddcAddr, std::wstring& log) {
    // Every display adds exactly one line to the log. Each early return below ends that line with
    // the reason, and that display is neither probed nor kept.
    log += FormatText(L"       DispId# 0x%08X: ", record.displayId);
    // Each display's port type is its own, never one left by a display examined before it.
    g_strNvPortType.clear();
    if ((record.flags & platform::kNvDisplayConnected) == 0) {
        log += L"... not connected!\r\n";
        return;
    }
    platform::NvDisplayHandle handle = 0;
    NvStatus s = platform::NvAPI_DISP_GetDisplayHandleFromDisplayId(record.displayId, &handle);
    if (s != platform::kNvOk) {
        log += FormatText(L"Getting DisplayHandle... failed! (%d)\r\n", s);
        return;
    }
    uint32_t outputId = 0;
    s = platform::NvAPI_GetAssociatedDisplayOutputId(handle, &outputId);
    if (s != platform::kNvOk) {
        log += FormatText(L"Getting Associate DisplayId... failed! (%d)\r\n", s);
        return;
    }
    s = platform::NvCallInterface<platform::NvConnectorInfoFn>(platform::kNvConnectorInfoId, gpu,
                                                               outputId, &connectors);
    if (s != platform::kNvOk) {
        log += FormatText(L"Getting Connector Info... failed! (%d)\r\n", s);
        return;
    }
    // A port type comes from the connector only when there is exactly one. With several, all are
    // listed but the type stays empty unless an MST root supplies one.
    if (connectors.count == 0) {
        log += L"No connector  ";
    } else if (connectors.count == 1) {
        g_strNvPortType = GetNvConnectorTypeName(connectors.entries[0].type);
        log += FormatText(L"%ls  ", g_strNvPortType.c_str());
    } else {
        log += FormatText(L"Num of Connector = %d\r\n", static_cast<int>(connectors.count));
        // Bounded by the entries array as well as the reported count, so a count above the array's
        // size cannot read past it.
        for (uint32_t k = 0; k < connectors.count && k < std::size(connectors.entries); ++k) {
            log += FormatText(L"         %d: %ls\r\n", static_cast<int>(k),
                              GetNvConnectorTypeName(connectors.entries[k].type).c_str());
        }
    }
    platform::NvDisplayPortInfo dp{};
    dp.version = platform::kNvDisplayPortInfoVersion;
    s = platform::NvAPI_GetDisplayPortInfo(handle, outputId, &dp);
    if (s != platform::kNvOk) {
        log += FormatText(L"... getting DP Info failed! (%d)\r\n", s);
        return;
    }
    if ((dp.flags & platform::kNvIsDisplayPort) == 0) {
        log += L"... not DP\r\n";
        return;
    }
    // For an MST root, an unreadable topology skips the display; otherwise the root's path and
    // node type are used.
    if ((record.flags & platform::kNvDisplayMstRoot) != 0) {
        if (!ReadMstRoot(record.displayId, log)) {
            return;
        }
    } else {
        g_byNvPath.fill(0);  // not an MST node: no path, whatever an MST root left
    }

    // The globals must name this display before the probe; a display that answers is kept as a
    // snapshot of them.
    g_hNvDisplay = handle;
    g_dwNvDisplayId = record.displayId;
    const GfxResult r = ProbePort(ddcAddr);
    if (r == GFX_OK) {
        g_DeviceList.push_back(std::make_shared<Device>(
            Device{g_hNvDisplay, g_dwNvDisplayId, g_byNvPath, g_strNvPortType}));
        log += L"... OK\r\n";
        return;
    }
    // Cleared so that a display that fails leaves no port type behind for the caller.
    g_strNvPortType.clear();
    if (r == GFX_LIB_ERROR) {
        log += FormatText(L"... gfx failed! (%d)\r\n", Common().GetErrorCode());
    } else {
        log += FormatText(L"... %ls (DDC addr: 0x%X)\r\n", Common().GetErrorText().c_str(),
                          static_cast<unsigned>(ddcAddr));
    }
}

// The connected displays of one GPU: 0 when at least one answered (the first is selected), 5
// when none did, 6 when the display records cannot be read.
GfxResult ScanGpuDisplays(platform::NvPhysicalGpuHandle gpu, uint32_t count, uint8_t ddcAddr,
                          std::wstring& log) {
    // One connector record, versioned once, is reused for every display of this GPU.
    platform::NvConnectorInfo connectors{};
    connectors.version = platform::kNvConnectorInfoVersion;
    count = std::min(count, kMaxRecords);
    // At least one record is allocated, so records[0] can carry the version even when the count is
    // zero.
    std::vector<platform::NvDisplayIdRecord> records(std::max<uint32_t>(count, 1));
    records[0].version = platform::kNvDisplayIdVersion;
    // count goes in as the number of records asked for and comes back as the driver's count, which
    // may differ; the loop below checks both.
    const NvStatus s = platform::NvAPI_GPU_GetConnectedDisplayIds(gpu, records.data(), &count, 0);
    if (s != platform::kNvOk) {
        log += FormatText(L"Getting ConnectedDisplayID... failed! (%d)\r\n", s);
        SetGfxError(s, L"Getting ConnectedDisplayID... failed!");
        return GFX_LIB_ERROR;
    }
    // Never past the records asked for, whatever count the driver reports.
    for (uint32_t i = 0; i < count && i < records.size(); ++i) {
        ScanDisplay(gpu, records[i], connectors, ddcAddr, log);
    }
    // ScanPorts clears the list at its start and returns at the first GPU that yields a display,
    // so on entry here the list is empty and holds only this GPU's answers.
    if (g_DeviceList.empty()) {
        log += kNoAvailablePort;
        return GFX_NOT_FOUND;
    }
    // The first display that answered is selected. Example: display A answers and display B fails;
    // after the loop the globals hold B's handle, and this restores A's handle, ID, path and type.
    const Device& selected = *g_DeviceList.front();
    g_hNvDisplay = selected.m_hDisplay;
    g_dwNvDisplayId = selected.m_dwDisplayId;
    g_byNvPath = selected.m_byPath;
    g_strNvPortType = selected.m_strPortType;
    return GFX_OK;
}

}  // namespace

std::wstring GetNvConnectorTypeName(uint32_t code) {
    switch (code) {
        case 0x00:
            return L"VGA";
        case 0x10:
            return L"TV_Composite";
        case 0x11:
            return L"TV_S-Video";
        case 0x13:
            return L"TV_Component";
        case 0x14:
            return L"TV_SCART";
        case 0x16:
            return L"TV_SCART EIAJ4120";
        case 0x17:
            return L"TV_HDTV EIAJ4120";
        case 0x18:
            return L"PC_HDTV";
        case 0x1A:
            return L"PC_Composite";
        case 0x20:
            return L"DVI-I_S-Video";
        case 0x21:
            return L"DVI-I_Composite";
        case 0x30:
            return L"DVI-I";
        case 0x31:
            return L"DVI-D";
        case 0x32:
            return L"ADC";
        case 0x38:
            return L"DVI-I_1";
        case 0x39:
            return L"DVI-I_2";
        case 0x40:
            return L"SPWG";
        case 0x41:
            return L"OEM";
        case 0x46:
            return L"DP_External";
        case 0x47:
            return L"DP_Internal";
        case 0x48:
            return L"DP_Mini";
        case 0x61:
            return L"HDMI-A";
        case 0x63:
            return L"HDMI-C_Mini";
        case 0x64:
            return L"LFH_DP-1";
        case 0x65:
            return L"LFH_DP-2";
        case 0x70:
            return L"Virtual WFD";
        default:
            return L"Unknown";
    }
}

std::wstring GetNvNodeTypeName(int32_t code) {
    switch (code) {
        case 0:
            return L"DP";
        case 1:
            return L"HDMI";
        case 2:
            return L"DVI";
        case 3:
            return L"VGA";
        case -1:
            return L"Unknown";
        default:
            return L"";
    }
}

void ResetNvidiaBackEnd() {
    g_hNvDisplay = 0;
    g_dwNvDisplayId = 0;
    g_byNvPath.fill(0);
    // Restores the same transfer delay the constructor sets.
    g_wNvTransferDelay = 1000;
    g_DeviceList.clear();
    g_strNvPortType.clear();
    Common().Reset();
    // The texts are cleared one by one, including the driver version, which only this back end
    // fills.
    g_GfxLibNvidia.m_strVendor.clear();
    g_GfxLibNvidia.m_strAdapter.clear();
    g_GfxLibNvidia.m_strDriverVer.clear();
    g_GfxLibNvidia.m_strPortType.clear();
    g_GfxLibNvidia.m_strPortStatus.clear();
}

}  // namespace gfx::nvidia

GfxLibNvidia g_GfxLibNvidia;

using gfx::nvidia::Common;

GfxLibNvidia::GfxLibNvidia() {
    Common().SetMaxTransferSize(gfx::kMaxTransferSize);
    // The starting transfer delay; ResetNvidiaBackEnd sets it back to the same value.
    gfx::nvidia::g_wNvTransferDelay = 1000;
}

// Only the kept displays are dropped; NVAPI is not unloaded here.
GfxLibNvidia::~GfxLibNvidia() {
    gfx::nvidia::g_DeviceList.clear();
}

void GfxLibNvidia::SetPort(uint32_t) {}

GfxResult GfxLibNvidia::Init() {
    m_strVendor = L"NVidia";
    // Cleared so that a port type from an earlier scan is not reported after a failed Init.
    gfx::nvidia::g_strNvPortType.clear();
    const platform::NvStatus s = platform::NvAPI_Initialize();
    // The status is recorded even on success, with an empty text, which replaces any error kept
    // from before.
    Common().ReplaceError(s, L"");
    if (s == platform::kNvOk) {
        return GFX_OK;
    }
    // Known statuses get a fixed message; any other status is shown as its number.
    gfx::nvidia::SetGfxErrorText(s == platform::kNvLibraryNotFound ? L"Library not found!"
                                 : s == platform::kNvDeviceNotFound
                                     ? L"Graphics adapter not found!"
                                     : platform::FormatText(L"Init failed! (%d)", s));
    return GFX_LIB_ERROR;
}

void GfxLibNvidia::Close() {}

GfxResult GfxLibNvidia::ScanPorts(GfxProbeMode mode, uint32_t* portId, uint8_t ddc2biAddr,
                                  std::wstring* log) {
    using gfx::nvidia::g_DeviceList;
    // Displays from a previous scan are dropped first, so element 0 can only be one that answers
    // in this scan.
    g_DeviceList.clear();
    log->clear();
    ClearError();
    Common().probeMode = mode;
    Common().BeginScan();

    platform::NvPhysicalGpuHandle gpus[platform::kNvMaxPhysicalGpus] = {};
    uint32_t count = 0;
    const platform::NvStatus s = platform::NvAPI_EnumPhysicalGPUs(gpus, &count);
    if (s != platform::kNvOk) {
        *log += L"  Enum NV GPU failed!";
        gfx::nvidia::SetGfxError(s, L"Enum NV GPU failed!");
        return GFX_LIB_ERROR;
    }
    // Capped to the array's size, so the loop below never reads past gpus.
    count = std::min(count, platform::kNvMaxPhysicalGpus);
    if (count > 1) {
        *log += platform::FormatText(L"  Num of GPU: %d\r\n", static_cast<int>(count));
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (count > 1) {
            *log += platform::FormatText(L"     <GPU: %d>  ", static_cast<int>(i));
        }
        // A null array asks only for the number of connected displays.
        uint32_t displays = 0;
        const platform::NvStatus c =
            platform::NvAPI_GPU_GetConnectedDisplayIds(gpus[i], nullptr, &displays, 0);
        if (c != platform::kNvOk) {
            *log +=
                platform::FormatText(L"Getting ConnectedDisplayID Count... failed! (%d)\r\n", c);
            // A GPU whose display count cannot be read keeps its error code, and the scan moves on
            // to the next GPU.
            gfx::nvidia::SetGfxErrorCode(c);
            continue;
        }
        // Rewritten for each GPU scanned, so after a failed scan these name the last GPU whose
        // display count was read.
        m_strAdapter = gfx::nvidia::GetNvGpuName(gpus[i]);
        m_strDriverVer = gfx::nvidia::GetNvDriverVersion();
        // The first GPU with an answering display wins, and later GPUs are not examined. portId is
        // written only on this path.
        if (gfx::nvidia::ScanGpuDisplays(gpus[i], displays, ddc2biAddr, *log) == GFX_OK) {
            m_strPortType = gfx::nvidia::g_strNvPortType;
            *portId = gfx::nvidia::g_dwNvDisplayId;
            Common().EndScan(true);
            return GFX_OK;
        }
    }
    // Reached when no GPU yields a display, including when NVAPI reports no GPUs; each GPU's scan
    // has already logged why.
    return GFX_NOT_READY;
}
