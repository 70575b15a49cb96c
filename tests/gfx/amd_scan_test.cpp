// The AMD back end's port scan over the simulated AMD display library: the scan logs byte for
// byte, the display selected and the error kept.
#include <algorithm>

#include "tests/gfx/amd_fixture.h"

namespace amdtest {
namespace {

// The line the scan logs when no adapter is usable; its %d is the adapter count, which NoneActive
// fills in.
constexpr const wchar_t* kNoneActive =
    L"     AMD Adapter num = %d  (All not active! Gfx driver may not be ready!)";

// Replaces the first "%d" with the count, so NoneActive(2) reads "     AMD Adapter num = 2  (All
// not active! ...)". The format always holds "%d", so find never misses.
std::wstring NoneActive(int count) {
    std::wstring line = kNoneActive;
    line.replace(line.find(L"%d"), 2, std::to_wstring(count));
    return line;
}

// Each test builds the topology first and then calls Scan, which binds the library over whatever
// the test built.
class AmdScanTest : public AmdTest {
  protected:
    // Open binds the library and forgets the calls and waits it made, so every call, spin and
    // sleep recorded afterwards belongs to the scan alone.
    GfxResult Scan() {
        Open();
        return g_GfxLibAmd.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log);
    }
    // The adapter indexes the calls of one kind were made for.
    std::vector<int> AdaptersOf(Entry entry) const {
        // In the order the library recorded the calls, so an expected {7, 5} also checks the
        // walk's order.
        std::vector<int> out;
        for (const Call& c : library.Calls(entry)) {
            out.push_back(c.adapter);
        }
        return out;
    }
    // Counts the scan's busy-waits of the given number of microseconds, through the shared helper.
    size_t SpinsOf(uint64_t us) { return gfxtest::SpinsOf(clock.clock(), us); }

    // Sentinels: a failed scan must leave the port at 0x1234, and "old" shows that a scan's log
    // replaces the text it is given rather than adding to it.
    uint32_t port = 0x1234;
    std::wstring log = L"old";
};

// An empty topology: zero adapters are reported, so no adapter information is asked for and the
// none-active line carries 0.
TEST_F(AmdScanTest, WithoutAnyAdapter) {
    EXPECT_EQ(Scan(), GFX_LIB_ERROR);
    EXPECT_EQ(log, NoneActive(0) + L"\r\n" + L"     ==> No available port!\r\n");
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -2);
    // Kept without the log line's end, as every error text (mend).
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), NoneActive(0));
    EXPECT_EQ(port, 0x1234u);
    EXPECT_TRUE(library.Calls(Entry::AdapterInfo).empty());
}

// Both adapters are inactive, the first by its topology entry and the second by an injected
// failure of its activity query. Each is asked, but neither is logged nor has its displays listed.
TEST_F(AmdScanTest, InactiveAdaptersAreNeitherLoggedNorQueried) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One").extra[sim::kAdlActiveExtra] = 0;
    topology.AddDock(0, 0, dock);
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"AMD Two");
    topology.AddDock(1, 0, dock);
    // skip = 1 lets the first AdapterActive call through and fails the next one.
    library.Inject({.entry = Entry::AdapterActive, .result = -1, .skip = 1});  // the second

    EXPECT_EQ(Scan(), GFX_LIB_ERROR);
    EXPECT_EQ(log, NoneActive(2) + L"\r\n" + L"     ==> No available port!\r\n");
    EXPECT_EQ(AdaptersOf(Entry::AdapterActive), (std::vector<int>{0, 1}));
    EXPECT_TRUE(library.Calls(Entry::DisplayInfo).empty());
}

// Adapter 0 has only an HDMI display, adapter 1's display query fails with -9, and adapter 2 has
// the dock. The walk logs the failure with its code and goes on to the next adapter.
TEST_F(AmdScanTest, AFailingDisplayQueryBetweenActiveAdapters) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"AMD Two").extra[sim::kAdlDisplayInfoFailsExtra] = -9;
    topology.AddDock(1, 0, dock);
    topology.AddAdapter(L"\\\\.\\DISPLAY3", L"AMD Three");
    topology.AddDock(2, 0, dock);

    // The first adapter's records are released once, whatever the failing query left (under
    // ASan: no double free).
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Active Adapter# 0 [AMD One]:  \r\n"
              L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n"
              L"     Active Adapter# 1:  Getting DisplayInfo... failed! (-9)\r\n"
              L"     Active Adapter# 2 [AMD Three]:  \r\n"
              L"        LogicId# 0 [DP]:  OK\r\n");
    EXPECT_EQ(port, DisplayHandle(2, 0));

    // The only active adapter's query fails: no adapter was usable.
    topology.Adapters().erase(topology.Adapters().begin() + 2);
    topology.Adapters().erase(topology.Adapters().begin());
    EXPECT_EQ(Scan(), GFX_LIB_ERROR);
    // The failure line comes before the none-active line, whose count is now 1.
    EXPECT_EQ(log, L"     Active Adapter# 0:  Getting DisplayInfo... failed! (-9)\r\n" +
                       NoneActive(1) + L"\r\n" + L"     ==> No available port!\r\n");
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -2);
}

// Library indexes 7 and 5 stand at positions 0 and 1, so the log shows the position and the handle
// shows the index.
TEST_F(AmdScanTest, HdmiThenDpOnAnAdapterWhoseIndexIsNotItsPosition) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Off").extra[sim::kAdlActiveExtra] = 0;
    topology.Adapters()[0].extra[sim::kAdlIndexExtra] = 7;
    sim::Adapter& radeon = topology.AddAdapter(L"\\\\.\\DISPLAY2", L"AMD Radeon");
    radeon.extra[sim::kAdlIndexExtra] = 5;
    topology.AddDisplay(1, {.connector = sim::Connector::Hdmi});
    topology.AddDock(1, 0, dock);
    // Emptied first, so the later check shows that the scan leaves the adapter name as it found
    // it.
    g_GfxLibAmd.m_strAdapter = L"";

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Active Adapter# 1 [AMD Radeon]:  \r\n"
              L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n"
              L"        LogicId# 1 [DP]:  OK\r\n");
    // The adapter index fills the high 16 bits and the logical index the low: (5 << 16) | 1 =
    // 0x50001.
    EXPECT_EQ(port, (5u << 16) | 1u);
    EXPECT_EQ(g_GfxLibAmd.m_strPortType, L"DP");
    EXPECT_EQ(g_GfxLibAmd.m_strAdapter, L"");
    EXPECT_EQ(g_GfxLibAmd.m_strPortStatus, L"");
    // The inactive adapter 7 is asked only whether it is active; its displays are never listed.
    EXPECT_EQ(AdaptersOf(Entry::AdapterActive), (std::vector<int>{7, 5}));
    EXPECT_EQ(AdaptersOf(Entry::DisplayInfo), (std::vector<int>{5}));

    // A read after the scan goes to the selected adapter 5, display 1, as one call.
    library.ClearCalls();
    uint8_t byte = 0;
    EXPECT_EQ(g_GfxLibAmd.NativeAuxRead(0x100, &byte, 1), GFX_OK);
    const std::vector<Call> calls = library.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].adapter, 5);
    EXPECT_EQ(calls[0].display, 1);
    EXPECT_EQ(library.Violations(), 0);
    EXPECT_EQ(dock->Violations(), 0);
}

// A DP display with nothing behind it at logical index 0, then the dock at logical index 1. The
// failed probe is logged with a "Failed!" line, and the walk goes on.
TEST_F(AmdScanTest, ASilentDisplayThenOneThatAnswers) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDisplay(0, {.connector = sim::Connector::Dp, .behind = sim::Behind::Nothing});
    topology.AddDock(0, 0, dock);

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Active Adapter# 0 [AMD One]:  \r\n"
              L"        LogicId# 0 [DP]:  DdcAuxRead... failed! (-1)\r\n"
              L"Failed!\r\n"
              L"        LogicId# 1 [DP]:  OK\r\n");
    EXPECT_EQ(port, DisplayHandle(0, 1));
    // The silent display's failure is no failure of a scan that found the port (mend).
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), 0);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"");
    // The silent probe: 20 reads of 31 header tries each, no 30 ms wait after a failed read.
    EXPECT_EQ(SpinsOf(20000), 20u * 31u);
    EXPECT_EQ(gfxtest::SleepsMs(clock.clock()), (std::vector<uint64_t>{40, 40}));
}

// The dock is added before the DP display, so it takes logical index 0 and the DP display index 1.
// Finding it stops the walk there: the second adapter is never asked whether it is active, and no
// block access reaches display 1.
TEST_F(AmdScanTest, TheDockOnTheFirstAdapterEndsTheWalk) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDock(0, 0, dock);
    topology.AddDisplay(0, {.connector = sim::Connector::Dp});
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"AMD Two");
    topology.AddDock(1, 0, std::make_shared<sim::HubDock>());

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Active Adapter# 0 [AMD One]:  \r\n"
              L"        LogicId# 0 [DP]:  OK\r\n");
    EXPECT_EQ(port, DisplayHandle(0, 0));
    EXPECT_EQ(AdaptersOf(Entry::AdapterActive), (std::vector<int>{0}));
    EXPECT_EQ(AdaptersOf(Entry::DisplayInfo), (std::vector<int>{0}));
    for (const Call& c : library.Calls(Entry::DdcBlockAccess)) {
        EXPECT_EQ(c.display, 0);
    }
}

// Three displays are skipped without a log line: one with logical index -1, one not mapped and one
// not attached. The dock keeps its own logical index 3 and its eDP name.
TEST_F(AmdScanTest, DisplaysNotConnectedAndMappedAreSkippedSilently) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDisplay(0, {.connector = sim::Connector::Dp}).extra[sim::kAdlLogicalExtra] = -1;
    topology.AddDisplay(0, {.connector = sim::Connector::Dp}).extra[sim::kAdlMappedExtra] = 0;
    topology.AddDisplay(0, {.connector = sim::Connector::Dp, .attached = false});
    topology.AddDock(0, 0, dock).connector = sim::Connector::EmbeddedDp;

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"     Active Adapter# 0 [AMD One]:  \r\n"
              L"        LogicId# 3 [eDP]:  OK\r\n");
    EXPECT_EQ(port, DisplayHandle(0, 3));
    EXPECT_EQ(g_GfxLibAmd.m_strPortType, L"eDP");
}

// A handle keeps 16 bits of each index: a display beyond them would be probed, and selected, as
// another one (here the HDMI display at logical index 0, with a dock behind it).
TEST_F(AmdScanTest, DisplaysNoHandleCanNameAreSkipped) {
    // 0x10000 does not fit in 16 bits, and -2 is negative; if either were kept in the handle, the
    // probe would reach the HDMI display's dock. In the adapter-index case the HDMI display's
    // logical index is -1, so it is skipped without a line.
    struct Case {
        const char* name;
        int64_t adapterIndex;
        int64_t logical;
    };
    for (const Case& c : {Case{"logical index", 0, 0x10000}, Case{"negative logical", 0, -2},
                          Case{"adapter index", 0x10000, 0}}) {
        SCOPED_TRACE(c.name);
        gfx::amd::ResetAmdBackEnd();
        topology.Adapters().clear();
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One").extra[sim::kAdlIndexExtra] =
            c.adapterIndex;
        topology
            .AddDisplay(0, {.connector = sim::Connector::Hdmi,
                            .behind = sim::Behind::Dock,
                            .dock = std::make_shared<sim::HubDock>()})
            .extra[sim::kAdlLogicalExtra] = c.adapterIndex == 0 ? 0 : -1;
        topology.AddDock(0, 0, dock).extra[sim::kAdlLogicalExtra] = c.logical;
        log.clear();

        // Not found, with no block access at all: the display no handle can name is never probed.
        EXPECT_EQ(Scan(), GFX_NOT_FOUND);
        const std::wstring hdmi =
            c.adapterIndex == 0 ? L"        LogicId# 0 [HDMI-TypeA]:  not DP\r\n" : L"";
        EXPECT_EQ(log, L"     Active Adapter# 0 [AMD One]:  \r\n" + hdmi +
                           L"     ==> No available port!\r\n");
        EXPECT_TRUE(library.Calls(Entry::DdcBlockAccess).empty());
        EXPECT_EQ(port, 0x1234u);
    }
}

// Mend: the display records come through the back end's own memory callback, so no record is
// read past what it allocated, whatever count the library reports (under ASan: no overflow; a
// huge count ran off the heap before).
TEST_F(AmdScanTest, NoDisplayRecordIsReadPastItsAllocation) {
    // reported is the display count the library gives; displays is the number of records it really
    // holds.
    struct Case {
        const char* name;
        int64_t reported;
        size_t displays;
    };
    const Case cases[] = {
        {"one more than allocated", 2, 1},
        {"a huge count", 0x7FFFFFFF, 1},
        {"a count over no records", 3, 0},
        {"fewer than allocated", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx::amd::ResetAmdBackEnd();
        topology.Adapters().clear();
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One").extra[sim::kAdlDisplayCountExtra] =
            c.reported;
        for (size_t d = 0; d < c.displays; ++d) {
            topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
        }
        EXPECT_EQ(Scan(), GFX_NOT_FOUND);
        std::wstring lines = L"     Active Adapter# 0 [AMD One]:  \r\n";
        // One log line for each record really read: for example, 2 reported over 1 held gives 1
        // line, and 3 reported over 0 held gives none.
        const size_t read = std::min<size_t>(c.displays, static_cast<size_t>(c.reported));
        for (size_t d = 0; d < read; ++d) {
            lines += L"        LogicId# " + std::to_wstring(d) + L" [HDMI-TypeA]:  not DP\r\n";
        }
        EXPECT_EQ(log, lines + L"     ==> No available port!\r\n");
        EXPECT_EQ(library.Violations(), 0);
    }
}

// The first two displays carry the default connector, logged as DP; the third has vendor type 7,
// which has no name and is logged as the number.
TEST_F(AmdScanTest, EachFailingDisplayShowsItsOwnError) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDisplay(0, {.behind = sim::Behind::FailWrites, .failCode = -4});
    topology.AddDisplay(0, {.behind = sim::Behind::BadAck});
    topology.AddDisplay(0, {.vendorType = 7});

    EXPECT_EQ(Scan(), GFX_BAD_REPLY);  // the last probe's result
    // Before the mend the second line carried the first display's coded error.
    EXPECT_EQ(log,
              L"     Active Adapter# 0 [AMD One]:  \r\n"
              L"        LogicId# 0 [DP]:  DdcAuxWrite... failed! (-4)\r\n"
              L"Failed!\r\n"
              L"        LogicId# 1 [DP]:  Checksum error!\r\n"
              L"Failed!\r\n"
              L"        LogicId# 2 [7]:  not DP\r\n"
              L"     ==> No available port!\r\n");
    EXPECT_EQ(port, 0x1234u);
    // The error code stays 0, while the text holds the last failing probe's message.
    EXPECT_EQ(g_GfxLibAmd.m_strPortType, L"7");  // the last display examined
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), 0);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"Checksum error!");
}

// A failing count or adapter-information query gives its own code (-8) and text, leaves the log
// empty, and asks no adapter whether it is active.
TEST_F(AmdScanTest, FailingAdapterQueriesEndTheScan) {
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDock(0, 0, dock);
    struct Case {
        const char* name;
        Entry entry;
        const wchar_t* text;
    };
    // A failing adapter-information query is no longer scanned as adapter 0 (mend).
    const Case cases[] = {
        {"number of adapters", Entry::NumberOfAdapters, L"Getting NumberOfAdapters... failed!"},
        {"adapter information", Entry::AdapterInfo, L"Getting AdapterInfo... failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the previous case's injection does not carry into this one; Scan binds
        // the library again each time.
        library.ClearInjections();
        library.Inject({.entry = c.entry, .result = -8});
        EXPECT_EQ(Scan(), GFX_LIB_ERROR);
        EXPECT_EQ(log, L"");
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -8);
        EXPECT_EQ(g_GfxLibAmd.GetErrorText(), c.text);
        EXPECT_TRUE(library.Calls(Entry::AdapterActive).empty());
        EXPECT_EQ(port, 0x1234u);
    }
}

// An absurd adapter count is capped, not allocated (mend): the records past the library's own
// stay zero and read as adapter 0, which the walk has already found.
TEST_F(AmdScanTest, AnAbsurdAdapterCountIsCapped) {
    // The count is capped at 256 records: one AdapterInfo call whose length is 256 records, and
    // the real adapter's dock is still found.
    topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD One");
    topology.AddDock(0, 0, dock);
    library.Inject({.entry = Entry::NumberOfAdapters, .count = 0x7FFFFFFF});
    EXPECT_EQ(Scan(), GFX_OK);
    const std::vector<Call> info = library.Calls(Entry::AdapterInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].length, 256 * static_cast<int>(platform::adl::kAdapterInfoSize));
    EXPECT_EQ(port, DisplayHandle(0, 0));
}

// Nothing is bound, so the scan is refused. The log is emptied from "old", while the port keeps
// its sentinel.
TEST_F(AmdScanTest, NoScanWithoutTheLibrary) {
    EXPECT_EQ(g_GfxLibAmd.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_NOT_READY);
    EXPECT_EQ(log, L"");
    EXPECT_EQ(port, 0x1234u);
}

// Known connector types map to names; any other value, negatives included, is printed as a signed
// decimal, so INT32_MIN shows in full.
TEST(AmdConnectorNames, ByTypeOrAsASignedNumber) {
    const std::pair<int32_t, const wchar_t*> names[] = {
        {0, L"Unknown"},
        {1, L"VGA"},
        {2, L"DVI-D"},
        {3, L"DVI-I"},
        {10, L"HDMI-TypeA"},
        {11, L"HDMI-TypeB"},
        {12, L"S-Video"},
        {13, L"Composite"},
        {14, L"Component"},
        {15, L"DP"},
        {16, L"eDP"},
        {4, L"4"},
        {7, L"7"},
        {9, L"9"},
        {17, L"17"},
        {-1, L"-1"},
        {INT32_MIN, L"-2147483648"},
    };
    // The streamed type names the failing entry in the message.
    for (const auto& [type, name] : names) {
        EXPECT_EQ(gfx::amd::GetAdlConnectorTypeName(type), name) << type;
    }
}

}  // namespace
}  // namespace amdtest
