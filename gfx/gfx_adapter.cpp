/*
 * Chooses which graphics back end carries the transfers and records it in g_pGfxLib. Back ends
 * come from the production table unless tests install another through SetGfxBackEnds.
 * InitGfxAdapter initialises one back end, or each in vendor order for GFX_VENDOR_AUTO. It runs
 * the DDC2BI scan of each one that initialised and returns at the first scan that finds the port,
 * leaving that back end current. The report of every attempt is built in *log.
 */
#include "gfx/gfx_adapter.h"

#include "platform/text.h"

GfxLib* g_pGfxLib = nullptr;

namespace {

const GfxBackEndTable* g_table = nullptr;

// Every formatted piece of the report is built in a buffer of this many characters.
constexpr std::size_t kPieceCapacity = 256;

// What a back end that is not built in reports, as one whose vendor library is missing would.
constexpr const wchar_t* kNotBuiltInText = L"Library not found!";

const GfxBackEndTable& Table() {
    // A null table means the production one, and this is checked anew on each call.
    return g_table != nullptr ? *g_table : ProductionGfxBackEnds();
}

template <class... Args>
std::wstring Piece(const wchar_t* format, Args... args) {
    return platform::FormatTextCapped(kPieceCapacity, format, args...);
}

}  // namespace

void SetGfxBackEnds(const GfxBackEndTable* table) {
    g_table = table;
}

GfxLib* GfxBackEnd(int32_t vendor) {
    if (vendor < GFX_VENDOR_NVIDIA || vendor > GFX_VENDOR_INTEL) {
        return nullptr;
    }
    // Vendor 2 (AMD) reads entry 1, and that entry may itself be null.
    return Table()[static_cast<std::size_t>(vendor - 1)];
}

const wchar_t* GfxVendorName(int32_t vendor) {
    switch (vendor) {
        case GFX_VENDOR_NVIDIA:
            return L"NVidia";
        case GFX_VENDOR_AMD:
            return L"AMD";
        case GFX_VENDOR_INTEL:
            return L"Intel";
        default:
            return L"";
    }
}

GfxInitResult InitGfxAdapter(GfxVendor vendor, uint32_t* port, uint8_t ddcAddr, std::wstring* log) {
    GfxInitResult result = GFX_INIT_NONE;
    GfxLib* firstOpened = nullptr;
    g_pGfxLib = nullptr;  // set anew by every call, also one that tries nothing
    *log = L"Graphics adapter initialization:\r\n";
    // A selector outside 0 to 3 names no back end (a negative one included).
    uint32_t number = static_cast<uint32_t>(vendor);
    if (vendor == GFX_VENDOR_AUTO) {
        number = GFX_VENDOR_NVIDIA;
        *log += Piece(L"Auto scan graphics adapter (DDC2bi addr: 0x%X)...\r\n", ddcAddr);
    }
    for (; number <= GFX_VENDOR_INTEL; ++number) {
        GfxLib* gfx = GfxBackEnd(static_cast<int32_t>(number));
        // The candidate is current while its Init and scan run, and is reset to null if Init
        // fails.
        g_pGfxLib = gfx;
        if (gfx == nullptr || gfx->Init() != GFX_OK) {
            const std::wstring name =
                gfx != nullptr ? gfx->m_strVendor : GfxVendorName(static_cast<int32_t>(number));
            const std::wstring text =
                gfx != nullptr ? platform::ShowControlChars(gfx->GetErrorText()) : kNotBuiltInText;
            result = GFX_INIT_FAILED;
            *log += Piece(L"  %ls", name.c_str());
            *log += Piece(L": %ls\r\n", text.c_str());
            g_pGfxLib = nullptr;
        } else {
            result = GFX_INIT_NO_PORT;
            *log += Piece(L"  %ls", gfx->m_strVendor.c_str());
            if (firstOpened == nullptr) {
                firstOpened = gfx;
            }
            std::wstring scanLog;
            // The scan always probes in DDC2BI mode. *port goes in as the configured port and
            // comes back as the one selected.
            const GfxResult scan = gfx->ScanPorts(GFX_PROBE_DDC2BI, port, ddcAddr, &scanLog);
            if (gfx->m_strAdapter.empty()) {
                *log += L": ";
            } else {
                const std::wstring driver =
                    gfx->m_strDriverVer.empty()
                        ? std::wstring()
                        : Piece(L"  Driver ver: %ls", gfx->m_strDriverVer.c_str());
                *log += Piece(L" [%ls%ls]: ", gfx->m_strAdapter.c_str(), driver.c_str());
            }
            *log += L"Init done\r\n";
            *log += scanLog;
            if (scan == GFX_OK) {
                // g_pGfxLib still points at this back end.
                return GFX_INIT_PORT_FOUND;
            }
        }
        if (vendor != GFX_VENDOR_AUTO) {
            break;
        }
    }
    // Example: NVIDIA and AMD initialise without a port and Intel fails. The result stays
    // GFX_INIT_FAILED, but NVIDIA, the first opened, becomes current. If the last back end
    // initialised without a port, it stays current instead.
    if (vendor == GFX_VENDOR_AUTO && result == GFX_INIT_FAILED) {
        g_pGfxLib = firstOpened;
    }
    return result;
}
