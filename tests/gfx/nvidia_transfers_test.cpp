// The NVIDIA back end's AUX transaction and transfers over the simulated NVIDIA driver.
#include "gfx/backend_common.h"
#include "tests/gfx/nvidia_fixture.h"

namespace nvidiatest {
namespace {

using gfxtest::Counting;
using gfxtest::Reply;
using gfxtest::Request;
using gfxtest::Shape;

using NvidiaTransferTest = NvidiaTest;
using U = std::vector<uint64_t>;

// A DDC read first fetches a two-byte header. The second byte gives the total length as byte -
// 0x7D: 0x85 -> 8, and 0xFF -> 130. The remaining bytes are read in pieces of up to 16. A piece
// that has more after it uses type 6, and the last piece uses type 3. For example, 0xA3 -> 38
// bytes: 2 in the header, then 16 + 16 + 4.
TEST_F(NvidiaTransferTest, DdcReadsGatherTheReplyByItsLengthByte) {
    struct Case {
        const char* name;
        Bytes reply;
        GfxResult result;
        int32_t length;
        std::vector<Request> requests;
        U spins;
        const wchar_t* text;
    };
    // The header request is type 6 for 2 bytes at address 0x6E.
    const Request header = {6, 2, 0x6E};
    // 0x7D, 0x7E and 0x7F give totals of 0, 1 and 2, which are refused after the header alone. A
    // first byte other than 0x6E is refused too. length stays -1 in all of these.
    const Case cases[] = {
        {"null reply 0x80", Reply(0x6E, 0x80), GFX_OK, 3, {header, {3, 1, 0x6E}}, {500, 1000}, L""},
        {"0x85", Reply(0x6E, 0x85), GFX_OK, 8, {header, {3, 6, 0x6E}}, {500, 1000}, L""},
        {"0xA3",
         Reply(0x6E, 0xA3),
         GFX_OK,
         38,
         {header, {6, 16, 0x6E}, {6, 16, 0x6E}, {3, 4, 0x6E}},
         {500, 1000, 1000, 1000},
         L""},
        {"0xFF",
         Reply(0x6E, 0xFF),
         GFX_OK,
         130,
         {header,
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {6, 16, 0x6E},
          {3, 16, 0x6E}},
         {500, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
         L""},
        {"0x7D", {0x6E, 0x7D}, GFX_BAD_REPLY, -1, {header}, {}, L"Reply size (0) not correct!"},
        // Mend: fewer than 3 bytes is no reply at all.
        {"0x7E", {0x6E, 0x7E}, GFX_BAD_REPLY, -1, {header}, {}, L"Reply size (1) not correct!"},
        {"0x7F", {0x6E, 0x7F}, GFX_BAD_REPLY, -1, {header}, {}, L"Reply size (2) not correct!"},
        {"foreign source",
         Reply(0x6F, 0x85),
         GFX_BAD_REPLY,
         -1,
         {header},
         {},
         L"Reply format not correct! (data[0] = 0x6F)"},
    };
    Select();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replying(c.reply);
        driver.ClearCalls();
        clock->ClearWaits();
        // The buffer has room for the largest reply, 130 bytes.
        uint8_t buffer[131] = {};
        int32_t length = -1;
        EXPECT_EQ(g_GfxLibNvidia.DdcAuxRead(0x6E, buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        if (c.result == GFX_OK) {
            // A successful read hands back the whole reply, header included.
            EXPECT_EQ(Bytes(buffer, buffer + length), c.reply);
        }
        EXPECT_EQ(Shape(driver.AuxCalls()), c.requests);
        EXPECT_EQ(Spins(), c.spins);
        // Refused replies set only the error text. The kept code stays 0 in every case.
        EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), 0);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), c.text);
        for (const Call& call : driver.AuxCalls()) {
            EXPECT_EQ(call.display, kDockDisplay);
            EXPECT_EQ(call.status, 0);
        }
    }
}

// Writes go out in pieces of at most 16 bytes, 20 -> 16 + 4. A DDC write piece that has more after
// it uses type 5, and the last piece uses type 2. Native writes and reads use types 0 and 1, and
// the address advances 16 per piece.
TEST_F(NvidiaTransferTest, WritesAndNativeReadsGoInPiecesOfSixteenEachPaced) {
    Select();
    const Bytes message = Counting(20);
    ASSERT_EQ(g_GfxLibNvidia.DdcAuxWrite(0x6E, message.data(), 20), GFX_OK);
    std::vector<Call> calls = driver.AuxCalls();
    // Each DDC write piece is followed by a wait of 1500, against 1000 for native pieces.
    EXPECT_EQ(Shape(calls), (std::vector<Request>{{5, 16, 0x6E}, {2, 4, 0x6E}}));
    EXPECT_EQ(calls[0].data, Bytes(message.begin(), message.begin() + 16));
    EXPECT_EQ(calls[1].data, Bytes(message.begin() + 16, message.end()));
    EXPECT_EQ(Spins(), (U{1500, 1500}));
    // The dock received one message (which its framing check refuses: it is not DDC/CI).
    ASSERT_EQ(dock->Trace().size(), 1u);
    EXPECT_EQ(dock->Trace()[0].bytes, message);

    driver.ClearCalls();
    ASSERT_EQ(g_GfxLibNvidia.DdcAuxWrite(0x6E, message.data(), 16), GFX_OK);
    // A 16-byte message fits in one piece, so it goes out as the last piece, type 2.
    EXPECT_EQ(Shape(driver.AuxCalls()), (std::vector<Request>{{2, 16, 0x6E}}));

    driver.ClearCalls();
    clock->ClearWaits();
    // The values start at 0x40, so they differ from the earlier message, and reading them back
    // proves the round trip.
    const Bytes dpcd = Counting(20, 0x40);
    ASSERT_EQ(g_GfxLibNvidia.NativeAuxWrite(0x20010, dpcd.data(), 20), GFX_OK);
    Bytes back(20);
    ASSERT_EQ(g_GfxLibNvidia.NativeAuxRead(0x20010, back.data(), 20), GFX_OK);
    EXPECT_EQ(back, dpcd);
    calls = driver.AuxCalls();
    EXPECT_EQ(Shape(calls),
              (std::vector<Request>{
                  {0, 16, 0x20010}, {0, 4, 0x20020}, {1, 16, 0x20010}, {1, 4, 0x20020}}));
    EXPECT_EQ(calls[1].data, Bytes(dpcd.begin() + 16, dpcd.end()));
    EXPECT_EQ(Spins(), (U{1000, 1000, 1000, 1000}));
}

// A DEFER reply makes the back end send the same request again, up to three calls in all, with a
// wait of 5000 after each DEFER. The kept code is the last reply value or the driver status, with
// a text naming the operation.
TEST_F(NvidiaTransferTest, TransactionsSendADeferredRequestAgainUpToThreeCalls) {
    enum Op { kNativeRead, kNativeWrite, kDdcRead, kDdcWrite };
    struct Case {
        const char* name;
        std::vector<sim::NvidiaDriver::Injection> injections;
        Op op;
        GfxResult result;
        // calls counts the AUX calls the driver saw, and deferWaits counts the waits of 5000.
        size_t calls;
        size_t deferWaits;
        int32_t code;
        const wchar_t* text;
    };
    // skip = 1 passes the first call (the header), so the injection hits the data request. A
    // deferred data request therefore makes 4 calls: the header and three tries. Three DEFERs in a
    // row also mean three waits, so even the last DEFER waits before the failure.
    const Case cases[] = {
        {"deferred twice, then ACK", {{.times = 2}}, kNativeRead, GFX_OK, 3, 2, 0, L""},
        {"deferred three times",
         {{.times = sim::kAlways}},
         kNativeWrite,
         GFX_LIB_ERROR,
         3,
         3,
         2,
         L"NativeAuxWrite... failed!"},
        {"NACK", {{.reply = 1}}, kDdcWrite, GFX_LIB_ERROR, 1, 0, 1, L"DdcAuxWrite... failed!"},
        // Mend: only an ACK carried the request.
        {"unknown reply value",
         {{.reply = 7}},
         kNativeRead,
         GFX_LIB_ERROR,
         1,
         0,
         7,
         L"NativeAuxRead... failed!"},
        {"status -3 on the header",
         {{.status = -3}},
         kDdcRead,
         GFX_LIB_ERROR,
         1,
         0,
         -3,
         L"NVAPI not implemented!"},
        {"another status on the header",
         {{.status = -1}},
         kDdcRead,
         GFX_LIB_ERROR,
         1,
         0,
         -1,
         L"Reading 2 length-bytes failed"},
        {"NACK on the header",
         {{.reply = 1}},
         kDdcRead,
         GFX_LIB_ERROR,
         1,
         0,
         1,
         L"Reading 2 length-bytes failed"},
        {"a failing data request",
         {{.status = -1, .skip = 1}},
         kDdcRead,
         GFX_LIB_ERROR,
         2,
         0,
         -1,
         L"DdcAuxRead... failed!"},
        {"a deferred data request",
         {{.times = sim::kAlways, .skip = 1}},
         kDdcRead,
         GFX_LIB_ERROR,
         4,
         3,
         2,
         L"DdcAuxRead... failed!"},
        // Mend: success without a reply written acknowledged nothing, whatever the field held
        // before the call (the zeroed request's 0, an earlier request's ACK or DEFER).
        {"no reply written",
         {{.leaveReply = true}},
         kNativeWrite,
         GFX_LIB_ERROR,
         1,
         0,
         gfx::kNoAuxOutcome,
         L"NativeAuxWrite... failed!"},
        {"no reply written after a DEFER",
         {{}, {.leaveReply = true}},
         kNativeWrite,
         GFX_LIB_ERROR,
         2,
         1,
         gfx::kNoAuxOutcome,
         L"NativeAuxWrite... failed!"},
        {"no reply written to the header",
         {{.leaveReply = true}},
         kDdcRead,
         GFX_LIB_ERROR,
         1,
         0,
         gfx::kNoAuxOutcome,
         L"Reading 2 length-bytes failed"},
        {"no reply written after the header's ACK",
         {{.skip = 1, .leaveReply = true}},
         kDdcRead,
         GFX_LIB_ERROR,
         2,
         0,
         gfx::kNoAuxOutcome,
         L"DdcAuxRead... failed!"},
    };
    Select();
    const Bytes& probe = gfxtest::kProbe6E;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.ClearInjections();
        // The hub chip's answer waits to be read (and a half-read one from before is gone).
        ASSERT_EQ(g_GfxLibNvidia.DdcAuxWrite(0x6E, probe.data(), 8), GFX_OK);
        for (const auto& i : c.injections) {
            driver.Inject(i);
        }
        driver.ClearCalls();
        clock->ClearWaits();
        uint8_t buffer[131];
        // 0xEE marks every byte, so a failed read that wrote into the buffer would show.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        int32_t length = -5;
        GfxResult r = GFX_OK;
        switch (c.op) {
            case kNativeRead:
                r = g_GfxLibNvidia.NativeAuxRead(0x100, buffer, 8);
                break;
            case kNativeWrite:
                r = g_GfxLibNvidia.NativeAuxWrite(0x100, buffer, 8);
                break;
            case kDdcRead:
                r = g_GfxLibNvidia.DdcAuxRead(0x6E, buffer, &length);
                break;
            case kDdcWrite:
                r = g_GfxLibNvidia.DdcAuxWrite(0x6E, buffer, 8);
                break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(driver.AuxCalls().size(), c.calls);
        // Only waits of 5000 are counted, which separates DEFER pauses from the usual pacing
        // waits.
        EXPECT_EQ(gfxtest::SpinsOf(clock.clock(), 5000), c.deferWaits);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), c.code);
        EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), c.text);
        if (r != GFX_OK && (c.op == kDdcRead || c.op == kNativeRead)) {
            // A failed read hands back nothing: no zeroed data taken as read.
            EXPECT_EQ(buffer[0], 0xEE);
            EXPECT_EQ(length, -5);
        }
    }

    // The next transfer that succeeds leaves no kept error.
    driver.ClearInjections();
    uint8_t dpcd[4];
    // After all the failures above, one successful read clears the kept code and text.
    EXPECT_EQ(g_GfxLibNvidia.NativeAuxRead(0x100, dpcd, 4), GFX_OK);
    EXPECT_EQ(g_GfxLibNvidia.GetErrorCode(), 0);
    EXPECT_EQ(g_GfxLibNvidia.GetErrorText(), L"");
}

// A native read of 20 bytes whose second piece fails.
TEST_F(NvidiaTransferTest, AFailedNativeReadKeepsThePiecesReadBeforeIt) {
    Select();
    const Bytes dpcd = Counting(20, 0x40);
    ASSERT_EQ(g_GfxLibNvidia.NativeAuxWrite(0x20010, dpcd.data(), 20), GFX_OK);
    // skip = 1 lets the first 16-byte piece succeed and fails the second.
    driver.Inject({.status = -1, .skip = 1});
    Bytes back(20, 0xEE);
    EXPECT_EQ(g_GfxLibNvidia.NativeAuxRead(0x20010, back.data(), 20), GFX_LIB_ERROR);
    // The first piece's bytes stay in the buffer, and the failed piece's four bytes are untouched.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Bytes(dpcd.begin(), dpcd.begin() + 16));
    EXPECT_EQ(Bytes(back.begin() + 16, back.end()), Bytes(4, 0xEE));
}

// SetPort selects nothing here: the display is the scan's alone (the refusals before a scan and
// of bad arguments are the contract test's).
TEST_F(NvidiaTransferTest, SetPortSelectsNothing) {
    // Init without a scan, then SetPort with a real display id.
    topology.AddDock(0, kDockDisplay, dock);
    ASSERT_EQ(g_GfxLibNvidia.Init(), GFX_OK);
    g_GfxLibNvidia.SetPort(kDockDisplay);
    // The three transfers are all refused as not ready, and none reaches the driver.
    EXPECT_EQ(gfxtest::WritesAndNativeRead(g_GfxLibNvidia, 4),
              std::vector<GfxResult>(3, GFX_NOT_READY));
    EXPECT_TRUE(driver.AuxCalls().empty());
}

// Connector codes and MST node types, mapped to their display names.
TEST(NvidiaNamesTest, ConnectorAndNodeTypeNames) {
    using gfx::nvidia::GetNvConnectorTypeName;
    // Codes without a name, such as 0x12, 0x62 and 0xFFFFFFFF, give "Unknown".
    const std::pair<uint32_t, const wchar_t*> connectors[] = {
        {0x00, L"VGA"},
        {0x10, L"TV_Composite"},
        {0x11, L"TV_S-Video"},
        {0x13, L"TV_Component"},
        {0x14, L"TV_SCART"},
        {0x16, L"TV_SCART EIAJ4120"},
        {0x17, L"TV_HDTV EIAJ4120"},
        {0x18, L"PC_HDTV"},
        {0x1A, L"PC_Composite"},
        {0x20, L"DVI-I_S-Video"},
        {0x21, L"DVI-I_Composite"},
        {0x30, L"DVI-I"},
        {0x31, L"DVI-D"},
        {0x32, L"ADC"},
        {0x38, L"DVI-I_1"},
        {0x39, L"DVI-I_2"},
        {0x40, L"SPWG"},
        {0x41, L"OEM"},
        {0x46, L"DP_External"},
        {0x47, L"DP_Internal"},
        {0x48, L"DP_Mini"},
        {0x61, L"HDMI-A"},
        {0x63, L"HDMI-C_Mini"},
        {0x64, L"LFH_DP-1"},
        {0x65, L"LFH_DP-2"},
        {0x70, L"Virtual WFD"},
        {0x12, L"Unknown"},
        {0x62, L"Unknown"},
        {0xFFFFFFFF, L"Unknown"},
    };
    for (const auto& [code, name] : connectors) {
        EXPECT_EQ(GetNvConnectorTypeName(code), name) << code;
    }
    using gfx::nvidia::GetNvNodeTypeName;
    // Node types 0 to 3 and -1 have names. Any other value, such as 4 or -2, gives an empty string
    // rather than "Unknown".
    EXPECT_EQ(GetNvNodeTypeName(0), L"DP");
    EXPECT_EQ(GetNvNodeTypeName(1), L"HDMI");
    EXPECT_EQ(GetNvNodeTypeName(2), L"DVI");
    EXPECT_EQ(GetNvNodeTypeName(3), L"VGA");
    EXPECT_EQ(GetNvNodeTypeName(-1), L"Unknown");
    EXPECT_EQ(GetNvNodeTypeName(4), L"");
    EXPECT_EQ(GetNvNodeTypeName(-2), L"");
}

}  // namespace
}  // namespace nvidiatest
