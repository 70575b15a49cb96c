/*
 * Tests how InitGfxAdapter picks among the three back ends in the installed table (slots in
 * NVIDIA, AMD, Intel order). Each case builds FakeBackEnds from BackEndScripts and installs them
 * with BackEndTableScope for that case only. It then makes one call and checks four things: the
 * result, where g_pGfxLib points afterwards, each back end's Init and scan counts, and the log
 * text. Further tests cover the port and address handed to the scan, empty table slots, the
 * fallback to the production table, the cut of an over-long log piece, and GfxVendorName.
 */
#include "gfx/gfx_adapter.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>

#include "tests/gfx/scripted_back_end.h"

namespace gfxtest {
namespace {

// A back end is never destroyed through the interface; its own type destroys it.
static_assert(!std::is_destructible_v<GfxLib>);
// Each case keeps its fakes on the stack, so the fake's own type must be destructible even though
// the interface is not.
static_assert(std::is_destructible_v<FakeBackEnd>);

// A script whose Init returns GFX_LIB_ERROR; the adapter then logs one line, "  <vendor>: <text>",
// and never scans that back end.
BackEndScript Fails(const wchar_t* vendor, const wchar_t* text) {
    BackEndScript s;
    s.vendor = vendor;
    s.init = GFX_LIB_ERROR;
    s.initErrorText = text;
    return s;
}

// A script that leaves Init at its default and sets the scan's result and log. As the expected
// logs show, a non-empty adapter appears in brackets after the vendor, and the driver version
// appears only inside those brackets: a version with an empty adapter, as in the "adapter without
// name" case, prints nothing.
BackEndScript Scans(const wchar_t* vendor, GfxResult scan, const wchar_t* scanLog,
                    const wchar_t* adapter = L"", const wchar_t* driverVer = L"") {
    BackEndScript s;
    s.vendor = vendor;
    s.scan = scan;
    s.scanLog = scanLog;
    s.adapter = adapter;
    s.driverVer = driverVer;
    return s;
}

const BackEndScript kNvFails = Fails(L"NVidia", L"Library not found!");
const BackEndScript kAmdFails = Fails(L"AMD", L"Loading DLL... failed!");
const BackEndScript kIntelFails = Fails(L"Intel", L"Gfx init failed!");
const BackEndScript kNvNoPort =
    Scans(L"NVidia", GFX_NOT_FOUND, L"  no display\r\n", L"GeForce RTX", L"53112");
const BackEndScript kAmdNoPort = Scans(L"AMD", GFX_NOT_FOUND, L"  no DP\r\n");
const BackEndScript kAmdFinds = Scans(L"AMD", GFX_OK, L"  DP found\r\n");
const BackEndScript kIntelNoPort = Scans(L"Intel", GFX_NOT_FOUND, L"  none\r\n", L"UHD 770");

// The heading starts every log, even when no back end is tried. The auto line follows only for
// GFX_VENDOR_AUTO and carries the caller's DDC address in hex.
constexpr const wchar_t* kHeading = L"Graphics adapter initialization:\r\n";
constexpr const wchar_t* kAuto = L"Auto scan graphics adapter (DDC2bi addr: 0x6E)...\r\n";

struct Case {
    const char* name;
    GfxVendor vendor;
    std::array<BackEndScript, 3> scripts;  // NVIDIA, AMD, Intel
    GfxInitResult result;
    // An index into the all[] array built in the loop, so 0 means nv and 2 means intel.
    int current;               // index of the current back end, -1 for none
    std::array<int, 3> inits;  // Init calls of each back end
    std::wstring log;          // after the heading line
};

// The cases show the auto rule. Back ends are tried in table order until one finds the port. The
// result is NO_PORT when the last one tried opened but found nothing, and FAILED when it failed
// Init. The current back end is the last one tried if it opened, otherwise the first one that
// opened, otherwise null. Example: NvNoPort, AmdNoPort, IntelFails gives FAILED with nv current. A
// single vendor tries only its own slot, and a selector outside the range tries nothing
// (GFX_INIT_NONE).
TEST(InitGfxAdapterTest, ChoosesTheBackEndAndReportsEachOneTried) {
    const Case cases[] = {
        {"auto: NVIDIA and AMD fail, Intel finds no port",
         GFX_VENDOR_AUTO,
         {kNvFails, kAmdFails, kIntelNoPort},
         GFX_INIT_NO_PORT,
         2,
         {1, 1, 1},
         std::wstring(kAuto) + L"  NVidia: Library not found!\r\n" +
             L"  AMD: Loading DLL... failed!\r\n" + L"  Intel [UHD 770]: Init done\r\n  none\r\n"},
        {"auto: NVIDIA finds no port, AMD and Intel fail",
         GFX_VENDOR_AUTO,
         {kNvNoPort, kAmdFails, kIntelFails},
         GFX_INIT_FAILED,
         0,
         {1, 1, 1},
         std::wstring(kAuto) +
             L"  NVidia [GeForce RTX  Driver ver: 53112]: Init done\r\n  no display\r\n" +
             L"  AMD: Loading DLL... failed!\r\n  Intel: Gfx init failed!\r\n"},
        // Two back ends opened before the last one fails: the first of them is current, not
        // the last one opened.
        {"auto: NVIDIA and AMD find no port, Intel fails",
         GFX_VENDOR_AUTO,
         {kNvNoPort, kAmdNoPort, kIntelFails},
         GFX_INIT_FAILED,
         0,
         {1, 1, 1},
         std::wstring(kAuto) +
             L"  NVidia [GeForce RTX  Driver ver: 53112]: Init done\r\n  no display\r\n" +
             L"  AMD: Init done\r\n  no DP\r\n  Intel: Gfx init failed!\r\n"},
        {"auto: NVIDIA fails, AMD finds no port, Intel fails",
         GFX_VENDOR_AUTO,
         {kNvFails, kAmdNoPort, kIntelFails},
         GFX_INIT_FAILED,
         1,
         {1, 1, 1},
         std::wstring(kAuto) + L"  NVidia: Library not found!\r\n" +
             L"  AMD: Init done\r\n  no DP\r\n  Intel: Gfx init failed!\r\n"},
        // The first opened back end stands in only when the last one tried failed its Init:
        // when it opened and found no port, it stays current.
        {"auto: all three open, none finds the port",
         GFX_VENDOR_AUTO,
         {kNvNoPort, kAmdNoPort, kIntelNoPort},
         GFX_INIT_NO_PORT,
         2,
         {1, 1, 1},
         std::wstring(kAuto) +
             L"  NVidia [GeForce RTX  Driver ver: 53112]: Init done\r\n  no display\r\n" +
             L"  AMD: Init done\r\n  no DP\r\n  Intel [UHD 770]: Init done\r\n  none\r\n"},
        {"auto: NVIDIA finds no port, AMD fails, Intel finds no port",
         GFX_VENDOR_AUTO,
         {kNvNoPort, kAmdFails, kIntelNoPort},
         GFX_INIT_NO_PORT,
         2,
         {1, 1, 1},
         std::wstring(kAuto) +
             L"  NVidia [GeForce RTX  Driver ver: 53112]: Init done\r\n  no display\r\n" +
             L"  AMD: Loading DLL... failed!\r\n  Intel [UHD 770]: Init done\r\n  none\r\n"},
        {"auto: all three fail",
         GFX_VENDOR_AUTO,
         {kNvFails, kAmdFails, kIntelFails},
         GFX_INIT_FAILED,
         -1,
         {1, 1, 1},
         std::wstring(kAuto) + L"  NVidia: Library not found!\r\n" +
             L"  AMD: Loading DLL... failed!\r\n  Intel: Gfx init failed!\r\n"},
        {"AMD asked for, its Init fails",
         GFX_VENDOR_AMD,
         {kNvNoPort, kAmdFails, kIntelNoPort},
         GFX_INIT_FAILED,
         -1,
         {0, 1, 0},
         L"  AMD: Loading DLL... failed!\r\n"},
        {"auto: AMD finds the port, without adapter name",
         GFX_VENDOR_AUTO,
         {kNvNoPort, kAmdFinds, kIntelNoPort},
         GFX_INIT_PORT_FOUND,
         1,
         {1, 1, 0},
         std::wstring(kAuto) +
             L"  NVidia [GeForce RTX  Driver ver: 53112]: Init done\r\n  no display\r\n" +
             L"  AMD: Init done\r\n  DP found\r\n"},
        {"NVIDIA asked for, with a driver version",
         GFX_VENDOR_NVIDIA,
         {Scans(L"NVidia", GFX_OK, L"  DP-1\r\n", L"GeForce", L"55100"), kAmdFinds, kIntelNoPort},
         GFX_INIT_PORT_FOUND,
         0,
         {1, 0, 0},
         L"  NVidia [GeForce  Driver ver: 55100]: Init done\r\n  DP-1\r\n"},
        {"NVIDIA asked for, an adapter without name",
         GFX_VENDOR_NVIDIA,
         {Scans(L"NVidia", GFX_NOT_FOUND, L"", L"", L"55100"), kAmdFinds, kIntelNoPort},
         GFX_INIT_NO_PORT,
         0,
         {1, 0, 0},
         L"  NVidia: Init done\r\n"},
        {"Intel asked for, no port",
         GFX_VENDOR_INTEL,
         {kNvNoPort, kAmdFinds, kIntelNoPort},
         GFX_INIT_NO_PORT,
         2,
         {0, 0, 1},
         L"  Intel [UHD 770]: Init done\r\n  none\r\n"},
        {"a selector above 3 tries nothing",
         static_cast<GfxVendor>(4),
         {kNvNoPort, kAmdFinds, kIntelNoPort},
         GFX_INIT_NONE,
         -1,
         {0, 0, 0},
         L""},
        {"a negative selector tries nothing",
         static_cast<GfxVendor>(-1),
         {kNvNoPort, kAmdFinds, kIntelNoPort},
         GFX_INIT_NONE,
         -1,
         {0, 0, 0},
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackEnd nv(c.scripts[0]), amd(c.scripts[1]), intel(c.scripts[2]);
        FakeBackEnd* all[] = {&nv, &amd, &intel};
        BackEndTableScope table({&nv, &amd, &intel});
        // Pointing it at a fake beforehand proves the call overwrites it, including with nullptr
        // when nothing opened.
        g_pGfxLib = &intel;  // a call sets it anew
        uint32_t port = 0;
        // The call replaces the caller's log rather than appending to it, since the expected text
        // starts with the heading.
        std::wstring log = L"old";
        EXPECT_EQ(InitGfxAdapter(c.vendor, &port, 0x6E, &log), c.result);
        EXPECT_EQ(g_pGfxLib, c.current < 0 ? nullptr : all[c.current]);
        EXPECT_EQ(log, kHeading + c.log);
        for (int i = 0; i < 3; ++i) {
            // Each Init count is 0 or 1, so no back end is retried within one call.
            EXPECT_EQ(all[i]->inits, c.inits[i]) << "back end " << i;
            // Only a back end that initialised scans; nothing is closed here.
            EXPECT_EQ(all[i]->scans, all[i]->script.init == GFX_OK ? c.inits[i] : 0);
        }
    }
}

// Intel is left out of the loop because AMD finds the port, so Intel is never tried.
TEST(InitGfxAdapterTest, ThePortAndAddressGoToTheScanAndTheChosenPortComesBack) {
    BackEndScript finds = kAmdFinds;
    finds.portFound = 0x1234;
    FakeBackEnd nv(kNvNoPort), amd(finds), intel(kIntelNoPort);
    BackEndTableScope table({&nv, &amd, &intel});
    // The caller's port value goes into the scan unchanged as scanPortIn, and the chosen back
    // end's portFound is written back over it.
    uint32_t port = 0x42;
    std::wstring log;
    EXPECT_EQ(InitGfxAdapter(GFX_VENDOR_AUTO, &port, 0x60, &log), GFX_INIT_PORT_FOUND);
    EXPECT_EQ(port, 0x1234u);
    for (const FakeBackEnd* b : {&nv, &amd}) {
        EXPECT_EQ(b->scanMode, GFX_PROBE_DDC2BI);
        EXPECT_EQ(b->scanPortIn, 0x42u);
        EXPECT_EQ(b->scanDdcAddr, 0x60);
    }
    EXPECT_NE(log.find(L"(DDC2bi addr: 0x60)"), std::wstring::npos);
}

// An empty slot is logged under its vendor's name as "Library not found!", and the next slot is
// tried.
TEST(InitGfxAdapterTest, ABackEndNotBuiltInIsTriedAsOneWithoutItsLibrary) {
    FakeBackEnd intel(kIntelNoPort);
    BackEndTableScope table({nullptr, nullptr, &intel});
    uint32_t port = 0;
    std::wstring log;
    EXPECT_EQ(InitGfxAdapter(GFX_VENDOR_AUTO, &port, 0x6E, &log), GFX_INIT_NO_PORT);
    EXPECT_EQ(g_pGfxLib, &intel);
    EXPECT_EQ(log, std::wstring(kHeading) + kAuto + L"  NVidia: Library not found!\r\n" +
                       L"  AMD: Library not found!\r\n" +
                       L"  Intel [UHD 770]: Init done\r\n  none\r\n");

    // Asking for NVIDIA alone, with its slot empty, gives FAILED and clears g_pGfxLib, even though
    // the previous call had left it on intel.
    EXPECT_EQ(InitGfxAdapter(GFX_VENDOR_NVIDIA, &port, 0x6E, &log), GFX_INIT_FAILED);
    EXPECT_EQ(g_pGfxLib, nullptr);
}

// With no table installed, GfxBackEnd falls back to the production table, indexed by vendor - 1,
// and gives null for auto and for 4.
TEST(InitGfxAdapterTest, TheProductionTableIsUsedWhenNoneIsInstalled) {
    SetGfxBackEnds(nullptr);
    for (int32_t vendor = GFX_VENDOR_NVIDIA; vendor <= GFX_VENDOR_INTEL; ++vendor) {
        EXPECT_EQ(GfxBackEnd(vendor), ProductionGfxBackEnds()[vendor - 1]);
    }
    EXPECT_EQ(GfxBackEnd(GFX_VENDOR_AUTO), nullptr);
    EXPECT_EQ(GfxBackEnd(4), nullptr);
}

// Only NVIDIA is asked for, so the empty AMD and Intel slots are never reached and the log holds
// the heading and one cut line.
TEST(InitGfxAdapterTest, EachPieceIsCutToItsBuffer) {
    BackEndScript s = Fails(L"NVidia", L"");
    // The 300-character text is longer than the piece's buffer, so the cut takes effect: 2 for ":
    // " plus 253 letters makes 255.
    s.initErrorText = std::wstring(300, L'e');
    FakeBackEnd nv(s);
    BackEndTableScope table({&nv, nullptr, nullptr});
    uint32_t port = 0;
    std::wstring log;
    InitGfxAdapter(GFX_VENDOR_NVIDIA, &port, 0x6E, &log);
    // ": " and the text within 255 characters; its line end is cut off with the rest.
    EXPECT_EQ(log, std::wstring(kHeading) + L"  NVidia: " + std::wstring(253, L'e'));
}

// An unknown number or auto yields an empty name rather than null, since the string comparison
// needs a real string.
TEST(GfxVendorNameTest, NamesByNumber) {
    EXPECT_STREQ(GfxVendorName(GFX_VENDOR_NVIDIA), L"NVidia");
    EXPECT_STREQ(GfxVendorName(GFX_VENDOR_AMD), L"AMD");
    EXPECT_STREQ(GfxVendorName(GFX_VENDOR_INTEL), L"Intel");
    EXPECT_STREQ(GfxVendorName(GFX_VENDOR_AUTO), L"");
    EXPECT_STREQ(GfxVendorName(7), L"");
}

}  // namespace
}  // namespace gfxtest
