/*
 * Checks the engine's flash steps against the fake back end. These cover CRC and block framing,
 * block writes through the mailbox with blank blocks skipped, flash-ID reads, choosing the erase
 * area and counting its progress, the reset command, and the firmware write for each update mode.
 * Each test sets the engine's static state, such as progress totals, mode and lengths, and then
 * calls one step. It checks the bus calls the fake recorded, the error code and text, the log
 * lines, and the waits on the virtual clock. gfx.fail and gfx.tamperRead let a test fail a chosen
 * call or alter the bytes a read returns.
 */
#include <cstring>

#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class FlashTest : public IspTest {
  protected:
    // Selects the Sorvin chip parameters before each test body, so the bus addresses and values
    // expected below are those of that chip.
    FlashTest() { Engine::SetChipParams(CHIP_SORVIN); }
};

TEST_F(FlashTest, Crc16) {
    // An empty input gives 0x1021 rather than 0.
    EXPECT_EQ(Engine::CalcCrc16(nullptr, 0), 0x1021);
    EXPECT_EQ(Engine::CalcCrc16(reinterpret_cast<const uint8_t*>("abc"), 3), 0xEB62);
    uint8_t frame[8];
    uint32_t length = 0;
    bool write = false;
    ASSERT_TRUE(
        Engine::FormatFwBlock(reinterpret_cast<const uint8_t*>("abc"), 3, frame, &length, &write));
    // The frame is seven bytes for three bytes of data. Bytes 3 to 6 hold two zeros and then the
    // CRC of "abc", 0xEB62, high byte first, which is the same value computed just above.
    EXPECT_EQ(length, 7u);
    EXPECT_TRUE(write);
    EXPECT_EQ(Bytes(frame + 3, frame + 7), (Bytes{0x00, 0x00, 0xEB, 0x62}));
    const uint8_t blank[2] = {0xFF, 0xFF};
    // A block made only of 0xFF bytes still formats, but it reports write as false; the writer
    // relies on this to skip blank blocks.
    Engine::FormatFwBlock(blank, 2, frame, &length, &write);
    EXPECT_FALSE(write);
    // A zero length is refused outright.
    EXPECT_FALSE(Engine::FormatFwBlock(blank, 0, frame, &length, &write));
}

TEST_F(FlashTest, BlocksAreWrittenThroughTheMailboxAndBlankOnesSkipped) {
    // 1000 bytes of data followed by 504 blank bytes, so the second call below gets a block that
    // is all 0xFF.
    Bytes image(1000 + 504, 0xFF);
    for (int i = 0; i < 1000; ++i) {
        image[i] = static_cast<uint8_t>(i);
    }
    // A large total keeps the 1000 units added here below the clamp that the erase tests show,
    // where done stops at the total minus 1.
    Engine::m_nProgressTotal = 100000;
    ASSERT_TRUE(Engine::ExecuteFwWriteBlock(image.data(), 1000, 0));
    // The 1000 bytes go out as two blocks, 504 and then 496, with no CRC error seen by the fake.
    EXPECT_EQ(gfx.blocksWritten, 2);
    EXPECT_EQ(gfx.crcErrors, 0);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1000, gfx.flash.begin()));
    // Headers name 504 and 496 bytes at the flash base.
    std::vector<Bytes> headers;
    for (const Call& c : gfx.CallsOf(Kind::AuxWrite)) {
        if (c.addr == 0x20000 && c.length == 8) {
            headers.push_back(c.data);
        }
    }
    // Each 8-byte header holds a 4-byte big-endian flash address, two zero bytes and a 2-byte
    // length. The first is 0x00400000 with 0x01F8 = 504, and the second is 0x00400000 + 504 =
    // 0x004001F8 with 0x01F0 = 496.
    EXPECT_EQ(headers, (std::vector<Bytes>{{0x00, 0x40, 0x00, 0x00, 0, 0, 0x01, 0xF8},
                                           {0x00, 0x40, 0x01, 0xF8, 0, 0, 0x01, 0xF0}}));
    // Progress grows by the number of bytes written, 1000.
    EXPECT_EQ(Engine::m_nProgressDone.load(), 1000u);
    // Exactly one 15 ms spin wait over both blocks.
    EXPECT_EQ(SpinsOf(15), 1u);

    gfx.calls.clear();
    // For the all-blank tail at offset 1000, the call succeeds with no bus call at all and adds no
    // progress.
    EXPECT_TRUE(Engine::ExecuteFwWriteBlock(image.data() + 1000, 504, 1000));
    EXPECT_TRUE(gfx.calls.empty());
    EXPECT_EQ(Engine::m_nProgressDone.load(), 1000u);
}

TEST_F(FlashTest, WriteFailures) {
    struct Row {
        const char* name;
        std::function<GfxResult(const Call&)> fail;
        bool silentChip;
        int32_t code;
        std::wstring text;
    };
    // Builds a hook that fails only AuxWrite calls of one address and length; every other call
    // succeeds.
    const auto auxWriteTo = [](uint32_t addr, int32_t len) {
        return [addr, len](const Call& c) {
            return c.kind == Kind::AuxWrite && c.addr == addr && c.length == len ? GFX_LIB_ERROR
                                                                                 : GFX_OK;
        };
    };
    // Each row breaks one step of the block write. The error text carries the flash offset passed
    // in (0x0), and no progress is counted for a failed block.
    const Row rows[] = {
        {"command", auxWriteTo(0x20001, 2), false, GFX_LIB_ERROR,
         L"ExecuteFwWriteBlock (0x0): Sending cmd failed!"},
        {"command status",
         [](const Call& c) {
             return c.kind == Kind::AuxRead && c.addr == 0x10000 ? GFX_LIB_ERROR : GFX_OK;
         },
         false, GFX_LIB_ERROR, L"ExecuteFwWriteBlock (0x0): Reading cmd status failed!"},
        {"buffer",
         [](const Call& c) {
             return c.kind == Kind::AuxRead && c.addr == 0x200FF ? GFX_LIB_ERROR : GFX_OK;
         },
         false, GFX_LIB_ERROR, L"ExecuteFwWriteBlock (0x0): Checking F/W buffer failed!"},
        {"address", auxWriteTo(0x20000, 8), false, GFX_LIB_ERROR,
         L"ExecuteFwWriteBlock (0x0): Sending F/W address failed!"},
        {"payload", auxWriteTo(0x201FF, 1), false, GFX_LIB_ERROR,
         L"ExecuteFwWriteBlock (0x0): Sending F/W payload: Sending length of payload failed!"},
        {"no ACK", nullptr, true, GFX_BAD_REPLY,
         L"ExecuteFwWriteBlock (0x0): Sending F/W payload: Reading ACK failed!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh engine and fake, so an error or hook from the previous row can't
        // leak in.
        Restart();
        Engine::m_nProgressTotal = 100000;
        gfx.fail = row.fail;
        // In the silent row no call fails; the missing ACK alone makes the write fail with
        // GFX_BAD_REPLY.
        gfx.mailboxAnswers = !row.silentChip;
        // 300 bytes of 0x42, which are not blank, so the write is really attempted.
        const Bytes block(300, 0x42);
        EXPECT_FALSE(Engine::ExecuteFwWriteBlock(block.data(), 300, 0));
        EXPECT_EQ(Engine::GetIspErrorCode(), row.code);
        EXPECT_EQ(Engine::GetIspErrorText(), row.text);
        EXPECT_EQ(Engine::m_nProgressDone.load(), 0u);
    }
}

TEST_F(FlashTest, BusyLowerHalfIsPolledWithWaits) {
    gfx.dpcd[0x200FF] = 1;  // never freed
    const Bytes block(10, 0x42);
    // The offset 0x1230 passed in shows up unchanged in the error text.
    EXPECT_FALSE(Engine::ExecuteFwWriteBlock(block.data(), 10, 0x1230));
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
    EXPECT_EQ(Engine::GetIspErrorText(),
              L"ExecuteFwWriteBlock (0x1230): Checking F/W buffer failed!");
    // The buffer check gives up after 100 spins of 30 ms each.
    EXPECT_EQ(SpinsOf(30), 100u);
}

TEST_F(FlashTest, FlashId) {
    uint8_t id[2] = {};
    ASSERT_TRUE(Engine::GetFlashID(id));
    EXPECT_EQ(id[0], 0xEF);
    EXPECT_EQ(id[1], 0x40);
    EXPECT_EQ(gfx.dpcd[0x10000], 0);  // cleared
    const Bytes cmd(gfx.dpcd.begin() + 0x20000, gfx.dpcd.begin() + 0x20009);
    // These are the nine command bytes the engine left in the fake's memory at 0x20000.
    EXPECT_EQ(cmd, (Bytes{0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00, 0x44}));

    // A reply whose byte 3 is 0 is never taken; the bytes are copied all the same.
    gfx.flashId[1] = 0;
    gfx.calls.clear();
    // With byte 3 of the reply zero, GetFlashID keeps polling until it times out.
    EXPECT_FALSE(Engine::GetFlashID(id));
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
    EXPECT_EQ(Engine::GetIspErrorText(), L"GetFlashID: Reading timeout!");
    EXPECT_EQ(id[1], 0);
    size_t fiveByteReads = 0;
    for (const Call& c : gfx.CallsOf(Kind::AuxRead)) {
        fiveByteReads += c.length == 5;
    }
    // It makes 500 five-byte reads before reporting the timeout.
    EXPECT_EQ(fiveByteReads, 500u);
}

TEST_F(FlashTest, FlashIdWrongReplyAndFailedRead) {
    // Changes byte 1 of every 5-byte reply at 0x10000, so the reply no longer matches the one the
    // engine expects.
    gfx.tamperRead = [](uint32_t addr, uint8_t* buf, int32_t n) {
        if (addr == 0x10000 && n == 5) {
            buf[1] = 0x1D;
        }
    };
    uint8_t id[2];
    EXPECT_FALSE(Engine::GetFlashID(id));
    EXPECT_EQ(Engine::GetIspErrorText(), L"GetFlashID: Reply not correct!");

    Restart();
    gfx.tamperRead = nullptr;
    gfx.calls.clear();
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxRead && c.length == 5 ? GFX_LIB_ERROR : GFX_OK;
    };
    EXPECT_FALSE(Engine::GetFlashID(id));
    EXPECT_EQ(Engine::GetIspErrorText(), L"GetFlashID: Reading data failed!");
    // When every 5-byte read fails, 3000 AuxRead calls are made in all before GetFlashID gives up.
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 3000u);
}

TEST_F(FlashTest, EraseAreaByUpdateMode) {
    struct Row {
        UpdateMode mode;
        uint32_t length;
        uint16_t area;
        std::wstring line;
    };
    // Full and boot-and-app modes erase area 0xFFFF whatever the length. App-only picks 0xFFB2 for
    // 0x80000 and 0xFFB1 for 0x40000.
    const Row rows[] = {
        {UPDATE_FULL, 0x40000, 0xFFFF, L"Erase full SPI flash!\r\n"},
        {UPDATE_BOOT_AND_APP, 0x80000, 0xFFFF, L"Erase full SPI flash!\r\n"},
        {UPDATE_APP_ONLY, 0x80000, 0xFFB2, L"Erase App only (512K)\r\n"},
        {UPDATE_APP_ONLY, 0x40000, 0xFFB1, L"Erase App only (256K)\r\n"},
    };
    for (const Row& row : rows) {
        Engine::m_nCurUpdateMode = row.mode;
        Engine::m_nCurFwLength = row.length;
        gfx.eraseAreas.clear();
        // Drains earlier lines, so the three read after the erase come from this row only.
        Log();
        ASSERT_TRUE(Engine::EraseSpiFlash());
        EXPECT_EQ(gfx.eraseAreas, std::vector<uint16_t>{row.area});
        const auto log = Log();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], row.line);
        EXPECT_EQ(log[2], L"Erasing flash... done!\r\n");
    }
    // This is the last row's erase command: 0x05, 0x19, then the area high byte first (0xFF,
    // 0xB1), then the XOR of those four bytes as a check byte.
    const Bytes cmd(gfx.dpcd.begin() + 0x20000, gfx.dpcd.begin() + 0x20005);
    EXPECT_EQ(cmd, (Bytes{0x05, 0x19, 0xFF, 0xB1, 0x05 ^ 0x19 ^ 0xFF ^ 0xB1}));
    // Nothing more was logged after the last row's three lines.
    EXPECT_EQ(Log(), std::vector<std::wstring>{});

    Engine::m_nCurUpdateMode = UPDATE_APP_ONLY;
    // 0x60000 is neither of the two lengths app-only handles. The erase fails with
    // GFX_BAD_ARGUMENT and one log line, before any bus call.
    Engine::m_nCurFwLength = 0x60000;
    gfx.calls.clear();
    EXPECT_FALSE(Engine::EraseSpiFlash());
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_ARGUMENT);
    EXPECT_EQ(Engine::GetIspErrorText(), L"Not available SPI flash size! (0x60000)");
    EXPECT_EQ(Log(), std::vector<std::wstring>{L"Not available SPI flash size!\r\n"});
    EXPECT_TRUE(gfx.calls.empty());
}

TEST_F(FlashTest, EraseLogsItsAreaInCapitals) {
    Engine::m_nCurUpdateMode = UPDATE_APP_ONLY;
    Engine::m_nCurFwLength = 0x80000;
    ASSERT_TRUE(Engine::EraseSpiFlash());
    // The area is printed as four uppercase hex digits.
    EXPECT_EQ(Log()[1], L"Erasing flash (FFB2)... started\r\n");
    // One 300 ms sleep follows the start of the erase.
    EXPECT_EQ(SleepsOf(300), 1u);
}

TEST_F(FlashTest, EraseWithoutAckTimesOutWithTheShareCountedButClamped) {
    // Zeroing byte 0 of every read at 0x10000 means the erase is never acknowledged.
    gfx.tamperRead = [](uint32_t addr, uint8_t* buf, int32_t) {
        if (addr == 0x10000) {
            buf[0] = 0;
        }
    };
    Engine::m_nEraseEstimate = 2200;
    Engine::m_nProgressTotal = 10000;
    Engine::m_nProgressDone = 1000;
    EXPECT_FALSE(Engine::EraseFlash(0xFFFF));
    EXPECT_EQ(Engine::GetIspErrorCode(), 1);
    EXPECT_EQ(Engine::GetIspErrorText(),
              L"EraseFlash: Timeout! (SPI flash might need more time to complete.)");
    // Even on a timeout, done grows by the whole estimate: 1000 + 2200 = 3200, which is still
    // below the total of 10000.
    EXPECT_EQ(Engine::m_nProgressDone.load(), 3200u);
    // 200 ACK polls, each with one 50 ms sleep, before the timeout.
    EXPECT_EQ(gfx.CallsOf(Kind::AuxRead).size(), 200u);
    EXPECT_EQ(SleepsOf(50), 200u);

    // Near the end of the total the erase's share stops short of it: 100 % is for the end.
    Restart();
    gfx.tamperRead = nullptr;
    Engine::m_nEraseEstimate = 5200;
    Engine::m_nProgressTotal = 4000;
    Engine::m_nProgressDone = 1000;
    std::vector<uint8_t> percents;
    // This hook never fails a call; it only samples the percent at each bus call.
    gfx.fail = [&percents](const Call&) {
        percents.push_back(Engine::GetProgressPercent());
        return GFX_OK;
    };
    EXPECT_TRUE(Engine::EraseFlash(0xFFFF));
    // 1000 + 5200 = 6200 would pass the total of 4000, so done stops at 4000 - 1 = 3999 and the
    // percent stops at 99.
    EXPECT_EQ(Engine::m_nProgressDone.load(), 3999u);
    EXPECT_EQ(Engine::GetProgressPercent(), 99);
    // The sampled percent never goes down during the erase.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(FlashTest, EraseProgressStepsStayBelowTheEstimate) {
    int polls = 0;
    gfx.tamperRead = [&polls](uint32_t addr, uint8_t* buf, int32_t n) {
        // The first 99 status polls read as not acknowledged and the 100th passes through
        // unchanged, so the erase succeeds.
        if (addr == 0x10000 && n == 1 && ++polls < 100) {
            buf[0] = 0;
        }
    };
    Engine::m_nEraseEstimate = 2200;
    Engine::m_nProgressTotal = 100000;
    std::vector<uint32_t> seen;
    gfx.fail = [&seen](const Call&) {
        // Records done at each bus call, so the size of every step can be checked.
        seen.push_back(Engine::m_nProgressDone.load());
        return GFX_OK;
    };
    EXPECT_TRUE(Engine::EraseFlash(0xFFFF));
    // A successful erase adds exactly the estimate, 2200, to a total that started at zero.
    EXPECT_EQ(Engine::m_nProgressDone.load(), 2200u);
    // 200 after the erase time, then 39 steps of 50 at most before the final step.
    uint32_t beforeFinal = 0;
    for (uint32_t v : seen) {
        if (v < 2200) {
            beforeFinal = std::max(beforeFinal, v);
        }
    }
    // 200 + 39 × 50 = 2150, which is below 2200, so only the final step reaches the estimate.
    EXPECT_EQ(beforeFinal, 200u + 39 * 50);
}

TEST_F(FlashTest, ResetOutcomes) {
    // A good reset produces one reset at the fake and one 250 ms sleep.
    ASSERT_TRUE(Engine::SendReset1Cmd());
    EXPECT_EQ(gfx.resets, 1);
    EXPECT_EQ(SleepsOf(250), 1u);

    struct Row {
        const char* name;
        std::function<void(uint32_t, uint8_t*, int32_t)> tamper;
        std::wstring text;
    };
    const Row rows[] = {
        {"no ACK",
         [](uint32_t a, uint8_t* b, int32_t) {
             // Zeroing the first reply byte leaves no ACK at all.
             if (a == 0x10000) {
                 b[0] = 0;
             }
         },
         L"SendReset1Cmd: Replay not correct!"},
        {"wrong ACK",
         [](uint32_t a, uint8_t* b, int32_t n) {
             // Only byte 2 of the 3-byte reply changes, so the reply arrives but with a wrong ACK
             // value.
             if (a == 0x10000 && n == 3) {
                 b[2] = 0xF2;
             }
         },
         L"SendReset1Cmd: ACK not correct!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        gfx.tamperRead = row.tamper;
        EXPECT_FALSE(Engine::SendReset1Cmd());
        EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
        EXPECT_EQ(Engine::GetIspErrorText(), row.text);
    }
}

TEST_F(FlashTest, WriteFwByMode) {
    // The image has 0x400 bytes of 0x11 at offset 0 and 0x400 bytes of 0x22 at 0x3E000; the rest
    // is blank.
    Bytes image(0x40000, 0xFF);
    for (int i = 0; i < 0x400; ++i) {
        image[i] = 0x11;
        image[0x40000 - 0x2000 + i] = 0x22;
    }
    // The boot code is the image's last 0x2000 bytes, from 0x3E000 to 0x40000.
    const Bytes bootCode(image.end() - 0x2000, image.end());
    Engine::m_pCurFw = image.data();
    Engine::m_pCurBootCode = bootCode.data();
    Engine::m_nCurFwLength = 0x40000;
    Engine::m_nCurChipType = CHIP_SORVIN;
    Engine::m_nProgressTotal = 1000000;

    Engine::m_nCurUpdateMode = UPDATE_BOOT_AND_APP;
    // Boot-and-app writes the boot code first and then the app, each with its own start and done
    // line.
    ASSERT_TRUE(Engine::WriteFw());
    EXPECT_EQ(Log(), (std::vector<std::wstring>{
                         L"Writing boot-code... started\r\n", L"Writing boot-code... done!\r\n",
                         L"Writing App F/W... started\r\n", L"Writing App F/W... done!\r\n"}));
    EXPECT_EQ(gfx.flash[0x3E000], 0x22);
    EXPECT_EQ(gfx.flash[0], 0x11);

    // The fake flash is blanked between modes, so each check sees only that mode's writes.
    std::fill(gfx.flash.begin(), gfx.flash.end(), 0xFF);
    Engine::m_nCurUpdateMode = UPDATE_APP_ONLY;
    ASSERT_TRUE(Engine::WriteFw());
    EXPECT_EQ(gfx.flash[0x3E000], 0xFF);  // the boot code's place is not written
    EXPECT_EQ(gfx.flash[0], 0x11);
    EXPECT_EQ(Log(), (std::vector<std::wstring>{L"Writing App F/W... started\r\n",
                                                L"Writing App F/W... done!\r\n"}));

    std::fill(gfx.flash.begin(), gfx.flash.end(), 0xFF);
    Engine::m_nCurUpdateMode = UPDATE_FULL;
    // Full mode writes the whole image in one pass, under one pair of log lines.
    ASSERT_TRUE(Engine::WriteFw());
    EXPECT_EQ(Log(), (std::vector<std::wstring>{L"Writing F/W... started\r\n",
                                                L"Writing F/W... done!\r\n"}));
    EXPECT_EQ(gfx.flash[0x3E000], 0x22);  // the whole image, boot-code place included
    EXPECT_EQ(gfx.flash[0], 0x11);
}

}  // namespace
}  // namespace isptest
