// The NVIDIA back end's opening and its scan of the GPUs' displays over the simulated driver.
#include "tests/gfx/nvidia_fixture.h"

namespace nvidiatest {
namespace {

using platform::kNvPathSize;
using Path = std::array<uint8_t, kNvPathSize>;

// Adds displays to either GPU of the simulated topology and asks which display, and on which path,
// the back end now addresses. The answer comes from the driver's own record of calls, not from the
// back end's fields.
class NvidiaScanTest : public NvidiaTest {
  protected:
    // The GPU index defaults to 0, the adapter the fixture adds. The returned reference lets a
    // test set extra values after the display is placed.
    sim::Display& Add(sim::Display d, size_t gpu = 0) { return topology.AddDisplay(gpu, d); }
    sim::Display& AddDock(uint32_t id, std::shared_ptr<sim::HubDock> behind, size_t gpu = 0) {
        return topology.AddDock(gpu, id, std::move(behind));
    }
    // The display the transfers now reach and the path they carry, by a read the driver sees.
    std::pair<uint32_t, Path> Addressed() {
        // The calls are cleared first so that calls[0] is this read itself and not scan traffic.
        driver.ClearCalls();
        uint8_t b[1];
        // A one-byte native read at 0x100 is expected to succeed, so Addressed is only meaningful
        // once a scan has selected a display.
        EXPECT_EQ(g_GfxLibNvidia.NativeAuxRead(0x100, b, 1), GFX_OK);
        const std::vector<Call> calls = driver.AuxCalls();
        // If no call reached the driver, the result is the default pair (display 0, all-zero
        // path).
        return calls.empty() ? std::pair<uint32_t, Path>{}
                             : std::pair{calls[0].display, calls[0].path};
    }
};

// A single DisplayPort dock on the only GPU. With one GPU the log has no GPU-count header and no
// per-GPU section.
TEST_F(NvidiaScanTest, OneDisplayPortDisplayAnswering) {
    // The driver version is reported as a number and is expected back as its decimal text, 55297
    // -> L"55297".
    topology.Adapters()[0].extra[sim::nv::kDriverVersion] = 55297;
    AddDock(kDockDisplay, dock);
    // The log starts non-empty, so the exact match below shows that ScanPorts replaces the log
    // rather than appending to it.
    log = L"old";
    port = 0x4444;  // not used
    EXPECT_EQ(g_GfxLibNvidia.Init(), GFX_OK);
    EXPECT_EQ(g_GfxLibNvidia.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_OK);
    EXPECT_EQ(log, L"       DispId# 0x00001000: DP_External  ... OK\r\n");
    EXPECT_EQ(port, kDockDisplay);
    EXPECT_EQ(g_GfxLibNvidia.m_strVendor, L"NVidia");
    EXPECT_EQ(g_GfxLibNvidia.m_strAdapter, kGpuName);
    EXPECT_EQ(g_GfxLibNvidia.m_strDriverVer, L"55297");
    EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"DP_External");
    // The port status text stays empty for a display that is not an MST root.
    EXPECT_EQ(g_GfxLibNvidia.m_strPortStatus, L"");
    // 10 ms before the request, 40 ms after it, 10 ms after the one read.
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{10, 40, 10}));
    // A display that is not an MST root is addressed with an all-zero path.
    EXPECT_EQ(Addressed(), (std::pair<uint32_t, Path>{kDockDisplay, Path{}}));
    EXPECT_EQ(dock->Violations(), 0);
}

// When there is more than one GPU, the log gains a "Num of GPU" header and a section per GPU. GPU
// 0 holds only an HDMI display, so it ends with "No available port", and the scan goes on to GPU
// 1.
TEST_F(NvidiaScanTest, TwoGpusEachWithItsOwnPart) {
    Add({.id = 0x1000, .connector = sim::Connector::Hdmi});
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"NVIDIA RTX A2000");
    AddDock(0x2000, dock, 1);
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"  Num of GPU: 2\r\n"
              L"     <GPU: 0>  "
              L"       DispId# 0x00001000: HDMI-A  ... not DP\r\n"
              L"     ==> No available port!\r\n"
              L"     <GPU: 1>  "
              L"       DispId# 0x00002000: DP_External  ... OK\r\n");
    // The selected port is the dock on GPU 1, and the adapter name below follows that GPU.
    EXPECT_EQ(port, 0x2000u);
    EXPECT_EQ(g_GfxLibNvidia.m_strAdapter, L"NVIDIA RTX A2000");
    EXPECT_EQ(Addressed().first, 0x2000u);
}

// One display of each kind the scan tells apart, in id order. The expected log shows the line each
// kind produces and which displays reach a probe.
TEST_F(NvidiaScanTest, EveryKindOfDisplayOnOneGpu) {
    // An unattached display is logged as not connected and is never probed.
    Add({.id = 0x1000, .attached = false});
    Add({.id = 0x1001, .connector = sim::Connector::Hdmi});
    // Three connectors, with codes 0x61 and 0x31 for the second and third, are logged by name as
    // HDMI-A and DVI-D. The bad acknowledgement behind this display turns its probe into a
    // checksum error.
    sim::Display& three = Add({.id = 0x1002, .behind = sim::Behind::BadAck});
    three.extra = {{sim::nv::kConnectors, 3}, {"nv.connector1", 0x61}, {"nv.connector2", 0x31}};
    // Zero connectors are logged as "No connector". The display is still probed, and its failing
    // writes are logged with the driver's -12.
    sim::Display& none = Add({.id = 0x1003, .behind = sim::Behind::FailWrites, .failCode = -12});
    none.extra[sim::nv::kConnectors] = 0;
    // An MST root that reports zero nodes fails topology query 1 with (0), and it is never probed.
    Add({.id = 0x1004, .extra = {{sim::nv::kMstRoot, 1}, {sim::nv::kMstNodes, 0}}});
    AddDock(0x1005, dock);
    // The log for this five-connector embedded display lists four DP_Internal entries. Its probe
    // ends with code 1.
    sim::Display& five = Add({.id = 0x1006, .connector = sim::Connector::EmbeddedDp});
    five.extra[sim::nv::kConnectors] = 5;
    // A DisplayPort connector whose driver DisplayPort flag is 0 is logged as "not DP" and
    // skipped.
    Add({.id = 0x1007, .connector = sim::Connector::Dp, .extra = {{sim::nv::kDp, 0}}});

    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"       DispId# 0x00001000: ... not connected!\r\n"
              L"       DispId# 0x00001001: HDMI-A  ... not DP\r\n"
              L"       DispId# 0x00001002: Num of Connector = 3\r\n"
              L"         0: DP_External\r\n"
              L"         1: HDMI-A\r\n"
              L"         2: DVI-D\r\n"
              L"... Checksum error! (DDC addr: 0x6E)\r\n"
              L"       DispId# 0x00001003: No connector  ... gfx failed! (-12)\r\n"
              L"       DispId# 0x00001004: DP_External  [MST Root-Node]  "
              L"         QueryDPTopology[1]... failed! (0)\r\n"
              L"       DispId# 0x00001005: DP_External  ... OK\r\n"
              L"       DispId# 0x00001006: Num of Connector = 5\r\n"
              L"         0: DP_Internal\r\n"
              L"         1: DP_Internal\r\n"
              L"         2: DP_Internal\r\n"
              L"         3: DP_Internal\r\n"
              L"... gfx failed! (1)\r\n"
              L"       DispId# 0x00001007: DP_External  ... not DP\r\n");
    // Only the dock answers, so it is selected, even though 0x1006 is probed after it.
    EXPECT_EQ(port, 0x1005u);
    EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"DP_External");
    // Every connected DisplayPort display was probed but the MST root without nodes.
    std::vector<uint32_t> probed;
    // Consecutive calls to the same display are collapsed into a single entry, which leaves the
    // order in which displays were probed.
    for (const Call& c : driver.AuxCalls()) {
        if (probed.empty() || probed.back() != c.display) {
            probed.push_back(c.display);
        }
    }
    // 0x1003 appears although its writes fail, and neither 0x1000, 0x1001, 0x1004 nor 0x1007
    // appears.
    EXPECT_EQ(probed, (std::vector<uint32_t>{0x1002, 0x1003, 0x1005, 0x1006}));
    // Transfers reach the selected 0x1005, not 0x1006, which was probed last.
    EXPECT_EQ(Addressed().first, 0x1005u);
}

// Fails each driver query the scan makes, one at a time, and checks the result, the log, the kept
// error and that nothing is left selected.
TEST_F(NvidiaScanTest, EachQueryOfTheScanFailing) {
    using Injection = sim::NvidiaDriver::Injection;
    // code and text are the error the back end keeps. Some failures keep a code with empty text,
    // and others keep nothing (code 0).
    struct Case {
        const char* name;
        Injection injection;
        bool mstRoot;
        GfxResult result;
        const wchar_t* log;
        int32_t code;
        const wchar_t* text;
    };
    // This line ends the log whenever a per-display failure leaves the GPU without a port.
    const wchar_t* kNone = L"     ==> No available port!\r\n";
    const std::wstring head = L"       DispId# 0x00001000: ";
    // Failing the GPU enumeration gives GFX_LIB_ERROR, and every later query gives GFX_NOT_READY.
    // counting picks the size query or the records query of the same function. Topology statuses
    // are logged as 32-bit hex, so -1 -> FFFFFFFF and -9 -> FFFFFFF7.
    const Case cases[] = {
        {"GPUs",
         {.fn = Fn::EnumGpus, .status = -1},
         false,
         GFX_LIB_ERROR,
         L"  Enum NV GPU failed!",
         -1,
         L"Enum NV GPU failed!"},
        {"display count",
         {.fn = Fn::DisplayIds, .status = -1, .counting = true},
         false,
         GFX_NOT_READY,
         L"Getting ConnectedDisplayID Count... failed! (-1)\r\n",
         -1,
         L""},
        {"display records",
         {.fn = Fn::DisplayIds, .status = -5, .counting = false},
         false,
         GFX_NOT_READY,
         L"Getting ConnectedDisplayID... failed! (-5)\r\n",
         -5,
         L"Getting ConnectedDisplayID... failed!"},
        {"display handle",
         {.fn = Fn::DisplayHandle, .status = -5},
         false,
         GFX_NOT_READY,
         L"Getting DisplayHandle... failed! (-5)\r\n",
         0,
         L""},
        {"output ID",
         {.fn = Fn::OutputId, .status = -8},
         false,
         GFX_NOT_READY,
         L"Getting Associate DisplayId... failed! (-8)\r\n",
         0,
         L""},
        {"connectors",
         {.fn = Fn::ConnectorInfo, .status = -5},
         false,
         GFX_NOT_READY,
         L"Getting Connector Info... failed! (-5)\r\n",
         0,
         L""},
        {"DisplayPort information",
         {.fn = Fn::DisplayPortInfo, .status = -1},
         false,
         GFX_NOT_READY,
         L"DP_External  ... getting DP Info failed! (-1)\r\n",
         0,
         L""},
        {"node count",
         {.fn = Fn::Topology, .status = -1, .counting = true},
         true,
         GFX_NOT_READY,
         L"DP_External  [MST Root-Node]           QueryDPTopology[1]... failed! (FFFFFFFF)\r\n",
         0,
         L""},
        {"nodes",
         {.fn = Fn::Topology, .status = -9, .counting = false},
         true,
         GFX_NOT_READY,
         L"DP_External  [MST Root-Node]           QueryDPTopology[2]... failed! (FFFFFFF7)\r\n",
         0,
         L""},
    };
    // The same dock serves every case. Only its MST flag and the injections change between cases.
    sim::Display& d = AddDock(kDockDisplay, dock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two node cases make the dock an MST root, so only they reach the topology
        // queries.
        d.extra[sim::nv::kMstRoot] = c.mstRoot ? 1 : 0;
        // The earlier case's injection is dropped, so each case fails exactly one query.
        driver.ClearInjections();
        driver.Inject(c.injection);
        // A marker value shows that a failed scan leaves the port type as it found it.
        g_GfxLibNvidia.m_strPortType = L"earlier";
        EXPECT_EQ(Scan(), c.result);
        // GPU enumeration and display-id failures come before any per-display line, so their log
        // has neither the display head nor the closing "No available port".
        const bool wholeGpu = c.injection.fn == Fn::EnumGpus || c.injection.fn == Fn::DisplayIds;
        EXPECT_EQ(log, wholeGpu ? std::wstring(c.log) : head + c.log + kNone);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), c.code);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), c.text);
        EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"earlier");
        // None of these failures gets as far as an AUX transfer.
        EXPECT_TRUE(driver.AuxCalls().empty());
        uint8_t b[1];
        // After the failed scan no display is selected, so a transfer is refused before reaching
        // the driver.
        EXPECT_EQ(g_GfxLibNvidia.NativeAuxRead(0x100, b, 1), GFX_NOT_READY);
    }

    // The GPU's name and the driver version only leave their texts empty.
    d.extra[sim::nv::kMstRoot] = 0;
    driver.ClearInjections();
    // A failing name or version query is not fatal: the scan still succeeds.
    driver.Inject({.fn = Fn::FullName, .status = -1});
    driver.Inject({.fn = Fn::DriverVersion, .status = -1});
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(g_GfxLibNvidia.m_strAdapter, L"");
    EXPECT_EQ(g_GfxLibNvidia.m_strDriverVer, L"");
}

// The root reports two nodes. It is probed on node 0's path, and the port type becomes that node's
// type name (type 0 -> "DP").
TEST_F(NvidiaScanTest, MstRootWithADpNodeIsProbedOnTheNodesPath) {
    sim::Display& d = AddDock(kDockDisplay, dock);
    d.extra = {{sim::nv::kMstRoot, 1}, {sim::nv::kMstNodes, 2}};
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"       DispId# 0x00001000: DP_External  [MST Root-Node]  NodeType: DP ... OK\r\n");
    EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"DP");
    // NodePath gives the path the simulated driver assigns to node 0 of this display, the path the
    // probe and later transfers must carry.
    const Path path = sim::NvidiaDriver::NodePath(kDockDisplay, 0);
    for (const Call& c : driver.AuxCalls()) {
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.status, 0);
    }
    EXPECT_EQ(Addressed(), (std::pair{kDockDisplay, path}));
}

// A driver's counts size the records asked for: absurd ones are capped, not allocated (mend).
TEST_F(NvidiaScanTest, AbsurdDisplayAndNodeCountsAreCapped) {
    // Both counts are 0xFFFFFFFF. The scan still finds the one dock and reports it like a single
    // DP node.
    topology.Adapters()[0].extra[sim::nv::kDisplayCount] = 0xFFFFFFFF;
    AddDock(kDockDisplay, dock).extra = {{sim::nv::kMstRoot, 1}, {sim::nv::kMstNodes, 0xFFFFFFFF}};
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"       DispId# 0x00001000: DP_External  [MST Root-Node]  NodeType: DP ... OK\r\n");
    EXPECT_EQ(port, kDockDisplay);
}

// Mends: the first answering display is selected with its own port type and path, and a display
// that is not an MST root is probed without the path an MST root before it left.
TEST_F(NvidiaScanTest, TwoAnsweringDisplaysTheFirstIsSelected) {
    // An MST root whose node type 1 names the port type "HDMI". A second answering dock follows
    // it.
    sim::Display& root = AddDock(0x1000, dock);
    root.extra = {{sim::nv::kMstRoot, 1}, {sim::nv::kNodeType, 1}};
    auto second = std::make_shared<sim::HubDock>();
    AddDock(0x1001, second);
    EXPECT_EQ(Scan(), GFX_OK);
    EXPECT_EQ(log,
              L"       DispId# 0x00001000: DP_External  [MST Root-Node]  NodeType: HDMI ... OK\r\n"
              L"       DispId# 0x00001001: DP_External  ... OK\r\n");
    EXPECT_EQ(port, 0x1000u);
    EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"HDMI");
    for (const Call& c : driver.AuxCalls()) {
        EXPECT_EQ(c.status, 0) << c.display;
        // Only the root's calls carry a non-zero path, so 0x1001 was probed with an all-zero path.
        EXPECT_EQ(c.path == Path{}, c.display == 0x1001) << c.display;
    }
    // The next transfer reaches the first, not the one probed last.
    dock->ClearTrace();
    second->ClearTrace();
    const Path rootPath = sim::NvidiaDriver::NodePath(0x1000, 0);
    EXPECT_EQ(Addressed(), (std::pair{0x1000u, rootPath}));
    EXPECT_EQ(dock->Trace().size(), 1u);
    EXPECT_TRUE(second->Trace().empty());
}

// A first scan selects the dock. A second scan in which the dock no longer answers must leave
// nothing selected.
TEST_F(NvidiaScanTest, AScanThatFindsNothingAfterOneThatDidSelectsNothing) {
    sim::Display& d = AddDock(kDockDisplay, dock);
    ASSERT_EQ(Scan(), GFX_OK);
    // With nothing behind the display, the probe's reads are refused.
    d.behind = sim::Behind::Nothing;
    EXPECT_EQ(Scan(), GFX_NOT_READY);
    EXPECT_EQ(log,
              L"       DispId# 0x00001000: DP_External  ... gfx failed! (1)\r\n"
              L"     ==> No available port!\r\n");
    EXPECT_EQ(g_GfxLibNvidia.m_strPortType, L"DP_External");  // as the last success left it
    EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), 1);              // the probe's last read: a NACK
    EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), L"Reading 2 length-bytes failed");
    // That the transfers then reach no display (not the one probed last) is the contract test's.
}

// Every read returns a three-byte null reply. The probe retries it ten times and then logs a wrong
// reply length.
TEST_F(NvidiaScanTest, ShortRepliesOnlyAreReadTenTimes) {
    sim::Display& d = Add({.id = kDockDisplay, .behind = sim::Behind::BadAck});
    d.reply = {0x6E, 0x80, 0xBE};  // the null reply
    EXPECT_EQ(Scan(), GFX_NOT_READY);
    EXPECT_EQ(
        log,
        L"       DispId# 0x00001000: DP_External  ... Wrong reply length! (DDC addr: 0x6E)\r\n"
        L"     ==> No available port!\r\n");
    // A wrong reply length keeps no error code.
    EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), 0);
    // 10 ms before the request and 40 ms after it, then 10 ms after each of the ten reads, makes
    // twelve sleeps.
    EXPECT_EQ(SleepsMs(), (std::vector<uint64_t>{10, 40, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
    // The write, then ten reads of a header and one more byte.
    EXPECT_EQ(driver.AuxCalls().size(), 1u + 10 * 2);
}

// Init's outcome for each case, starting from a back end that already holds an error.
TEST_F(NvidiaScanTest, InitStatusTable) {
    Select();
    // The injection names no function, and it fails the read below with status -1, leaving a kept
    // error before the first Init.
    driver.Inject({.status = -1});
    uint8_t b[1];
    ASSERT_EQ(g_GfxLibNvidia.NativeAuxRead(0x100, b, 1), GFX_LIB_ERROR);
    struct Case {
        const char* name;
        // arrange runs just before Init and changes the driver or topology for that case.
        std::function<void()> arrange;
        GfxResult result;
        int32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"opened", [] {}, GFX_OK, 0, L""},
        // Without the driver library: the contract test.
        {"no NVIDIA adapter", [&] { topology.Adapters().clear(); }, GFX_LIB_ERROR, -6,
         L"Graphics adapter not found!"},
        {"another status", [&] { driver.Inject({.fn = Fn::Initialize, .status = -1}); },
         GFX_LIB_ERROR, -1, L"Init failed! (-1)"},
        {"an unusual status", [&] { driver.Inject({.fn = Fn::Initialize, .status = -180}); },
         GFX_LIB_ERROR, -180, L"Init failed! (-180)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vendor is cleared so the check below shows that every Init sets it, even one that
        // fails.
        g_GfxLibNvidia.m_strVendor.clear();
        c.arrange();
        // Whatever was kept before (the failed read, the last case's failure) is replaced.
        EXPECT_EQ(g_GfxLibNvidia.Init(), c.result);
        EXPECT_EQ(g_GfxLibNvidia.m_strVendor, L"NVidia");
        EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), c.code);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), c.text);
        driver.Install();
    }
}

}  // namespace
}  // namespace nvidiatest
