/*
 * Tests how the engine uploads an ISP driver image into chip RAM over DDC/CI, and how InitIsp
 * chains entering ISP mode, the upload, the boot command and the Flash ID read. The fixture points
 * the engine's static driver pointer and size at its own copy of an image and runs the upload. It
 * then reads back the DDC writes the fake recorded, and checks them with the clock's spin and
 * sleep counts, the progress counter, the error code and text, and the log.
 */
#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class DriverUploadTest : public IspTest {
  protected:
    // RAM addresses and data lengths of the RAM-write messages sent.
    struct Block {
        uint16_t ram;
        uint32_t d;
    };
    // Picks block messages out of all recorded DDC writes by opcode 0x13 at byte 6. The RAM
    // address is read big-endian from bytes 7 and 8, and the data length is the message size less
    // 10, so a 127-byte message carries 117 bytes. Writes shorter than 10 bytes are skipped so the
    // indexing stays inside them.
    std::vector<Block> RamWrites() const {
        std::vector<Block> out;
        for (const Call& c : gfx.CallsOf(Kind::DdcWrite)) {
            if (c.data.size() >= 10 && c.data[6] == 0x13) {
                out.push_back({static_cast<uint16_t>(c.data[7] << 8 | c.data[8]),
                               static_cast<uint32_t>(c.data.size() - 10)});
            }
        }
        return out;
    }
    // The image is copied into the fixture member first, so the raw pointer handed to the engine
    // stays valid for the whole call; the 0x2000-byte images here fit the 16-bit size.
    bool Upload(const Bytes& image) {
        driver = image;
        Engine::m_pCurDriver = driver.data();
        Engine::m_nCurDriverSize = static_cast<uint16_t>(driver.size());
        return Engine::ExecuteRamWriteBlock();
    }
    Bytes driver;
};

TEST_F(DriverUploadTest, ImagesAreUploadedInBlocksOf117) {
    struct Row {
        const char* name;
        Bytes head;  // first bytes of a 0x2000-byte image
        ChipType chip;
        size_t blocks;
        uint32_t last;
        uint16_t firstRam;
        uint16_t lastRam;
        uint32_t progress;
    };
    // For "no header", 8192 bytes make 70 full blocks (8190 bytes) plus a last block of 2, so the
    // last address is 0x1800 + 8190 = 0x37FE. In the rows starting 00, the length comes from bytes
    // 0 and 1, low byte first: 00 10 gives 0x1000 = 35 × 117 + 1, hence 36 blocks ending at
    // 0x27FF. With 00 00 one empty block is still sent.
    const Row rows[] = {
        {"no header", {0x20}, CHIP_SORVIN, 71, 2, 0x1800, 0x37FE, 8192},
        {"header", {0x00, 0x10, 0x00, 0x00}, CHIP_SORVIN, 36, 1, 0x1800, 0x27FF, 0x1000},
        {"header, bytes 2 and 3 not looked at",
         {0x00, 0x10, 0x55, 0xAA},
         CHIP_SORVIN,
         36,
         1,
         0x1800,
         0x27FF,
         0x1000},
        {"header of no bytes", {0x00, 0x00, 0x00, 0x00}, CHIP_SORVIN, 1, 0, 0x1800, 0x1800, 0},
        {"Ostrel RAM", {0x20}, CHIP_OSTREL, 71, 2, 0x580, 0x257E, 8192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gfx.calls.clear();
        // A nonzero total makes the engine count uploaded bytes into m_nProgressDone, which must
        // end at the bytes sent (8192, 4096 or 0).
        Engine::m_nProgressTotal = 100000;
        Engine::m_nProgressDone = 0;
        Engine::SetChipParams(row.chip);
        Bytes image = DriverImage(0x2000);
        std::copy(row.head.begin(), row.head.end(), image.begin());
        ASSERT_TRUE(Upload(image));
        const auto blocks = RamWrites();
        ASSERT_EQ(blocks.size(), row.blocks);
        EXPECT_EQ(blocks.front().ram, row.firstRam);
        // Only rows with at least three blocks can show that each block's address moves on by 117.
        if (blocks.size() > 2) {
            EXPECT_EQ(blocks[2].ram, row.firstRam + 2 * 117);
        }
        EXPECT_EQ(blocks.back().ram, row.lastRam);
        EXPECT_EQ(blocks.back().d, row.last);
        EXPECT_EQ(Engine::m_nProgressDone.load(), row.progress);
    }
}

TEST_F(DriverUploadTest, MessageFramingAndWaits) {
    Engine::SetChipParams(CHIP_SORVIN);
    Bytes image = DriverImage(0x800);
    image[0] = 0x20;
    ASSERT_TRUE(Upload(image));
    const Call first = gfx.CallsOf(Kind::DdcWrite).front();
    ASSERT_EQ(first.data.size(), 127u);
    EXPECT_EQ(first.data[1], 0xFC);
    EXPECT_EQ(first.data[5], 117 + 5);
    EXPECT_EQ(first.data[6], 0x13);
    // The checksum is the XOR of every byte but the last, seeded with 0x6E.
    uint8_t sum = 0x6E;
    for (size_t i = 0; i + 1 < first.data.size(); ++i) {
        sum ^= first.data[i];
    }
    EXPECT_EQ(first.data.back(), sum);
    // 0x800 bytes: 17 full blocks with a 1 ms pause each, and the last block of 59 without.
    EXPECT_EQ(SpinsOf(1), 17u);
    EXPECT_EQ(SpinsOf(5), 18u);
}

TEST_F(DriverUploadTest, ExactMultipleEndsWithAFullLastBlockWithoutThePause) {
    Engine::SetChipParams(CHIP_SORVIN);
    // 20 × 117 bytes divide evenly, so skipping the 1 ms pause depends on the block being last,
    // not on it being short.
    Bytes image = DriverImage(117 * 20);
    ASSERT_TRUE(Upload(image));
    const auto blocks = RamWrites();
    ASSERT_EQ(blocks.size(), 20u);
    EXPECT_EQ(blocks.back().d, 117u);
    EXPECT_EQ(SpinsOf(1), 19u);
}

TEST_F(DriverUploadTest, AckIsTriedFourTimes) {
    Engine::SetChipParams(CHIP_SORVIN);
    int reads = 0;
    // The first block's ACK reads fail three times (each try reads 20 times).
    gfx.fail = [&reads](const Call& c) {
        return c.kind == Kind::DdcRead && ++reads <= 60 ? GFX_BAD_REPLY : GFX_OK;
    };
    // Sixty failed reads are three whole tries of 20 each; the fourth try succeeds, so no error
    // code is left.
    ASSERT_TRUE(Upload(DriverImage(0x800)));
    EXPECT_EQ(Engine::GetIspErrorCode(), 0);

    reads = 0;
    // With every read failing, the engine gives up and names the first block's offset.
    gfx.fail = [&reads](const Call& c) { return c.kind == Kind::DdcRead ? GFX_BAD_REPLY : GFX_OK; };
    EXPECT_FALSE(Upload(DriverImage(0x800)));
    EXPECT_EQ(Engine::GetIspErrorCode(), ISP_NACK);
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteRamWriteBlock: AUX writing 0x0000 ... No ACK!");
}

TEST_F(DriverUploadTest, FailedWriteNamesTheBlockOffset) {
    Engine::SetChipParams(CHIP_SORVIN);
    int writes = 0;
    gfx.fail = [&writes](const Call& c) {
        // Each block is one DDC write here, so the third write is the block at offset 2 × 117 =
        // 234 = 0x00EA.
        return c.kind == Kind::DdcWrite && ++writes == 3 ? GFX_LIB_ERROR : GFX_OK;
    };
    EXPECT_FALSE(Upload(DriverImage(0x800)));
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_LIB_ERROR);
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteRamWriteBlock: AUX writing 0x00EA ... failed!");
    EXPECT_EQ(Engine::m_nProgressDone.load(), 0u);  // no total: progress stays at 0
}

TEST_F(DriverUploadTest, InitIspRunsTheWholeStart) {
    Engine::SetChipParams(CHIP_OSTREL);
    driver = DriverImage(0x800);
    Engine::m_pCurDriver = driver.data();
    Engine::m_nCurDriverSize = 0x800;
    ASSERT_TRUE(Engine::InitIsp());
    EXPECT_EQ(Log(), (std::vector<std::wstring>{
                         L"ISP initialization... done!\r\n",
                         L"Loading ISP driver... started\r\n",
                         L"Loading ISP driver... done!\r\n",
                         L"Booting up ISP driver... started\r\n",
                         L"Booting up ISP driver... done!\r\n",
                         L"Get Flash ID... started\r\n",
                         L"Flash ID: 0xEF40\r\n",
                     }));
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    // InitIsp's last DDC write is the boot command; its trailing checksum byte is left out of the
    // comparison.
    const Bytes& boot = writes.back().data;
    EXPECT_EQ(Bytes(boot.begin(), boot.end() - 1),
              (Bytes{0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x1D, 0x1D, 0x00}));
    EXPECT_EQ(SleepsOf(600), 1u);
    EXPECT_EQ(SleepsOf(800), 1u);
}

TEST_F(DriverUploadTest, InitIspFailures) {
    struct Row {
        const char* name;
        std::function<GfxResult(const Call&)> fail;
        std::wstring lastLine;
        std::wstring error;
    };
    // Each row fails one stage: every DDC write, only the 0x13 block writes, only the 0x1D
    // command, or the AUX read of DPCD 0x40C, where the fake keeps its mailbox descriptor address.
    const Row rows[] = {
        {"enter", [](const Call& c) { return c.kind == Kind::DdcWrite ? GFX_LIB_ERROR : GFX_OK; },
         L"ISP initialization... failed!\r\n", L"SendIspDdcCmd: Sending AUX failed!"},
        {"upload",
         [](const Call& c) {
             return c.kind == Kind::DdcWrite && c.data.size() > 6 && c.data[6] == 0x13
                        ? GFX_LIB_ERROR
                        : GFX_OK;
         },
         L"Loading ISP driver... failed!\r\n",
         L"ExecuteRamWriteBlock: AUX writing 0x0000 ... failed!"},
        {"boot",
         [](const Call& c) {
             return c.kind == Kind::DdcWrite && c.data.size() > 6 && c.data[6] == 0x1D
                        ? GFX_LIB_ERROR
                        : GFX_OK;
         },
         L"Booting up ISP driver... failed\r\n", L"SendIspDdcCmd: Sending AUX failed!"},
        {"mailbox",
         [](const Call& c) {
             return c.kind == Kind::AuxRead && c.addr == 0x40C ? GFX_LIB_ERROR : GFX_OK;
         },
         L"Getting DPCD buffer addr... failed!\r\n",
         L"Getting DPCD buffer info from 0x40C... failed!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart();
        gfx.fail = row.fail;
        driver = DriverImage(0x800);
        Engine::m_pCurDriver = driver.data();
        Engine::m_nCurDriverSize = 0x800;
        EXPECT_FALSE(Engine::InitIsp());
        EXPECT_EQ(Log().back(), row.lastLine);
        EXPECT_EQ(Engine::GetIspErrorText(), row.error);
        EXPECT_EQ(gfx.resets, 0);  // left in ISP mode without a reset
    }
}

TEST_F(DriverUploadTest, FlashIdFailureResetsTheChip) {
    // Unlike the stages in InitIspFailures, a failed Flash ID read makes InitIsp reset the chip,
    // so the reset line follows the failure line.
    gfx.flashId[1] = 0;  // the reply never completes
    driver = DriverImage(0x800);
    Engine::m_pCurDriver = driver.data();
    Engine::m_nCurDriverSize = 0x800;
    EXPECT_FALSE(Engine::InitIsp());
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], L"Get Flash ID... failed!\r\n");
    EXPECT_EQ(log.back(), L"Chip reset... done!\r\n");
    EXPECT_EQ(gfx.resets, 1);
    EXPECT_EQ(Engine::GetIspErrorText(), L"GetFlashID: Reading timeout!");
}

}  // namespace
}  // namespace isptest
