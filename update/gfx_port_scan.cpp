/*
 * Chooses the graphics back end and port from the configured vendor, device ID and Host address,
 * hands that back end to the ISP engine as its transport, and reports the outcome.
 * FindGraphicsPort is the shared part: it writes the run log and m_bHDMI_or_DP_Connected.
 * ScanGraphicsPort builds on it to set the dialog's adapter and status texts, their colours and
 * m_bGfxPortConnected. AdapterText reads the back end that the scan left in g_pGfxLib, so it has
 * to follow FindGraphicsPort.
 */
#include "update/gfx_port_scan.h"

#include "isp/zelt_aux_isp.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/run_log.h"

namespace update {

bool m_bHDMI_or_DP_Connected = false;
bool m_bGfxPortConnected = false;

namespace {

constexpr Colour kRed = 0x0000FF;
constexpr Colour kBlack = 0x000000;

}  // namespace

GfxInitResult FindGraphicsPort(uint32_t& selector) {
    // The configured device ID is only the starting selector; InitGfxAdapter may replace it with
    // the port it chose.
    selector = g_config.m_wDeviceId;
    std::wstring log;
    const GfxInitResult result =
        InitGfxAdapter(static_cast<GfxVendor>(g_config.GfxVendor), &selector,
                       g_config.Ddc2biAddr[ISP_PORT_HOST], &log);
    ZeltAuxIsp::SetGfxLib(g_pGfxLib);  // a null back end leaves the engine's transport as it was
    AppendLog(log);
    AppendLog(L".....................................\r\n");
    // True for any explicitly configured vendor, even when no port was found; only the automatic
    // choice needs a found port.
    m_bHDMI_or_DP_Connected =
        g_config.GfxVendor != GFX_VENDOR_AUTO || result == GFX_INIT_PORT_FOUND;
    return result;
}

std::wstring PortText(uint32_t selector) {
    // For example, 0x3 gives "0x03", 0x1234 gives "0x1234" and 0x12345 gives "0x00012345".
    const wchar_t* format = selector < 0x100     ? L"0x%02X"
                            : selector < 0x10000 ? L"0x%04X"
                                                 : L"0x%08X";
    return platform::FormatText(format, selector);
}

std::wstring AdapterText(uint32_t selector) {
    const std::wstring port = PortText(selector);
    const GfxLib* gfx = g_pGfxLib;
    if (gfx == nullptr) {
        return platform::FormatText(L"%ls: %ls", GfxVendorName(g_config.GfxVendor), port.c_str());
    }
    // With the Intel back end, a zero selector shows the vendor name alone, without a port.
    if (gfx == GfxBackEnd(GFX_VENDOR_INTEL) && selector == 0) {
        return gfx->m_strVendor;
    }
    if (!gfx->m_strPortType.empty()) {
        return platform::FormatText(L"%ls: %ls [%ls] %ls", gfx->m_strVendor.c_str(), port.c_str(),
                                    gfx->m_strPortType.c_str(), gfx->m_strPortStatus.c_str());
    }
    return platform::FormatText(L"%ls: %ls %ls", gfx->m_strVendor.c_str(), port.c_str(),
                                gfx->m_strPortStatus.c_str());
}

void ScanGraphicsPort(MainWindow& window) {
    // Cleared first, so every outcome except a found port leaves it false.
    m_bGfxPortConnected = false;
    uint32_t selector = 0;
    const GfxInitResult result = FindGraphicsPort(selector);
    const std::wstring adapter = AdapterText(selector);
    // Both texts start red; a found port turns both black, and a missing port turns only the
    // adapter black.
    window.SetTextColour(IDC_GFX_ADAPTER, kRed);
    window.SetTextColour(IDC_GFX_STATUS, kRed);
    window.SetItemText(IDC_GFX_ADAPTER, adapter);
    switch (result) {
        case GFX_INIT_PORT_FOUND:
            window.SetItemText(IDC_GFX_STATUS, L"Connected");
            window.SetTextColour(IDC_GFX_ADAPTER, kBlack);
            window.SetTextColour(IDC_GFX_STATUS, kBlack);
            m_bGfxPortConnected = true;
            break;
        case GFX_INIT_NO_PORT:
            window.SetItemText(IDC_GFX_STATUS, L"GFX Port not found");
            window.SetTextColour(IDC_GFX_ADAPTER, kBlack);
            break;
        case GFX_INIT_FAILED:
            window.SetItemText(IDC_GFX_STATUS, L"Init failed");
            break;
        default:
            window.SetItemText(IDC_GFX_STATUS, L"Failed");
            window.SetItemText(IDC_GFX_ADAPTER, L"N/A");
            break;
    }
}

}  // namespace update
