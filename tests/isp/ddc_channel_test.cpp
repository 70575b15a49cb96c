/*
 * Tests the engine's DDC/CI framing and reply handling: the XOR checksum over target address and
 * command, AUX forwarding commands sent to the Host at 0x60, the ACK and reply checks, retries on
 * null replies, bounded copies of reply payloads, and memory reads split into pieces. Replies are
 * scripted through gfx.ddcScript, where each entry gives the result and bytes of one DDC read;
 * waits are counted with SpinsOf.
 */
#include <cstring>

#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class DdcChannelTest : public IspTest {};

TEST_F(DdcChannelTest, FixedCommandsCarryTheChecksumOfTheAddressInUse) {
    Engine::m_byDdcAddr = 0x6E;
    // The last byte is the XOR of the target address and every byte before it: 0x6E ^ 0x51 ^ 0x85
    // ^ 0xC2 ^ 0x03 ^ 0x09 = 0x72, and the same bytes with 0x60 give 0x7C, so the checksum follows
    // m_byDdcAddr.
    EXPECT_TRUE(Engine::SendIspDdcCmd(Engine::kEnterIspCmd));
    Engine::m_byDdcAddr = 0x60;
    EXPECT_TRUE(Engine::SendIspDdcCmd(Engine::kEnterIspCmd));
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].addr, 0x6Eu);
    EXPECT_EQ(writes[0].data, (Bytes{0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72}));
    EXPECT_EQ(writes[1].data.back(), 0x7C);
    // 10 ms before the ACK read, which waits 40 ms itself.
    EXPECT_EQ(SpinsOf(10), 2u);
    EXPECT_EQ(SpinsOf(40), 2u);
}

TEST_F(DdcChannelTest, ForwardingGoesToTheHostAt0x60AndRestoresTheAddress) {
    Engine::m_byDdcAddr = 0x6E;
    EXPECT_TRUE(Engine::EnableAuxForwarding(ISP_PORT_1));
    EXPECT_EQ(Engine::m_byDdcAddr, 0x6E);
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].addr, 0x60u);
    // The checksum here uses 0x60, not the 0x6E in m_byDdcAddr: 0x60 ^ 0x51 ^ 0x86 ^ 0xC2 ^ 0x04 ^
    // 0x61 ^ 0x01 = 0x11.
    EXPECT_EQ(writes[0].data, (Bytes{0x51, 0x86, 0xC2, 0x00, 0x00, 0x04, 0x61, 0x01, 0x11}));
    // Port 3 is refused without any write.
    EXPECT_FALSE(Engine::EnableAuxForwarding(3));
    EXPECT_EQ(gfx.CallsOf(Kind::DdcWrite).size(), 1u);
}

TEST_F(DdcChannelTest, ForwardingFailuresAreRecordedAsNack) {
    struct Row {
        const char* name;
        GfxResult readResult;  // of every ACK read
        Bytes reply;
        bool enable;
        const wchar_t* text;
    };
    // Twenty copies of the same read are scripted per row. Whether the read defers, returns a NACK
    // reply or carries a bad checksum, the failure is recorded under ISP_NACK with a text naming
    // the step, and the address in use is restored.
    const Row rows[] = {
        {"defer",
         static_cast<GfxResult>(ISP_DEFER),
         {},
         true,
         L"Enabling AUX forwarding... Read back: Defer"},
        {"nack", GFX_OK, DdcReply(0x60, {0x03, 0x0B}), true,
         L"Enabling AUX forwarding... Read back: NACK"},
        {"checksum", GFX_OK,
         [] {
             Bytes b = DdcAck(0x60);
             // Flipping bit 0 of the ACK's checksum keeps the other bytes right but breaks the
             // sum.
             b.back() ^= 1;
             return b;
         }(),
         false, L"Cancelling AUX forwarding... Read back: Checksum error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        for (int i = 0; i < 20; ++i) {
            gfx.ddcScript.push_back({row.readResult, row.reply});
        }
        Engine::m_byDdcAddr = 0x6E;
        EXPECT_FALSE(row.enable ? Engine::EnableAuxForwarding(ISP_PORT_2)
                                : Engine::CancelAuxForwarding(ISP_PORT_2));
        EXPECT_EQ(Engine::m_byDdcAddr, 0x6E);
        EXPECT_EQ(Engine::GetIspErrorCode(), ISP_NACK);
        EXPECT_EQ(Engine::GetIspErrorText(), row.text);
    }
}

TEST_F(DdcChannelTest, ForwardingWriteFailureRecordsNothing) {
    gfx.fail = [](const Call& c) { return c.kind == Kind::DdcWrite ? GFX_LIB_ERROR : GFX_OK; };
    EXPECT_FALSE(Engine::EnableAuxForwarding(ISP_PORT_1));
    // A failed write is not treated as a NACK, so no error code is recorded.
    EXPECT_EQ(Engine::GetIspErrorCode(), 0);
}

TEST_F(DdcChannelTest, RegisterReadFramesTheCommandAndTakesPayloadBytesFourAndFive) {
    gfx.regs[0xC802] = 0x1234;
    EXPECT_EQ(Engine::ExecuteRegisterRead(0xC802), 0x1234u);
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_EQ(writes.size(), 1u);
    // 0x6E ^ 0x51 ^ 0x87 ^ 0xC2 ^ 0x05 ^ 0x06 ^ 0xC8 ^ 0x02 = 0xB3, where 0xC8, 0x02 is the
    // register address.
    EXPECT_EQ(writes[0].data, (Bytes{0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x06, 0xC8, 0x02, 0xB3}));
}

TEST_F(DdcChannelTest, NullRepliesAreWaitedOutUpToFiftyReads) {
    gfx.ddcScript.push_back({GFX_OK, DdcNull(0x6E)});
    gfx.regs[0xC802] = 0x4901;
    EXPECT_EQ(Engine::ExecuteRegisterRead(0xC802), 0x4901u);
    // One null reply costs one retry: a 10 ms wait before the first read, and one more after the
    // null reply.
    EXPECT_EQ(SpinsOf(10), 2u);  // before the reply and after the null reply

    gfx.regs.clear();  // a chip that never has a reply ready: 50 null replies
    gfx.calls.clear();
    // With no reply ever ready, the read gives up after 50 reads and returns 0xFFFFFFFF with
    // GFX_BAD_REPLY.
    EXPECT_EQ(Engine::ExecuteRegisterRead(0xC802), 0xFFFFFFFFu);
    EXPECT_EQ(gfx.CallsOf(Kind::DdcRead).size(), 50u);
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteRegisterRead: Reading data failed!");
}

TEST_F(DdcChannelTest, AckChecks) {
    struct Row {
        const char* name;
        std::vector<ScriptedRead> reads;
        int32_t expected;
    };
    Bytes badSum = DdcAck(0x6E);
    badSum.back() ^= 0x40;
    // Only transport failures and defers pass through unchanged. A bad checksum gives
    // ISP_CHECKSUM_ERROR, while a wrong reply, bad replies or null replies all end as ISP_NACK. A
    // defer followed by an ACK succeeds, so a defer is retried.
    const Row rows[] = {
        {"ack", {{GFX_OK, DdcAck(0x6E)}}, 0},
        {"wrong checksum, right bytes", {{GFX_OK, badSum}}, ISP_CHECKSUM_ERROR},
        {"not the ack", {{GFX_OK, DdcReply(0x6E, {0x03, 0x0B})}}, ISP_NACK},
        {"bad reply is no ack", std::vector<ScriptedRead>(20, {GFX_BAD_REPLY, {}}), ISP_NACK},
        {"transport failure passes", std::vector<ScriptedRead>(20, {GFX_LIB_ERROR, {}}),
         GFX_LIB_ERROR},
        {"defer passes", std::vector<ScriptedRead>(20, {static_cast<GfxResult>(ISP_DEFER), {}}),
         ISP_DEFER},
        {"twenty null replies", std::vector<ScriptedRead>(20, {GFX_OK, DdcNull(0x6E)}), ISP_NACK},
        {"defer then ack", {{static_cast<GfxResult>(ISP_DEFER), {}}, {GFX_OK, DdcAck(0x6E)}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gfx.ddcScript.assign(row.reads.begin(), row.reads.end());
        Engine::m_byDdcAddr = 0x6E;
        EXPECT_EQ(Engine::ReadDdcAck(false), row.expected);
        gfx.ddcScript.clear();
    }
}

// Replies that cannot be copied whole into the caller's buffer are refused as not correct.
TEST_F(DdcChannelTest, ReplyCopiesAreBounded) {
    struct Row {
        const char* name;
        Bytes payload;  // of the memory-read reply to a 10-byte read
        bool ok;
    };
    // The count byte is the data length plus 3, so 13 announces the 10 bytes after the 0x52 echo.
    Bytes exact = {13, 0x52};
    for (int i = 0; i < 10; ++i) {
        exact.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    Bytes fewer = exact;
    fewer[0] = 12;
    fewer.pop_back();
    Bytes claimsMore = exact;
    claimsMore[0] = 14;  // announces 11 bytes, carries 10
    Bytes countBelow3 = exact;
    countBelow3[0] = 2;
    const Row rows[] = {
        {"exact", exact, true},
        {"fewer than asked", fewer, false},
        {"announces more than asked", claimsMore, false},
        {"count byte below 3", countBelow3, false},
        {"echo only", {3}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        gfx.ddcScript.push_back({GFX_OK, DdcReply(0x6E, row.payload)});
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(Engine::FormatRamReadCmd(0x1B503, 10, buffer), row.ok);
        // Byte 10 must stay 0xEE in every row: nothing is written past the 10 bytes asked for.
        EXPECT_EQ(buffer[10], 0xEE);
        if (row.ok) {
            // 0xA9 is the tenth data byte, so an exact reply is copied whole.
            EXPECT_EQ(buffer[9], 0xA9);
        } else {
            EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
            EXPECT_EQ(Engine::GetIspErrorText(), L"FormatRamReadCmd: Reply not correct!");
        }
    }

    // A reply too short to hold a payload, to a register read.
    Restart();
    // A four-byte reply stops before any payload.
    gfx.ddcScript.push_back({GFX_OK, {0x6E, 0x81, 0xC2, 0x00}});
    EXPECT_EQ(Engine::ExecuteRegisterRead(0xC802), 0xFFFFFFFFu);
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteRegisterRead: Reply not correct!");

    // A payload longer than the caller's buffer is not copied.
    gfx.ddcScript.push_back({GFX_OK, DdcReply(0x6E, Bytes(20, 0x11))});
    uint8_t small[8] = {};
    int32_t n = -1;
    // The 20-byte payload exceeds the 4-byte limit given, so the call returns 0 yet reports 0
    // bytes and leaves the buffer untouched.
    EXPECT_EQ(Engine::ReadDdcReply(small, 4, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(small[0], 0);
}

TEST_F(DdcChannelTest, ReplyChecksumErrorIsCode8) {
    Bytes reply = DdcReply(0x6E, {0x07, 0x06, 0xC8, 0x02, 0x12, 0x34});
    reply.back() ^= 1;
    gfx.ddcScript.push_back({GFX_OK, reply});
    uint8_t payload[16];
    int32_t n = 0;
    // Only the last byte is changed, so everything else parses and only the checksum fails.
    EXPECT_EQ(Engine::ReadDdcReply(payload, sizeof payload, &n), ISP_CHECKSUM_ERROR);
}

TEST_F(DdcChannelTest, MemoryReadsArePiecedAt64KiBBoundaries) {
    std::vector<uint8_t> out(200);
    for (uint32_t i = 0; i < gfx.memory.size(); ++i) {
        gfx.memory[i] = static_cast<uint8_t>(i * 3);
    }
    ASSERT_TRUE(Engine::ReadChipMemory(0x10000 - 16, out.data(), 200));
    std::vector<uint32_t> counts;
    for (const Call& c : gfx.CallsOf(Kind::DdcWrite)) {
        counts.push_back(c.data[14]);
    }
    // Starting at 0xFFF0, the first piece is the 16 bytes up to 0x10000, so no piece crosses that
    // boundary; the eight counts add up to 200.
    EXPECT_EQ(counts, (std::vector<uint32_t>{16, 16, 16, 16, 16, 16, 16, 88}));
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(out[i], static_cast<uint8_t>((0x10000 - 16 + i) * 3)) << i;
    }

    gfx.calls.clear();
    ASSERT_TRUE(Engine::ReadChipMemory(0x1B503, out.data(), 10));
    EXPECT_EQ(gfx.CallsOf(Kind::DdcWrite).size(), 1u);
    gfx.calls.clear();
    // A zero length succeeds without any transfer.
    EXPECT_TRUE(Engine::ReadChipMemory(0x1B503, out.data(), 0));
    EXPECT_TRUE(gfx.calls.empty());
}

TEST_F(DdcChannelTest, MemoryReadAsksForAtMost127Bytes) {
    // (No DDC/CI reply can carry 127 data bytes; only the request is of interest here.)
    gfx.ddcScript.push_back({GFX_LIB_ERROR, {}});
    std::vector<uint8_t> out(200);
    // A request for 200 bytes is capped at 127; byte 14 of the 16-byte request holds the count.
    Engine::FormatRamReadCmd(0x100, 200, out.data());
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data.size(), 16u);
    EXPECT_EQ(writes[0].data[14], 127);
}

TEST_F(DdcChannelTest, SendIspDdcCmdFailures) {
    gfx.fail = [](const Call& c) { return c.kind == Kind::DdcWrite ? GFX_LIB_ERROR : GFX_OK; };
    EXPECT_FALSE(Engine::SendIspDdcCmd(Engine::kEnterIspCmd));
    EXPECT_EQ(Engine::GetIspErrorText(), L"SendIspDdcCmd: Sending AUX failed!");
    EXPECT_FALSE(Engine::SendIspDdcCmd(nullptr));
}

TEST_F(DdcChannelTest, NoBackEndGivesNotReady) {
    // A freshly constructed Engine is expected to have no back end, so sending reports
    // GFX_NOT_READY.
    Engine fresh;
    EXPECT_FALSE(Engine::SendIspDdcCmd(Engine::kEnterIspCmd));
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_NOT_READY);
}

}  // namespace
}  // namespace isptest
