/*
 * Tests the DPCD mailbox that carries firmware payloads: finding the command window and ACK buffer
 * through the pointer at DPCD 0x40C, refusing unusable descriptors, splitting a payload across the
 * two halves of the window, and the ACK wait and clear loops. A payload goes into the upper half
 * first. Each half's last byte takes its length after its data, and an ACK read from m_nAckAddr
 * ends the transfer.
 */
#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class MailboxTest : public IspTest {};

TEST_F(MailboxTest, DescriptorIsFoundThroughThePointerAt0x40C) {
    gfx.SetDescriptor(0x21000, 301, 0x11000, 64);
    ASSERT_TRUE(Engine::GetDpcdBufferInfo());
    EXPECT_EQ(Engine::m_nCmdWinAddr, 0x21000u);
    EXPECT_EQ(Engine::m_nCmdWinSize, 301);
    EXPECT_EQ(Engine::m_nAckAddr, 0x11000u);
    // Odd window: the lower half has size / 2 bytes.
    EXPECT_EQ(Engine::m_nHalfStatusAddr[0], 0x21000u + 150 - 1);
    EXPECT_EQ(Engine::m_nHalfStatusAddr[1], 0x21000u + 301 - 1);
    EXPECT_EQ(SpinsOf(2), 1u);
}

TEST_F(MailboxTest, UnusableDescriptorsAreRefused) {
    struct Row {
        const char* name;
        uint16_t winSize;
        uint16_t ackSize;
        std::wstring text;
    };
    // A window must hold 18 to 512 bytes and the ACK buffer must be nonzero; any failure gives
    // GFX_BAD_REPLY with the size in the text.
    const Row rows[] = {
        {"window size 0", 0, 128, L"Getting DPCD buffer info... failed! (Buffer size = 0)"},
        {"ack size 0", 512, 0, L"Getting DPCD buffer info... failed! (Buffer size = 0)"},
        {"window beyond the work buffer", 1024, 128,
         L"Getting DPCD buffer info... failed! (Buffer size = 1024, above 512)"},
        {"window without room for a header", 17, 128,
         L"Getting DPCD buffer info... failed! (Buffer size = 17, below 18)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        gfx.SetDescriptor(0x22000, row.winSize, 0x12000, row.ackSize);
        EXPECT_FALSE(Engine::GetDpcdBufferInfo());
        EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
        EXPECT_EQ(Engine::GetIspErrorText(), row.text);
        // The window address is stored before the checks, so a refused descriptor still replaces
        // it.
        EXPECT_EQ(Engine::m_nCmdWinAddr, 0x22000u);  // replaced all the same
    }
    gfx.SetDescriptor(0x20000, 512, 0x10000, 128);
    Restart();
    EXPECT_TRUE(Engine::GetDpcdBufferInfo());
}

TEST_F(MailboxTest, NullPointerEndsDiscoveryWithoutASecondRead) {
    gfx.dpcd[0x40C] = gfx.dpcd[0x40D] = gfx.dpcd[0x40E] = 0;
    EXPECT_FALSE(Engine::GetDpcdBufferInfo());
    EXPECT_EQ(Engine::GetIspErrorText(), L"Getting DPCD buffer info... failed! (AuxWinAddr = 0)");
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 1u);
}

TEST_F(MailboxTest, FailedDescriptorReadIsAlsoLogged) {
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxRead && c.addr == 0x30000 ? GFX_LIB_ERROR : GFX_OK;
    };
    EXPECT_FALSE(Engine::GetDpcdBufferInfo());
    // The descriptor read fails at 0x30000, where the fake's default pointer leads; the same text
    // goes to both the error record and the log.
    EXPECT_EQ(Engine::GetIspErrorText(), L"Getting DPCD buffer info from 0x30000... failed!");
    EXPECT_EQ(Log(),
              std::vector<std::wstring>{L"Getting DPCD buffer info from 0x30000... failed!"});
}

TEST_F(MailboxTest, PayloadIsSplitUpperHalfFirstInChunksOf131) {
    ASSERT_TRUE(Engine::GetDpcdBufferInfo());
    gfx.calls.clear();
    const wchar_t* reason = L"";
    Bytes frame(510);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i);
    }
    // No mailbox command went before, so the model does not ACK: 2000 polls without one fail.
    EXPECT_EQ(Engine::SendFwPayload(frame.data(), 510, reason), GFX_BAD_REPLY);
    EXPECT_STREQ(reason, L"Reading ACK failed!");
    std::vector<std::pair<uint32_t, int32_t>> writes;
    for (const Call& c : gfx.CallsOf(Kind::AuxWrite)) {
        writes.push_back({c.addr, c.length});
    }
    // The halves are 256 bytes at 0x20000 and 0x20100, each keeping 255 bytes for data. The upper
    // half takes frame bytes 0 to 254 in chunks of 131 and 124, then its length 255 goes to
    // 0x201FF; the lower half repeats this with bytes 255 to 509.
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, int32_t>>{{0x20100, 131},
                                                                 {0x20100 + 131, 124},
                                                                 {0x201FF, 1},
                                                                 {0x20000, 131},
                                                                 {0x20000 + 131, 124},
                                                                 {0x200FF, 1}}));
    EXPECT_EQ(gfx.dpcd[0x201FF], 255);
    EXPECT_EQ(gfx.dpcd[0x200FF], 255);
    EXPECT_EQ(gfx.dpcd[0x20000], 255);  // frame byte 255 starts the lower half

    // 511 bytes exceed the two halves' 510 bytes of data room.
    EXPECT_EQ(Engine::SendFwPayload(frame.data(), 511, reason), GFX_BAD_ARGUMENT);
    EXPECT_STREQ(reason, L"Invalid parameter!");
}

TEST_F(MailboxTest, OddPayloadPutsTheShorterPartInTheUpperHalf) {
    ASSERT_TRUE(Engine::GetDpcdBufferInfo());
    gfx.calls.clear();
    const wchar_t* reason = L"";
    const Bytes frame = {1, 2, 3, 4, 5};
    // Five bytes split 2 and 3: the upper half gets 5 / 2, rounded down.
    Engine::SendFwPayload(frame.data(), 5, reason);
    const auto writes = gfx.CallsOf(Kind::AuxWrite);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0].data, (Bytes{1, 2}));
    EXPECT_EQ(writes[2].data, (Bytes{3, 4, 5}));
}

TEST_F(MailboxTest, PayloadFailures) {
    struct Row {
        const char* name;
        std::function<GfxResult(const Call&)> fail;
        std::function<void(FakeGfx&)> setup;
        GfxResult code;
        const wchar_t* reason;
    };
    // Each row fails one step. A failed transport call keeps its GFX_LIB_ERROR, while a busy half
    // or a wrong ACK gives GFX_BAD_REPLY, and the reason names the step.
    const Row rows[] = {
        {"lower status read fails",
         [](const Call& c) {
             return c.kind == Kind::AuxRead && c.addr == 0x200FF ? GFX_LIB_ERROR : GFX_OK;
         },
         nullptr, GFX_LIB_ERROR, L"Checking F/W buffer status failed!"},
        {"upper half never free", nullptr, [](FakeGfx& g) { g.dpcd[0x201FF] = 9; }, GFX_BAD_REPLY,
         L"F/W buffer not ready!"},
        {"data write fails",
         [](const Call& c) {
             // Only multi-byte writes fail, so it is the data, not the length byte, that is
             // refused.
             return c.kind == Kind::AuxWrite && c.length > 1 ? GFX_LIB_ERROR : GFX_OK;
         },
         nullptr, GFX_LIB_ERROR, L"Sending data of payload failed!"},
        {"length write fails",
         [](const Call& c) {
             return c.kind == Kind::AuxWrite && c.addr == 0x201FF ? GFX_LIB_ERROR : GFX_OK;
         },
         nullptr, GFX_LIB_ERROR, L"Sending length of payload failed!"},
        {"wrong ACK", nullptr,
         [](FakeGfx& g) {
             g.dpcd[0x10000] = 3;
             g.dpcd[0x10001] = 0x0B;
         },
         GFX_BAD_REPLY, L"Reading ACK failed!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        gfx.fail = row.fail;
        if (row.setup) {
            row.setup(gfx);
        }
        const wchar_t* reason = L"";
        const Bytes frame(20, 0x5A);
        EXPECT_EQ(Engine::SendFwPayload(frame.data(), 20, reason), row.code);
        EXPECT_STREQ(reason, row.reason);
    }
}

// A block the chip never took must not count as written.
TEST_F(MailboxTest, WaitAuxAckWithoutAckFails) {
    // Without an ACK, the wait polls 2000 times with a 3 ms pause each before failing.
    EXPECT_EQ(Engine::WaitAuxAck(), GFX_BAD_REPLY);
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 2000u);
    EXPECT_EQ(SpinsOf(3), 2000u);

    gfx.calls.clear();
    gfx.dpcd[0x10000] = 3;
    gfx.dpcd[0x10001] = 0x0C;
    gfx.dpcd[0x10002] = 0xF1;
    // Two reads suffice when the ACK is already in place.
    EXPECT_EQ(Engine::WaitAuxAck(), GFX_OK);
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 2u);
}

TEST_F(MailboxTest, ClearAuxAck) {
    EXPECT_EQ(Engine::ClearAuxAck(), GFX_OK);
    // A chip that keeps its reply: 100 reads of a nonzero byte.
    gfx.tamperRead = [](uint32_t, uint8_t* buf, int32_t) { buf[0] = 3; };
    gfx.calls.clear();
    EXPECT_EQ(Engine::ClearAuxAck(), GFX_BAD_REPLY);
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 100u);
    // With every AUX write failing, the clear is tried 100 times and returns GFX_LIB_ERROR.
    gfx.fail = [](const Call& c) { return c.kind == Kind::AuxWrite ? GFX_LIB_ERROR : GFX_OK; };
    gfx.calls.clear();
    EXPECT_EQ(Engine::ClearAuxAck(), GFX_LIB_ERROR);
    EXPECT_EQ(gfx.CallsOf(Kind::AuxWrite).size(), 100u);
}

}  // namespace
}  // namespace isptest
