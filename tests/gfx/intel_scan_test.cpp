// The Intel back end's opening, closing and port scan over the simulated Intel driver.
#include <functional>

#include "gfx/gfx_adapter.h"
#include "tests/gfx/intel_fixture.h"

namespace inteltest {
namespace {

class IntelScanTest : public IntelTest {
  protected:
    // Opens and scans; the scan's result.
    GfxResult Scan(uint32_t configured = 0) {
        EXPECT_EQ(g_GfxLibIntel.Init(), GFX_OK);
        port = configured;
        return g_GfxLibIntel.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log);
    }
    // The display the transfers now reach, by a write the driver sees.
    uint32_t Addressed() {
        driver.ClearCalls();
        const uint8_t b[1] = {0};
        EXPECT_EQ(g_GfxLibIntel.NativeAuxWrite(0x100, b, 1), GFX_OK);
        const std::vector<Call> calls = Requests();
        return calls.empty() ? 0 : calls.back().display;
    }

    uint32_t port = 0;
    std::wstring log = L"old";
};

TEST_F(IntelScanTest, OneAdapterWithDisplaysOfEveryKind) {
    topology.AddDock(0, 0x100, dock);
    topology.AddDisplay(
        0, {.id = 0x101, .connector = sim::Connector::Hdmi, .behind = sim::Behind::BadAck});
    topology.AddDisplay(0, {.id = 0x102, .connector = sim::Connector::Crt});
    topology.AddDisplay(0, {.id = 0x103, .attached = false});
    topology.AddDisplay(0, {.id = 0x104, .vendorType = 6});

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... OK\r\n"
              L"     Device GUID: 0x101 [HDMI]... Query error by DDC Addr 0x6E\r\n"
              L"     Device GUID: 0x102 [CRT]... N/A\r\n"
              L"     Device GUID: 0x103 [DP]... not attached!\r\n"
              L"     Device GUID: 0x104 [Unknown]... N/A\r\n");
    EXPECT_EQ(port, 0x100u);
    EXPECT_EQ(g_GfxLibIntel.m_strPortType, L"DP");
    EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"Intel(R) Graphics One");
    EXPECT_EQ(g_GfxLibIntel.m_strPortStatus, L"");
    EXPECT_EQ(g_GfxLibIntel.m_strDriverVer, L"");
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"Checksum error!");  // the HDMI display's probe
    // Both probed displays heard the probe; the selection is the dock's display.
    EXPECT_EQ(Addressed(), 0x100u);
    EXPECT_EQ(dock->Violations(), 0);
    // Probes: 40 ms after each request; the HDMI display's probe read once (8 bytes, bad).
    EXPECT_EQ(gfxtest::SleepsMs(clock.clock()), (std::vector<uint64_t>{40, 40}));
}

TEST_F(IntelScanTest, AConfiguredDisplayThatDoesNotAnswerIsInvalid) {
    topology.AddDock(0, 0x100, dock);
    topology.AddDisplay(0, {.id = 0x101, .connector = sim::Connector::Hdmi});
    g_GfxLibIntel.m_strPortType = L"earlier";
    g_GfxLibIntel.m_strPortStatus = L"earlier";

    EXPECT_EQ(Scan(0x101), GFX_BAD_REPLY);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... OK\r\n"
              L"     Device GUID: 0x101 [HDMI]... Query error by DDC Addr 0x6E\r\n"
              L"     ==> User setting (0x0101) is invalid!\r\n");
    EXPECT_EQ(port, 0x101u);
    EXPECT_EQ(g_GfxLibIntel.m_strPortType, L"earlier");
    EXPECT_EQ(g_GfxLibIntel.m_strPortStatus, L"earlier");
    EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"Intel(R) Graphics One");
    // The silent display's probe read 20 times without a 30 ms wait (every read failed) and
    // keeps the last read's failure.
    EXPECT_EQ(clock->Sleeps().size(), 2u);
    EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), 0x47);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(),
              L"DDC-AUX-Read: Reading len bytes failed! (AUX timeout)");

    // No port selected: the engine's transfers reach no display (mend).
    driver.ClearCalls();
    const uint8_t b[1] = {0};
    EXPECT_EQ(g_GfxLibIntel.NativeAuxWrite(0x100, b, 1), GFX_NOT_READY);
    EXPECT_TRUE(Requests().empty());

    // A configured ID that no display has.
    EXPECT_EQ(Scan(0x555), GFX_NOT_FOUND);
    EXPECT_EQ(log.substr(log.rfind(L"     ==>")),
              L"     ==> User setting (0x0555) is invalid!\r\n");
    EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"");
}

TEST_F(IntelScanTest, TheFirstAnsweringDisplayAndItsOwnAdapterAreSelected) {
    auto second = std::make_shared<sim::HubDock>();
    topology.AddDisplay(0, {.id = 0x100, .connector = sim::Connector::Hdmi});
    topology.AddDock(0, 0x101, dock);
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"Intel(R) Graphics Two");
    topology.AddDock(1, 0x200, second);
    topology.AddDisplay(1, {.id = 0x201, .connector = sim::Connector::Hdmi});

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [HDMI]... Query error by DDC Addr 0x6E\r\n"
              L"     Device GUID: 0x101 [DP]... OK\r\n"
              L"     Device GUID: 0x200 [DP]... OK\r\n"
              L"     Device GUID: 0x201 [HDMI]... Query error by DDC Addr 0x6E\r\n");
    EXPECT_EQ(port, 0x101u);
    EXPECT_EQ(Addressed(), 0x101u);
    // The selected display's adapter, not the one listed last (mend).
    EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"Intel(R) Graphics One");

    // Configured: the second dock's display wherever it stands.
    EXPECT_EQ(Scan(0x200), GFX_OK);
    EXPECT_EQ(Addressed(), 0x200u);
    EXPECT_EQ(g_GfxLibIntel.m_strAdapter, L"Intel(R) Graphics Two");
    EXPECT_EQ(second->Violations() + dock->Violations(), 0);
}

TEST_F(IntelScanTest, LsPconWalkWhenNoDisplayAnswers) {
    topology.AddDisplay(0, {.id = 0x100, .attached = false});
    sim::Display& lsPcon = topology.AddDock(0, 14, dock);
    lsPcon.extra[sim::kLsPconExtra] = 1;
    g_GfxLibIntel.m_strPortStatus = L"earlier";

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... not attached!\r\n"
              L"     Device ID: 0x0C: Gfx Error! (invalid monitor ID)\r\n"
              L"     Device ID: 0x0D: Gfx Error! (invalid monitor ID)\r\n"
              L"     Device ID: 0x0E: OK\r\n");
    EXPECT_EQ(port, 14u);
    EXPECT_EQ(g_GfxLibIntel.m_strPortType, L"LS-PCON");
    EXPECT_EQ(g_GfxLibIntel.m_strPortStatus, L"");
    EXPECT_EQ(Addressed(), 14u);
    EXPECT_TRUE(Requests().back().lsPcon);

    // Configured 14: the display walk finds no display 14, the LS-PCON walk tries 14 alone.
    EXPECT_EQ(Scan(14), GFX_OK);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... not attached!\r\n"
              L"     Device ID: 0x0E: OK\r\n");
    EXPECT_EQ(port, 14u);

    // Configured 13: nothing answers there.
    EXPECT_EQ(Scan(13), GFX_LIB_ERROR);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... not attached!\r\n"
              L"     Device ID: 0x0D: Gfx Error! (invalid monitor ID)\r\n"
              L"     ==> User setting (0x000D) is invalid!\r\n");
}

// Mend: an LS-PCON port keeps the name of the adapter it was found through (the one whose
// display the driver listed last, else the OS's last adapter), so the choice's report still
// names it; only a scan that selected nothing leaves the name empty.
TEST_F(IntelScanTest, AnLsPconPortKeepsItsAdaptersName) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t configured;
        GfxResult result;
        const wchar_t* adapter;
    };
    const auto lsPcon = [&](size_t adapter) {
        topology.AddDock(adapter, 14, dock).extra[sim::kLsPconExtra] = 1;
    };
    const auto second = [&] { topology.AddAdapter(L"\\\\.\\DISPLAY2", L"Other Graphics"); };
    const Case cases[] = {
        {"one adapter, nothing listed", [&] { lsPcon(0); }, 0, GFX_OK, L"Intel(R) Graphics One"},
        {"one adapter, a display listed",
         [&] {
             topology.AddDisplay(0, {.id = 0x100, .attached = false});
             lsPcon(0);
         },
         0, GFX_OK, L"Intel(R) Graphics One"},
        {"configured 14", [&] { lsPcon(0); }, 14, GFX_OK, L"Intel(R) Graphics One"},
        {"a second adapter listing nothing",
         [&] {
             topology.AddDisplay(0, {.id = 0x100, .attached = false});
             lsPcon(0);
             second();
         },
         0, GFX_OK, L"Intel(R) Graphics One"},
        {"two adapters listing nothing",
         [&] {
             second();
             lsPcon(1);
         },
         0, GFX_OK, L"Other Graphics"},
        {"no port answers", [&] { topology.AddDisplay(0, {.id = 0x100, .attached = false}); }, 0,
         GFX_LIB_ERROR, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        topology.Adapters().resize(1);
        topology.Adapters()[0].displays.clear();
        c.arrange();
        g_GfxLibIntel.m_strAdapter = L"earlier";
        EXPECT_EQ(Scan(c.configured), c.result);
        EXPECT_EQ(g_GfxLibIntel.m_strAdapter, c.adapter);
        g_GfxLibIntel.Close();

        // The choice's report names it.
        uint32_t chosen = c.configured;
        std::wstring report;
        EXPECT_EQ(InitGfxAdapter(GFX_VENDOR_INTEL, &chosen, 0x6E, &report),
                  c.result == GFX_OK ? GFX_INIT_PORT_FOUND : GFX_INIT_NO_PORT);
        const std::wstring named = *c.adapter ? L" [" + std::wstring(c.adapter) + L"]" : L"";
        EXPECT_NE(report.find(L"  Intel" + named + L": Init done\r\n"), std::wstring::npos)
            << report;
        g_GfxLibIntel.Close();
        g_pGfxLib = nullptr;
    }
}

TEST_F(IntelScanTest, LsPconNotSupportedByTheDriver) {
    topology.Adapters()[0].extra[sim::kNoLsPconExtra] = 1;
    EXPECT_EQ(Scan(), GFX_LIB_ERROR);
    EXPECT_EQ(log,
              L"     Device ID: 0x0C: Not Supported!\r\n"
              L"     ==> No available port!\r\n");
    EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), 5);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"DDC-AUX-Write (LS-PCON): failed! (unsupported GUID)");
    EXPECT_EQ(port, 0u);
}

TEST_F(IntelScanTest, AWriteThatFailsIsAGfxError) {
    topology.AddDisplay(0, {.id = 0x100, .behind = sim::Behind::FailWrites, .failCode = 0x48});
    topology.AddDock(0, 0x101, dock);
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Device GUID: 0x100 [DP]... Gfx error! (AUX incomplete write)\r\n"
              L"     Device GUID: 0x101 [DP]... OK\r\n");
    EXPECT_EQ(port, 0x101u);
}

TEST_F(IntelScanTest, InitFailsWhenTheDriverMakesNoInstance) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Without the driver registered at all: the contract test.
    const Case cases[] = {
        {"creation fails", [&] { driver.FailCreate(platform::kComFail); }},
        {"a null object", [&] { driver.FailCreate(platform::kComOk, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx::intel::ResetIntelBackEnd();
        g_GfxLibIntel.ClearError();
        c.arrange();
        EXPECT_EQ(g_GfxLibIntel.Init(), GFX_LIB_ERROR);
        EXPECT_EQ(g_GfxLibIntel.m_strVendor, L"Intel");
        EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), -1);
        EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"Gfx init failed!");
        EXPECT_EQ(driver.LiveInstances(), 0);
        driver.Install();
        platform::ComUninitialize();  // the failed Init's initialisation stays with the thread
    }
    EXPECT_EQ(platform::ComInitCount(), 0);
}

TEST_F(IntelScanTest, InitAgainReleasesTheHeldInstanceAndCloseEndsCom) {
    EXPECT_EQ(g_GfxLibIntel.Init(), GFX_OK);
    EXPECT_EQ(g_GfxLibIntel.Init(), GFX_OK);  // the version pass scans twice (mend)
    EXPECT_EQ(driver.Created(), 2);
    EXPECT_EQ(driver.LiveInstances(), 1);
    EXPECT_EQ(platform::ComInitCount(), 1);
    g_GfxLibIntel.Close();
    EXPECT_EQ(driver.LiveInstances(), 0);
    EXPECT_EQ(platform::ComInitCount(), 0);
    g_GfxLibIntel.Close();  // nothing held: nothing to do
    EXPECT_EQ(platform::ComInitCount(), 0);
    EXPECT_EQ(driver.WrongThreadCalls(), 0);
}

}  // namespace
}  // namespace inteltest
