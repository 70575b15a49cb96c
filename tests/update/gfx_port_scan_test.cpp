/*
 * Checks ScanGraphicsPort, which tries three fake graphics back ends in table order: NVIDIA, then
 * AMD, then Intel. It is driven by the configured vendor and device id. A scan sets
 * m_bHDMI_or_DP_Connected and m_bGfxPortConnected, writes the adapter and status texts and colours
 * through RecordingWindow, and appends its progress to run.log in the current folder. The fixture
 * resets the update state and moves the current folder to a temporary one for each test.
 * PortText's hex widths are checked separately.
 */
#include "update/gfx_port_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/platform/temp_folder.h"
#include "tests/update/fakes.h"
#include "tests/update/version_fixture.h"

namespace update::testing {
namespace {

using gfxtest::BackEndScript;
using gfxtest::BackEndTableScope;
using gfxtest::FakeBackEnd;

// Derives from ZeltAuxIsp only to read its protected m_pGfxLib, the transport the engine holds,
// which can differ from g_pGfxLib.
struct EngineView : ZeltAuxIsp {
    static GfxLib* Transport() { return m_pGfxLib; }
};

BackEndScript Script(const wchar_t* vendor, GfxResult init, GfxResult scan, uint32_t portFound = 0,
                     const wchar_t* portType = L"", const wchar_t* portStatus = L"") {
    // The init error text and scan log are fixed, so the expected run.log can be spelled out in
    // full.
    BackEndScript s;
    s.vendor = vendor;
    s.init = init;
    s.initErrorText = L"no library";
    s.scan = scan;
    s.scanLog = L"  scanned\r\n";
    s.portFound = portFound;
    s.portType = portType;
    s.portStatus = portStatus;
    return s;
}

class GfxPortScanTest : public ::testing::Test {
  protected:
    // The last colour set on a control, as "fg <id>=RRGGBB" records it.
    std::wstring Colour(int id) const {
        // Every event is scanned and the last match wins, so this gives the final colour of the
        // control, or empty if it was never coloured.
        const std::wstring head = L"fg " + std::to_wstring(id) + L"=";
        std::wstring last;
        for (const auto& e : window_.events) {
            if (e.starts_with(head)) {
                last = e.substr(head.size());
            }
        }
        return last;
    }

    // The state is reset first; folder_ must exist before inFolder_ moves the current folder into
    // it.
    UpdateStateScope state_;
    testing_support::TempFolder folder_;
    testing_support::CurrentFolderScope inFolder_{folder_.path()};
    testing_support::RecordingWindow window_;
};

// These are the texts RecordingWindow prints for the red and black colours the scan sets.
constexpr const wchar_t* kRed = L"0000FF";
constexpr const wchar_t* kBlack = L"000000";

TEST_F(GfxPortScanTest, ResultVendorAndSelectorGiveFlagsTextsAndColours) {
    struct Case {
        const char* name;
        int32_t vendor;
        uint16_t deviceId;
        std::array<BackEndScript, 3> scripts;  // NVIDIA, AMD, Intel
        bool hdmiOrDp, portConnected;
        std::wstring adapter, status, adapterColour, statusColour;
    };
    const auto nvFails = Script(L"NVidia", GFX_LIB_ERROR, GFX_OK);
    const auto amdFails = Script(L"AMD", GFX_LIB_ERROR, GFX_OK);
    const auto intelFails = Script(L"Intel", GFX_LIB_ERROR, GFX_OK);
    // m_bHDMI_or_DP_Connected is false only in the automatic case where no back end initialises.
    // In "Intel found, a port selector", port 0x105 prints as "0x0105", above 0xFF and so four
    // digits, followed by "[HDMI]" and the status "Active".
    const Case cases[] = {
        {"Intel configured, no port",
         GFX_VENDOR_INTEL,
         0x3E92,
         {nvFails, amdFails, Script(L"Intel", GFX_OK, GFX_NOT_FOUND)},
         true,
         false,
         L"Intel: 0x3E92 ",
         L"GFX Port not found",
         kBlack,
         kRed},
        {"auto, nothing initialises",
         GFX_VENDOR_AUTO,
         0,
         {nvFails, amdFails, intelFails},
         false,
         false,
         L": 0x00",
         L"Init failed",
         kRed,
         kRed},
        {"AMD configured, its Init fails",
         GFX_VENDOR_AMD,
         0x7F,
         {nvFails, amdFails, intelFails},
         true,
         false,
         L"AMD: 0x7F",
         L"Init failed",
         kRed,
         kRed},
        {"auto, NVIDIA finds the port",
         GFX_VENDOR_AUTO,
         0,
         {Script(L"NVidia", GFX_OK, GFX_OK, 0x80061082, L"DP"), amdFails, intelFails},
         true,
         true,
         L"NVidia: 0x80061082 [DP] ",
         L"Connected",
         kBlack,
         kBlack},
        {"Intel chosen with selector 0",
         GFX_VENDOR_AUTO,
         0,
         {nvFails, amdFails, Script(L"Intel", GFX_OK, GFX_OK, 0, L"DP", L"Active")},
         true,
         true,
         L"Intel",
         L"Connected",
         kBlack,
         kBlack},
        {"Intel found, a port selector",
         GFX_VENDOR_INTEL,
         0,
         {nvFails, amdFails, Script(L"Intel", GFX_OK, GFX_OK, 0x105, L"HDMI", L"Active")},
         true,
         true,
         L"Intel: 0x0105 [HDMI] Active",
         L"Connected",
         kBlack,
         kBlack},
        {"no port type: the status alone",
         GFX_VENDOR_AMD,
         0x1234,
         {nvFails, Script(L"AMD", GFX_OK, GFX_OK, 0, L"", L"up"), intelFails},
         true,
         true,
         L"AMD: 0x1234 up",
         L"Connected",
         kBlack,
         kBlack},
        {"a selector that tries nothing",
         4,
         0,
         {nvFails, amdFails, intelFails},
         true,
         false,
         L"N/A",
         L"Failed",
         kRed,
         kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes are built for each case; the table scope installs them in NVIDIA, AMD, Intel
        // order for this iteration only.
        FakeBackEnd nv(c.scripts[0]), amd(c.scripts[1]), intel(c.scripts[2]);
        BackEndTableScope table({&nv, &amd, &intel});
        g_config.GfxVendor = c.vendor;
        g_config.m_wDeviceId = c.deviceId;
        // The record is cleared so events[0] is this scan's first call.
        window_.events.clear();
        ScanGraphicsPort(window_);
        EXPECT_EQ(m_bHDMI_or_DP_Connected, c.hdmiOrDp);
        EXPECT_EQ(m_bGfxPortConnected, c.portConnected);
        EXPECT_EQ(window_.ItemText(IDC_GFX_ADAPTER), c.adapter);
        EXPECT_EQ(window_.ItemText(IDC_GFX_STATUS), c.status);
        EXPECT_EQ(Colour(IDC_GFX_ADAPTER), c.adapterColour);
        EXPECT_EQ(Colour(IDC_GFX_STATUS), c.statusColour);
        // Both start red, before any text is set.
        ASSERT_GE(window_.events.size(), 3u);
        // The first two calls of a scan colour controls 1001 and 1003 red.
        EXPECT_EQ(window_.events[0], L"fg 1001=0000FF");
        EXPECT_EQ(window_.events[1], L"fg 1003=0000FF");
        ZeltAuxIsp fresh;
    }
}

TEST_F(GfxPortScanTest, PortTextWidths) {
    // Up to 0xFF the value prints with two digits, up to 0xFFFF with four, and above that with
    // eight.
    EXPECT_EQ(PortText(0), L"0x00");
    EXPECT_EQ(PortText(0x7F), L"0x7F");
    EXPECT_EQ(PortText(0xFF), L"0xFF");
    EXPECT_EQ(PortText(0x100), L"0x0100");
    EXPECT_EQ(PortText(0xFFFF), L"0xFFFF");
    EXPECT_EQ(PortText(0x10000), L"0x00010000");
    EXPECT_EQ(PortText(0xDEADBEEF), L"0xDEADBEEF");
}

TEST_F(GfxPortScanTest, TheSecondScanDecidesAndEveryScanIsLogged) {
    FakeBackEnd nv(Script(L"NVidia", GFX_OK, GFX_OK, 0x42, L"DP"));
    FakeBackEnd intel(Script(L"Intel", GFX_OK, GFX_NOT_FOUND));
    // The AMD slot is empty, and the log records it as "Library not found!".
    BackEndTableScope table({&nv, nullptr, &intel});
    g_config.Ddc2biAddr[0] = 0x60;
    ScanGraphicsPort(window_);
    EXPECT_TRUE(m_bGfxPortConnected);
    // NVIDIA finds the port on the first scan, so the engine's transport becomes nv and no other
    // back end is tried, as the first log block shows.
    EXPECT_EQ(EngineView::Transport(), &nv);

    // Once nv stops finding the port, the scan moves on past the missing AMD to Intel. Intel
    // initialises but finds no port, yet it ends as both g_pGfxLib and the engine's transport.
    nv.script.scan = GFX_NOT_FOUND;
    ScanGraphicsPort(window_);
    EXPECT_FALSE(m_bGfxPortConnected);
    EXPECT_FALSE(m_bHDMI_or_DP_Connected);
    EXPECT_EQ(window_.ItemText(IDC_GFX_STATUS), L"GFX Port not found");
    EXPECT_EQ(g_pGfxLib, &intel);
    EXPECT_EQ(EngineView::Transport(), &intel);

    // No back end at all: the engine keeps the transport it had.
    nv.script.init = intel.script.init = GFX_LIB_ERROR;
    ScanGraphicsPort(window_);
    EXPECT_EQ(g_pGfxLib, nullptr);
    EXPECT_EQ(EngineView::Transport(), &intel);

    // Each scan's log ends with a line of 37 dots.
    const std::string dots = std::string(37, '.') + "\r\n";
    const std::string head =
        "Graphics adapter initialization:\r\nAuto scan graphics adapter (DDC2bi addr: 0x60)...\r\n";
    // The first block shows only NVidia, since its scan succeeded. The second shows NVidia, then
    // AMD missing, then Intel. The third shows each back end's init error text.
    EXPECT_EQ(folder_.Read("run.log"),
              head + "  NVidia: Init done\r\n  scanned\r\n" + dots +                       //
                  head + "  NVidia: Init done\r\n  scanned\r\n" +                          //
                  "  AMD: Library not found!\r\n  Intel: Init done\r\n  scanned\r\n" +     //
                  dots + head + "  NVidia: no library\r\n  AMD: Library not found!\r\n" +  //
                  "  Intel: no library\r\n" + dots);
    ZeltAuxIsp fresh;
}

}  // namespace
}  // namespace update::testing
