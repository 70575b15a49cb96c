// The Intel back end's transactions and transfers over the simulated Intel driver.
#include "tests/gfx/intel_fixture.h"

namespace inteltest {
namespace {

using gfxtest::Counting;
using gfxtest::Reply;
using gfxtest::Request;
using gfxtest::Shape;
using gfxtest::SpinsOf;

using IntelTransferTest = IntelTest;

// Each case's display answers with a fixed reply, and the read takes it in pieces: a two-byte
// header first, then the rest in pieces of at most 16, with the last piece's first field 1 instead
// of 5. Example 0x96: length 25, so 23 bytes follow the header, read as 16 and then 7. With 0xFF
// the 128 remaining bytes are eight pieces of 16, the eighth being the closing one.
TEST_F(IntelTransferTest, DdcReadsGatherTheReplyByItsLengthByte) {
    struct Case {
        const char* name;
        Bytes reply;
        GfxResult result;
        int32_t length;
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"null reply 0x80", Reply(0x6E, 0x80), GFX_OK, 3, {{5, 2, 0x6E}, {1, 1, 0x6E}}},
        {"0x85", Reply(0x6E, 0x85), GFX_OK, 8, {{5, 2, 0x6E}, {1, 6, 0x6E}}},
        {"0x96", Reply(0x6E, 0x96), GFX_OK, 25, {{5, 2, 0x6E}, {5, 16, 0x6E}, {1, 7, 0x6E}}},
        {"0xFF",
         Reply(0x6E, 0xFF),
         GFX_OK,
         130,
         {{5, 2, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {5, 16, 0x6E},
          {1, 16, 0x6E}}},
        {"0x7E: the header alone", {0x6E, 0x7E}, GFX_OK, 2, {{5, 2, 0x6E}}},
        {"0x7D", {0x6E, 0x7D}, GFX_BAD_REPLY, -1, {{5, 2, 0x6E}}},
        {"foreign source", Reply(0x6F, 0x85), GFX_BAD_REPLY, -1, {{5, 2, 0x6E}}},
    };
    // Each case adds a fresh display (0x301, 0x302, ...), because the topology keeps the earlier
    // ones and every case needs its own reply behind its own ID.
    uint32_t id = 0x300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddReplying(++id, c.reply);
        Open(id);
        // 131 bytes hold the longest reply, 130 for 0xFF, with room to spare.
        uint8_t buffer[131] = {};
        // -1 is also the length every failing case expects, so those cases check the result, not
        // whether the length was written.
        int32_t length = -1;
        EXPECT_EQ(g_GfxLibIntel.DdcAuxRead(0x6E, buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        if (c.result == GFX_OK) {
            // Only the first length bytes are compared, because the simulated reply may be longer
            // than what the length byte announces.
            EXPECT_EQ(Bytes(buffer, buffer + length),
                      Bytes(c.reply.begin(), c.reply.begin() + length));
        }
        EXPECT_EQ(Shape(Requests()), c.requests);
        for (const Call& call : Requests()) {
            EXPECT_EQ(call.method, Method::GetData);
            EXPECT_FALSE(call.lsPcon);
            EXPECT_EQ(call.display, id);
        }
        // A bad or foreign reply is refused by the back end itself, not by the driver, so the
        // error code stays 0.
        EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), 0);
        // Closing ends the instance so the next case's Open starts with a fresh Init on its own
        // display.
        g_GfxLibIntel.Close();
    }
}

// A 17-byte DDC message goes out as 16 bytes and then 1; the pieces differ in the first field (4,
// then 0 for the closing piece).
TEST_F(IntelTransferTest, WritesGoInChunksOfSixteenTheLastClosingTheTransaction) {
    topology.AddDock(0, kDockDisplay, dock);
    Open(kDockDisplay);
    const Bytes message = Counting(17);
    ASSERT_EQ(g_GfxLibIntel.DdcAuxWrite(0x6E, message.data(), 17), GFX_OK);
    std::vector<Call> calls = Requests();
    EXPECT_EQ(Shape(calls), (std::vector<Request>{{4, 16, 0x6E}, {0, 1, 0x6E}}));
    EXPECT_EQ(calls[0].data, Bytes(message.begin(), message.begin() + 16));
    EXPECT_EQ(calls[1].data, Bytes{17});
    EXPECT_EQ(calls[0].method, Method::SetData);
    // The dock received one message (which its framing check refuses: it is not DDC/CI).
    ASSERT_EQ(dock->Trace().size(), 1u);
    EXPECT_EQ(dock->Trace()[0].bytes, message);

    // Native AUX transfers split at 16 too, and each piece's address advances by its length:
    // 0x20010 for 16 bytes, then 0x20020 for the last 4.
    driver.ClearCalls();
    const Bytes dpcd = Counting(20, 0x40);
    ASSERT_EQ(g_GfxLibIntel.NativeAuxWrite(0x20010, dpcd.data(), 20), GFX_OK);
    Bytes back(20);
    ASSERT_EQ(g_GfxLibIntel.NativeAuxRead(0x20010, back.data(), 20), GFX_OK);
    calls = Requests();
    EXPECT_EQ(Shape(calls),
              (std::vector<Request>{
                  {8, 16, 0x20010}, {8, 4, 0x20020}, {9, 16, 0x20010}, {9, 4, 0x20020}}));
    EXPECT_EQ(calls[1].data, Bytes(dpcd.begin() + 16, dpcd.end()));
    // A 5 ms spin here would mean the back end paced the pieces; only deferred calls earn one.
    EXPECT_EQ(SpinsOf(clock.clock(), 5000), 0u);  // no pacing between chunks
}

// The cases that set only .times report code 70 and the text "AUX defer", so their injected status
// is 70; a call answered that way is sent again, up to six calls in all.
TEST_F(IntelTransferTest, DefersAreSentAgainUpToSixCalls) {
    topology.AddDock(0, kDockDisplay, dock);
    struct Case {
        const char* name;
        sim::IntelDriver::Injection injection;
        bool write;
        uint32_t address;
        GfxResult result;
        size_t calls;
        int32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"deferred twice, then read", {.times = 2}, false, 0x100, GFX_OK, 3, 0, L""},
        {"deferred for ever",
         {.times = sim::kAlways},
         false,
         0x100,
         GFX_LIB_ERROR,
         6,
         70,
         L"Native-AUX-Read: failed! (AUX defer)"},
        {"deferred write to the command window: once",
         {.times = sim::kAlways},
         true,
         0x20000,
         GFX_LIB_ERROR,
         1,
         70,
         L"Native-AUX-Write: failed! (AUX defer)"},
        {"deferred write next to it: six times",
         {.times = sim::kAlways},
         true,
         0x20001,
         GFX_LIB_ERROR,
         6,
         70,
         L"Native-AUX-Write: failed! (AUX defer)"},
        {"0x10046 is named a defer but not sent again",
         {.status = 0x10046},
         false,
         0x100,
         GFX_LIB_ERROR,
         1,
         0x10046,
         L"Native-AUX-Read: failed! (AUX defer)"},
        {"timeout",
         {.status = 71},
         true,
         0x100,
         GFX_LIB_ERROR,
         1,
         71,
         L"Native-AUX-Write: failed! (AUX timeout)"},
        {"unnamed status",
         {.status = 0x1234},
         false,
         0x100,
         GFX_LIB_ERROR,
         1,
         0x1234,
         L"Native-AUX-Read: failed! (Err code: 0x1234)"},
        {"failed call with status 0",
         {.status = 0, .result = platform::kComFail},
         false,
         0x100,
         GFX_LIB_ERROR,
         1,
         platform::kComFail,
         L"Native-AUX-Read: failed! (Err code: 0x4005)"},
    };
    // Open runs before the injection is set, so Init and SetPort are not hit by it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kDockDisplay);
        driver.ClearInjections();
        driver.Inject(c.injection);
        // Clearing the waits leaves only this transfer's spins to count.
        clock->ClearWaits();
        Bytes bytes(8, 0x11);
        const GfxResult r = c.write ? g_GfxLibIntel.NativeAuxWrite(c.address, bytes.data(), 8)
                                    : g_GfxLibIntel.NativeAuxRead(c.address, bytes.data(), 8);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Requests().size(), c.calls);
        // Only status 70 is sent again with a wait; 0x10046 carries the same name but ends at the
        // first call.
        const bool deferred = c.injection.status == 70;
        // 5 ms after each deferred call.
        const size_t deferredCalls = c.result == GFX_OK ? c.calls - 1 : c.calls;
        EXPECT_EQ(SpinsOf(clock.clock(), 5000), deferred ? deferredCalls : 0u);
        EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), c.code);
        EXPECT_EQ(g_GfxLibIntel.GetErrorText(), c.text);
        g_GfxLibIntel.Close();
    }
}

// Port 13 is marked LS-PCON, so every request uses the 160-byte record with the LS-PCON flag, and
// the error texts carry an "(LS-PCON)" label.
TEST_F(IntelTransferTest, LsPconPortsUseTheLargeRecordAndTheirOwnTexts) {
    sim::Display& port = topology.AddDock(0, 13, dock);
    port.extra[sim::kLsPconExtra] = 1;
    Open(13);
    const Bytes& probe = gfxtest::kProbe6E;
    ASSERT_EQ(g_GfxLibIntel.DdcAuxWrite(0x6E, probe.data(), 8), GFX_OK);
    uint8_t reply[131];
    int32_t length = 0;
    ASSERT_EQ(g_GfxLibIntel.DdcAuxRead(0x6E, reply, &length), GFX_OK);
    EXPECT_EQ(Bytes(reply, reply + length),
              (Bytes{0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76}));
    uint8_t dpcd[4];
    ASSERT_EQ(g_GfxLibIntel.NativeAuxRead(0x100, dpcd, 4), GFX_OK);
    // 4 requests: the 8-byte write as one piece, the read as header plus 6, and the 4-byte native
    // read.
    ASSERT_EQ(Requests().size(), 4u);
    for (const Call& c : Requests()) {
        EXPECT_TRUE(c.lsPcon);
        EXPECT_EQ(c.size, 160u);
        EXPECT_EQ(c.display, 13u);
        EXPECT_EQ(c.status, 0u);
    }
    EXPECT_EQ(dock->Violations(), 0);

    const std::pair<sim::IntelDriver::Method, const wchar_t*> failures[] = {
        {Method::SetData, L"DDC-AUX-Write (LS-PCON): failed! (AUX timeout)"},
        {Method::GetData, L"DDC-AUX-Read (LS-PCON): Reading len bytes failed! (AUX timeout)"},
    };
    // Each failure injects status 71 on one method alone, so the write case fails in SetData and
    // the read case fails when reading the header, which its text names as "len bytes".
    for (const auto& [method, text] : failures) {
        driver.Inject({.status = 71, .method = method});
        const GfxResult r = method == Method::SetData
                                ? g_GfxLibIntel.DdcAuxWrite(0x6E, probe.data(), 8)
                                : g_GfxLibIntel.DdcAuxRead(0x6E, reply, &length);
        EXPECT_EQ(r, GFX_LIB_ERROR);
        EXPECT_EQ(g_GfxLibIntel.GetErrorText(), text);
    }
    // An LS-PCON port is not reached through the ordinary record, nor a display through the
    // large one.
    g_GfxLibIntel.SetPort(12);
    // ID 12 is taken the LS-PCON way, and with no such port in the topology the driver answers
    // "invalid monitor ID".
    EXPECT_EQ(g_GfxLibIntel.NativeAuxRead(0x100, dpcd, 4), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(),
              L"Native-AUX-Read (LS-PCON): failed! (invalid monitor ID)");
}

// The reply is 25 bytes, read as a header and two more pieces; skipping two GetData calls places
// the timeout past the header, so the text names the data read, not the length.
TEST_F(IntelTransferTest, ADataReadFailureLeavesTheBufferAndLengthAlone) {
    AddReplying(0x101, Reply(0x6E, 0x96));
    Open(0x101);
    driver.Inject({.status = 71, .skip = 2, .method = Method::GetData});
    uint8_t buffer[131] = {0xEE};
    int32_t length = -5;
    EXPECT_EQ(g_GfxLibIntel.DdcAuxRead(0x6E, buffer, &length), GFX_LIB_ERROR);
    // Although part of the reply has come back, neither the length nor the first byte changes.
    EXPECT_EQ(length, -5);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"DDC-AUX-Read: Reading data failed! (AUX timeout)");
    // The next transfer resets the code and keeps the text.
    EXPECT_EQ(g_GfxLibIntel.DdcAuxWrite(0x6E, buffer, 8), GFX_OK);
    EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), 0);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"DDC-AUX-Read: Reading data failed! (AUX timeout)");
}

// No Init has run, so no instance exists: the transfer fails before any driver call, with code -1
// shown as 0xFFFF.
TEST_F(IntelTransferTest, WithoutAnInstanceEveryTransferFailsWithMinusOne) {
    g_GfxLibIntel.SetPort(kDockDisplay);
    const Bytes b(4);
    EXPECT_EQ(g_GfxLibIntel.DdcAuxWrite(0x6E, b.data(), 4), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibIntel.GetErrorCode(), -1);
    EXPECT_EQ(g_GfxLibIntel.GetErrorText(), L"DDC-AUX-Write: failed! (Err code: 0xFFFF)");
    EXPECT_TRUE(driver.Calls().empty());
}

// Unlike the others' SetPort, Intel's selects the port for the transfers, as a scan would (the
// refusals before a scan and of bad arguments are the contract test's).
TEST_F(IntelTransferTest, SetPortSelectsThePortWithoutAScan) {
    topology.AddDock(0, kDockDisplay, dock);
    ASSERT_EQ(g_GfxLibIntel.Init(), GFX_OK);
    g_GfxLibIntel.SetPort(kDockDisplay);
    EXPECT_TRUE(gfxtest::Exchange(g_GfxLibIntel));
    // The exchange's four requests all reach the port SetPort chose, with no scan before them.
    ASSERT_EQ(Requests().size(), 4u);
    for (const Call& c : Requests()) {
        EXPECT_EQ(c.display, kDockDisplay);
    }
    EXPECT_EQ(dock->Violations(), 0);
}

// Statuses and texts are checked as the back end spells them; an unnamed status is shown in hex
// with four digits.
TEST(IntelNamesTest, CuiStatusAndDisplayTypeNames) {
    using gfx::intel::GetCuiErrorName;
    EXPECT_EQ(GetCuiErrorName(0), L"");
    EXPECT_EQ(GetCuiErrorName(9), L"invliad config flag");
    EXPECT_EQ(GetCuiErrorName(10), L"set configration error");
    EXPECT_EQ(GetCuiErrorName(0x43), L"invalid AUX device");
    EXPECT_EQ(GetCuiErrorName(0x50), L"unsupported version");
    EXPECT_EQ(GetCuiErrorName(0x51), L"Err code: 0x0051");
    EXPECT_EQ(GetCuiErrorName(0x10046), L"AUX defer");
    EXPECT_EQ(GetCuiErrorName(-1), L"Err code: 0xFFFF");
    using gfx::intel::GetCuiDisplayTypeName;
    // Indexed by display type: both 6 and 8 are "Unknown", and 7 is "DP".
    const wchar_t* names[] = {L"NULL", L"CRT",     L"Local FP", L"External FP", L"TV",
                              L"HDMI", L"Unknown", L"DP",       L"Unknown"};
    for (uint32_t t = 0; t < 9; ++t) {
        EXPECT_EQ(GetCuiDisplayTypeName(t), names[t]) << t;
    }
}

}  // namespace
}  // namespace inteltest
