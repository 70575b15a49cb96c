// The simulated NVIDIA driver through the NVAPI stand-in: its records, its AUX requests and the
// I2C transaction state.
#include "sim/nvidia_driver.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using namespace platform;
using Fn = sim::NvidiaDriver::Fn;
using Bytes = std::vector<uint8_t>;

// The fixture puts two displays behind the same shared dock on one adapter: 0x1000 stays plain and
// 0x1001 is flagged as an MST root. It then installs the driver, initializes NVAPI and fetches a
// handle for each display, so every test starts from an initialized library with both handles
// valid.
class NvidiaDriverTest : public ::testing::Test {
  protected:
    NvidiaDriverTest() {
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"GPU One");
        topology.AddDock(0, 0x1000, dock);
        sim::Display& root = topology.AddDock(0, 0x1001, dock);
        // This flag is what makes 0x1001 report kNvDisplayMstRoot and answer the topology query,
        // while 0x1000 gets kNvInvalidArgument from the same query.
        root.extra[sim::nv::kMstRoot] = 1;
        driver.Install();
        EXPECT_EQ(NvAPI_Initialize(), kNvOk);
        EXPECT_EQ(NvAPI_DISP_GetDisplayHandleFromDisplayId(0x1000, &plain), kNvOk);
        EXPECT_EQ(NvAPI_DISP_GetDisplayHandleFromDisplayId(0x1001, &rootHandle), kNvOk);
    }

    // The length field holds the byte count minus one, so {1, 2} stores 1 and a read built with
    // ({}, 4) stores 3. An explicit length is needed for reads, which carry no data to count.
    static NvAuxRequest Request(uint32_t displayId, uint32_t command, uint32_t address,
                                const Bytes& data, uint32_t length = 0) {
        NvAuxRequest r{};
        r.version = kNvAuxRequestVersion;
        r.displayId = displayId;
        r.command = command;
        r.address = address;
        std::copy(data.begin(), data.end(), r.data);
        r.length = static_cast<uint32_t>((length != 0 ? length : data.size()) - 1);
        return r;
    }
    // The size defaults to the whole record; passing another value, such as 103, exercises the
    // driver's size check separately from the version word.
    static NvStatus Aux(NvDisplayHandle h, NvAuxRequest& r, uint32_t size = sizeof(NvAuxRequest)) {
        return NvCallInterface<NvAuxTransactionFn>(kNvAuxTransactionId, h, &r, size);
    }

    VirtualClockScope clock;
    // Both displays sit on this one dock, and its Trace lists every message that actually reached
    // it. Tests count its entries to tell which requests got past the driver's checks.
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::NvidiaDriver driver{topology};
    NvDisplayHandle plain = 0;
    NvDisplayHandle rootHandle = 0;
};

// A record with a wrong version word (size or structure version) is refused before anything
// else, so a layout mistake cannot pass.
TEST_F(NvidiaDriverTest, RecordsWithAWrongVersionWordAreRefused) {
    NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus];
    uint32_t gpuCount = 0;
    ASSERT_EQ(NvAPI_EnumPhysicalGPUs(gpus, &gpuCount), kNvOk);
    ASSERT_EQ(gpuCount, 1u);
    uint32_t outputId = 0;
    ASSERT_EQ(NvAPI_GetAssociatedDisplayOutputId(plain, &outputId), kNvOk);

    const uint32_t wrong[] = {0,          0x0001000F, 0x00020010, 0x0001002B,
                              0x0003002C, 0x00010071, 0x00020067, 0x00030068};
    // The good pass runs first and breaks after its first iteration, so each of the five records
    // is accepted exactly once. Then every wrong word is tried against all five records, and each
    // of those calls must fail with kNvIncompatibleVersion.
    for (int good = 1; good >= 0; --good) {
        for (uint32_t w : wrong) {
            SCOPED_TRACE(testing::Message() << "good " << good << " wrong 0x" << std::hex << w);
            NvDisplayIdRecord ids[2] = {};
            ids[0].version = good ? kNvDisplayIdVersion : w;
            uint32_t count = 2;
            EXPECT_EQ(NvAPI_GPU_GetConnectedDisplayIds(gpus[0], ids, &count, 0),
                      good ? kNvOk : kNvIncompatibleVersion);
            NvConnectorInfo connectors{};
            connectors.version = good ? kNvConnectorInfoVersion : w;
            EXPECT_EQ(NvCallInterface<NvConnectorInfoFn>(kNvConnectorInfoId, gpus[0], outputId,
                                                         &connectors),
                      good ? kNvOk : kNvIncompatibleVersion);
            NvDisplayPortInfo dp{};
            dp.version = good ? kNvDisplayPortInfoVersion : w;
            EXPECT_EQ(NvAPI_GetDisplayPortInfo(plain, outputId, &dp),
                      good ? kNvOk : kNvIncompatibleVersion);
            NvTopologyNode node{};
            node.version = good ? kNvTopologyNodeVersion : w;
            count = 1;
            EXPECT_EQ(
                NvCallInterface<NvTopologyQueryFn>(kNvTopologyQueryId, 0x1001u, &node, &count),
                good ? kNvOk : kNvIncompatibleVersion);
            NvAuxRequest r = Request(0x1000, kNvAuxNativeRead, 0x100, {}, 4);
            r.version = good ? kNvAuxRequestVersion : w;
            EXPECT_EQ(Aux(plain, r), good ? kNvOk : kNvIncompatibleVersion);
            // Without this break, the good read would run once per wrong word, and the single-read
            // trace check at the end would fail.
            if (good) {
                break;
            }
        }
    }
    NvAuxRequest r = Request(0x1000, kNvAuxNativeRead, 0x100, {}, 4);
    EXPECT_EQ(Aux(plain, r, 103), kNvIncompatibleVersion);  // the size argument too
    EXPECT_EQ(dock->Trace().size(), 1u);                    // the one good read
}

TEST_F(NvidiaDriverTest, RecordsAreFilledAtTheirOffsets) {
    NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus];
    uint32_t n = 0;
    ASSERT_EQ(NvAPI_EnumPhysicalGPUs(gpus, &n), kNvOk);
    uint32_t count = 0;
    // A null array only reports the count, here 2. The second call then fills the records, which
    // needs ids[0] to carry the version word.
    ASSERT_EQ(NvAPI_GPU_GetConnectedDisplayIds(gpus[0], nullptr, &count, 0), kNvOk);
    ASSERT_EQ(count, 2u);
    NvDisplayIdRecord ids[2] = {};
    ids[0].version = kNvDisplayIdVersion;
    ASSERT_EQ(NvAPI_GPU_GetConnectedDisplayIds(gpus[0], ids, &count, 0), kNvOk);
    EXPECT_EQ(ids[1].displayId, 0x1001u);
    EXPECT_EQ(ids[0].flags, kNvDisplayConnected);
    EXPECT_EQ(ids[1].flags, kNvDisplayConnected | kNvDisplayMstRoot);

    char name[kNvShortString];
    ASSERT_EQ(NvAPI_GPU_GetFullName(gpus[0], name), kNvOk);
    EXPECT_STREQ(name, "GPU One");
    uint32_t version = 0;
    char branch[kNvShortString];
    ASSERT_EQ(NvAPI_SYS_GetDriverAndBranchVersion(&version, branch), kNvOk);
    EXPECT_EQ(version, 53141u);

    uint32_t nodes = 0;
    ASSERT_EQ(NvCallInterface<NvTopologyQueryFn>(kNvTopologyQueryId, 0x1001u,
                                                 static_cast<NvTopologyNode*>(nullptr), &nodes),
              kNvOk);
    ASSERT_EQ(nodes, 1u);
    NvTopologyNode node{};
    node.version = kNvTopologyNodeVersion;
    // A nonzero value is planted so the test can see the driver overwrite the field with 0 rather
    // than leave the caller's value in place.
    node.connectionType = 7;
    ASSERT_EQ(NvCallInterface<NvTopologyQueryFn>(kNvTopologyQueryId, 0x1001u, &node, &nodes),
              kNvOk);
    // This is the path the driver gives node 0 of display 0x1001; the returned node must carry it
    // byte for byte.
    const auto path = sim::NvidiaDriver::NodePath(0x1001, 0);
    EXPECT_TRUE(std::equal(path.begin(), path.end(), node.path));
    EXPECT_EQ(node.connectionType, 0);
    // A display that is not an MST root has no topology to query.
    EXPECT_EQ(NvCallInterface<NvTopologyQueryFn>(kNvTopologyQueryId, 0x1000u,
                                                 static_cast<NvTopologyNode*>(nullptr), &nodes),
              kNvInvalidArgument);
}

TEST_F(NvidiaDriverTest, RequestsMustNameTheDisplayOfTheirHandleWithItsPath) {
    struct Case {
        const char* name;
        NvDisplayHandle handle;
        NvAuxRequest request;
        bool rootPath;
        NvStatus status;
    };
    // Both requests are 4-byte native reads at 0x100; they differ only in the display ID they
    // name.
    const NvAuxRequest read = Request(0x1000, kNvAuxNativeRead, 0x100, {}, 4);
    const NvAuxRequest rootRead = Request(0x1001, kNvAuxNativeRead, 0x100, {}, 4);
    const Case cases[] = {
        {"plain display, no path", plain, read, false, kNvOk},
        {"MST root with its node's path", rootHandle, rootRead, true, kNvOk},
        {"MST root without the path", rootHandle, rootRead, false, kNvInvalidArgument},
        {"plain display with a node's path", plain, read, true, kNvInvalidArgument},
        {"another display's ID", plain, rootRead, false, kNvInvalidArgument},
        {"no such handle", 0x12345678, read, false, kNvInvalidHandle},
        {"the null handle", 0, read, false, kNvInvalidHandle},
        {"command 4", plain, Request(0x1000, 4, 0x100, {}, 4), false, kNvInvalidArgument},
        {"17 bytes", plain, Request(0x1000, kNvAuxNativeRead, 0x100, {}, 17), false,
         kNvInvalidArgument},
        {"a 7-bit-looking DDC address past 0xFF", plain,
         Request(0x1000, kNvAuxI2cReadMore, 0x16E, {}, 2), false, kNvInvalidArgument},
    };
    // The path is copied only for cases marked rootPath. Every other request keeps the zeroed path
    // that Request gives it.
    const auto rootPath = sim::NvidiaDriver::NodePath(0x1001, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NvAuxRequest r = c.request;
        if (c.rootPath) {
            std::copy(rootPath.begin(), rootPath.end(), r.path);
        }
        EXPECT_EQ(Aux(c.handle, r), c.status);
    }
    // Only the two kNvOk cases reach the dock; every refusal is decided before the request is
    // forwarded.
    EXPECT_EQ(dock->Trace().size(), 2u);
}

TEST_F(NvidiaDriverTest, I2cReadsStreamTheReplyUntilTheRequestThatEndsTheTransaction) {
    // The probe request, sent as two pieces: the dock sees one message when the last arrives.
    const Bytes probe = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};
    // The first 5 probe bytes go as "write more" and the remaining 3 as "write last". Only the
    // last piece hands the joined 8 bytes to the dock.
    NvAuxRequest first =
        Request(0x1000, kNvAuxI2cWriteMore, 0x6E, Bytes(probe.begin(), probe.begin() + 5));
    NvAuxRequest last =
        Request(0x1000, kNvAuxI2cWriteLast, 0x6E, Bytes(probe.begin() + 5, probe.end()));
    ASSERT_EQ(Aux(plain, first), kNvOk);
    EXPECT_TRUE(dock->Trace().empty());
    ASSERT_EQ(Aux(plain, last), kNvOk);
    ASSERT_EQ(dock->Trace().size(), 1u);
    EXPECT_EQ(dock->Trace()[0].bytes, probe);

    // Header, then two bytes that end the read: the rest of the reply is gone.
    NvAuxRequest header = Request(0x1000, kNvAuxI2cReadMore, 0x6E, {}, 2);
    // A "read more" leaves the transaction open, so the next read continues the same reply from
    // byte 2.
    ASSERT_EQ(Aux(plain, header), kNvOk);
    EXPECT_EQ(header.reply, kNvAuxAck);
    EXPECT_EQ(Bytes(header.data, header.data + 2), (Bytes{0x6E, 0x85}));
    NvAuxRequest part = Request(0x1000, kNvAuxI2cReadLast, 0x6E, {}, 2);
    ASSERT_EQ(Aux(plain, part), kNvOk);
    EXPECT_EQ(Bytes(part.data, part.data + 2), (Bytes{0xC2, 0x00}));
    // The previous "read last" closed the transaction and dropped the rest of the reply, so this
    // read starts a fresh reply at 0x6E instead of continuing with 0x00, 0x03.
    NvAuxRequest again = Request(0x1000, kNvAuxI2cReadMore, 0x6E, {}, 2);
    ASSERT_EQ(Aux(plain, again), kNvOk);
    EXPECT_NE(Bytes(again.data, again.data + 2), (Bytes{0x00, 0x03}));  // a new reply's start
    EXPECT_EQ(again.data[0], 0x6E);
    EXPECT_EQ(dock->Violations(), 0);
}

TEST_F(NvidiaDriverTest, InjectionsReplaceTheAnswerAndEveryCallIsRecorded) {
    // ClearCalls empties the list returned by Calls, but CallCount still includes the fixture's
    // three calls, as the last check shows.
    driver.ClearCalls();
    // The first injection defers the next two AUX requests and is then used up, so the third read
    // is answered by the dock. The second injection matches native writes only; the third matches
    // the handle lookup for 0x1001 only.
    driver.Inject({.reply = kNvAuxDefer, .times = 2});
    driver.Inject({.reply = 7, .command = kNvAuxNativeWrite});
    driver.Inject({.fn = Fn::DisplayHandle, .status = -5, .display = 0x1001});
    NvAuxRequest r = Request(0x1000, kNvAuxNativeRead, 0x100, {}, 4);
    EXPECT_EQ(Aux(plain, r), kNvOk);
    EXPECT_EQ(r.reply, kNvAuxDefer);
    EXPECT_EQ(Aux(plain, r), kNvOk);
    EXPECT_EQ(r.reply, kNvAuxDefer);
    EXPECT_EQ(Aux(plain, r), kNvOk);
    EXPECT_EQ(r.reply, kNvAuxAck);
    NvAuxRequest w = Request(0x1000, kNvAuxNativeWrite, 0x100, {1, 2});
    EXPECT_EQ(Aux(plain, w), kNvOk);
    EXPECT_EQ(w.reply, 7u);
    NvDisplayHandle h = 0;
    EXPECT_EQ(NvAPI_DISP_GetDisplayHandleFromDisplayId(0x1000, &h), kNvOk);
    EXPECT_EQ(NvAPI_DISP_GetDisplayHandleFromDisplayId(0x1001, &h), -5);
    // Neither the deferred reads nor the write with the injected reply reached the dock.
    EXPECT_EQ(dock->Trace().size(), 1u);  // only the read that was not deferred

    const auto calls = driver.Calls();
    // Six calls are recorded: three reads (0–2), the write (3), and the two handle lookups (4 and
    // 5).
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3].fn, Fn::Aux);
    EXPECT_EQ(calls[3].data, (Bytes{1, 2}));
    EXPECT_EQ(calls[3].length, 2u);
    EXPECT_EQ(calls[5].display, 0x1001u);
    EXPECT_EQ(calls[5].status, -5);
    EXPECT_EQ(calls[5].thread, std::this_thread::get_id());
    EXPECT_EQ(driver.CallCount(), 6u + 3);  // with the fixture's Initialize and handles
}

TEST_F(NvidiaDriverTest, WithoutTheDriverNvapiReportsTheLibraryMissing) {
    // With the driver uninstalled, Initialize reports the library as missing, and later calls
    // report it not initialized. After reinstalling with no adapters, Initialize fails with
    // kNvDeviceNotFound, and the library still stays uninitialized.
    driver.Uninstall();
    EXPECT_EQ(NvAPI_Initialize(), kNvLibraryNotFound);
    uint32_t n = 0;
    NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus];
    EXPECT_EQ(NvAPI_EnumPhysicalGPUs(gpus, &n), kNvNotInitialized);
    driver.Install();
    topology.Adapters().clear();
    EXPECT_EQ(NvAPI_Initialize(), kNvDeviceNotFound);
    EXPECT_EQ(NvAPI_EnumPhysicalGPUs(gpus, &n), kNvNotInitialized);
}

}  // namespace
