// The AMD back end's opening and its port scan over the library's active adapters and their
// connected and mapped displays.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/amd_state.h"
#include "gfx/gfx_lib_amd.h"
#include "platform/text.h"

GfxLibAmd g_GfxLibAmd;

namespace gfx::amd {
namespace {

namespace adl = platform::adl;
using platform::FormatText;

// The most adapter records asked for: a count above it is no real machine's, and would only
// size a huge allocation.
constexpr int kMaxAdapters = 256;

struct FreeDeleter {
    void operator()(uint8_t* p) const { AdlMemoryFree(p); }
};
// Display records the library allocated through AdlMemoryAlloc.
using DisplayRecords = std::unique_ptr<uint8_t, FreeDeleter>;

// How many of the `reported` records lie within the block the library allocated for them.
int RecordsWithin(const uint8_t* records, int reported) {
    const size_t room = AdlAllocatedSize(records) / platform::adl::kDisplayInfoSize;
    return static_cast<int>(std::min<size_t>(room, static_cast<size_t>(std::max(reported, 0))));
}

// The probe's single mode needs nothing of its own.
GfxResult ProbePort(GfxProbeMode /*mode*/, uint32_t handle, uint8_t ddcAddr) {
    const DdcLink link{
        [handle](uint8_t addr, const uint8_t* data, int32_t length) {
            return AdlDdcWrite(handle, addr, data, length);
        },
        [handle](uint8_t addr, uint8_t* buffer, int32_t* length) {
            return AdlDdcRead(handle, addr, buffer, length);
        },
    };
    return State().common.ProbePort(ddcAddr, link);
}

// The adapter's name, at most its field's width even without a terminating zero.
std::wstring AdapterName(const uint8_t* record) {
    char name[adl::kAdapterNameSize + 1] = {};
    std::memcpy(name, record + adl::kAdapterNameAt, adl::kAdapterNameSize);
    wchar_t wide[adl::kAdapterNameSize + 1];
    AnsiToWide(name, wide);
    return platform::ShowControlChars(wide);  // the library's text goes to the run log
}

}  // namespace

std::wstring GetAdlConnectorTypeName(int32_t type) {
    switch (type) {
        case 0:
            return L"Unknown";
        case 1:
            return L"VGA";
        case 2:
            return L"DVI-D";
        case 3:
            return L"DVI-I";
        case 10:
            return L"HDMI-TypeA";
        case 11:
            return L"HDMI-TypeB";
        case 12:
            return L"S-Video";
        case 13:
            return L"Composite";
        case 14:
            return L"Component";
        case 15:
            return L"DP";
        case 16:
            return L"eDP";
        default:
            return FormatText(L"%d", type);
    }
}

void ResetAmdBackEnd() {
    Unbind();
    State().displayHandle = 0;
    State().transferDelayUs = 700;
    State().common.Reset();
    ClearTexts(g_GfxLibAmd);
}

}  // namespace gfx::amd

using gfx::amd::State;

GfxLibAmd::GfxLibAmd() {
    State().common.SetMaxTransferSize(gfx::kMaxTransferSize);
    State().transferDelayUs = 700;
}

GfxLibAmd::~GfxLibAmd() {
    gfx::amd::Unbind();
}

void GfxLibAmd::SetPort(uint32_t /*portId*/) {}

GfxResult GfxLibAmd::Init() {
    m_strVendor = L"AMD";
    // Bound again from scratch: the context and the library of an earlier Init are released
    // first, so loads and frees, creates and destroys stay paired.
    gfx::amd::Unbind();
    return gfx::amd::Bind();
}

void GfxLibAmd::Close() {}

GfxResult GfxLibAmd::ScanPorts(GfxProbeMode mode, uint32_t* portId, uint8_t ddc2biAddr,
                               std::wstring* log) {
    namespace adl = platform::adl;
    using platform::FormatText;
    gfx::amd::AmdState& s = State();
    ClearError();
    log->clear();
    if (!s.created) {
        return GFX_NOT_READY;
    }
    s.common.BeginScan();

    int count = 0;
    if (const int r = s.numberOfAdapters(&count); r != 0) {
        s.common.SetGfxError(r, L"Getting NumberOfAdapters... failed!");
        return GFX_LIB_ERROR;
    }
    count = std::min(count, gfx::amd::kMaxAdapters);
    std::vector<uint8_t> adapters;
    if (count > 0) {
        adapters.assign(static_cast<size_t>(count) * adl::kAdapterInfoSize, 0);
        const int r = s.adapterInfo(adapters.data(), static_cast<int>(adapters.size()));
        if (r != 0) {
            // Not scanned: the records would all read as adapter 0.
            s.common.SetGfxError(r, L"Getting AdapterInfo... failed!");
            return GFX_LIB_ERROR;
        }
    }

    GfxResult result = GFX_NOT_FOUND;
    int active = 0;
    bool found = false;
    gfx::amd::DisplayRecords displays;
    for (int i = 0; i < count && !found; ++i) {
        const uint8_t* record = adapters.data() + static_cast<size_t>(i) * adl::kAdapterInfoSize;
        const int32_t adapter = adl::GetInt(record, adl::kAdapterIndexAt);
        int isActive = 0;
        if (s.adapterActive(adapter, &isActive) != 0 || isActive == 0) {
            continue;
        }
        // The records of the last adapter go before the query; whatever the query leaves in
        // the pointer, even on failure, is released once.
        displays.reset();
        uint8_t* records = nullptr;
        int displayCount = 0;
        const int r = s.displayInfo(adapter, &displayCount, &records, 0);
        displays.reset(records);
        if (r != 0) {
            *log += FormatText(L"     Active Adapter# %d:  Getting DisplayInfo... failed! (%d)\r\n",
                               i, r);
            continue;
        }
        ++active;
        *log += FormatText(L"     Active Adapter# %d [%ls]:  \r\n", i,
                           gfx::amd::AdapterName(record).c_str());
        // The library's count is trusted only as far as the block it allocated reaches.
        displayCount = gfx::amd::RecordsWithin(records, displayCount);
        for (int j = 0; j < displayCount; ++j) {
            const uint8_t* d = records + static_cast<size_t>(j) * adl::kDisplayInfoSize;
            const int32_t logical = adl::GetInt(d, adl::kDisplayLogicalIndexAt);
            const int32_t connector = adl::GetInt(d, adl::kDisplayConnectorAt);
            const int32_t value = adl::GetInt(d, adl::kDisplayInfoValueAt);
            const int32_t usable = adl::kDisplayConnected | adl::kDisplayMapped;
            // A display no handle can name is skipped too: its transfers would reach another.
            if ((value & usable) != usable || !adl::FitsDisplayHandle(adapter, logical)) {
                continue;
            }
            m_strPortType = gfx::amd::GetAdlConnectorTypeName(connector);
            *log += FormatText(L"        LogicId# %d [%ls]:  ", logical, m_strPortType.c_str());
            if (connector != adl::kConnectorDp && connector != adl::kConnectorEdp) {
                *log += L"not DP\r\n";
                continue;
            }
            s.displayHandle = adl::DisplayHandle(adapter, logical);
            // Each display's line tells its own failure, not one kept from an earlier display.
            ClearError();
            result = gfx::amd::ProbePort(mode, s.displayHandle, ddc2biAddr);
            if (result == GFX_OK) {
                *log += L"OK\r\n";
                *portId = s.displayHandle;
                found = true;
                break;
            }
            *log += GetErrorText() + L"\r\n";
            m_strPortType.clear();
            *log += L"Failed!\r\n";
        }
    }

    if (found) {
        ClearError();  // what the displays before it kept is no failure of this scan
    } else {
        if (active == 0) {
            const std::wstring line = FormatText(
                L"     AMD Adapter num = %d  (All not active! Gfx driver may not be ready!)",
                count);
            *log += line + L"\r\n";
            s.common.SetGfxError(-2, line);
            result = GFX_LIB_ERROR;
        }
        *log += gfx::kNoAvailablePort;
    }
    s.common.EndScan(found);
    return result;
}
