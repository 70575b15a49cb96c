/*
 * Checks how the engine takes in firmware and driver images. Trailer parsing yields the chip type,
 * versions and boot block, and some images are refused. The tests also cover driver size headers,
 * chip-type matching, the choice of update mode with its trailer move, finding the firmware's end,
 * and the progress estimate. Images come from FwImage and DriverImage, and the results are read
 * back from Engine::m_aPort and the engine's progress statics.
 */
#include <cstring>

#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class IntakeTest : public IspTest {};

TEST_F(IntakeTest, TrailersNameTypeAndVersions) {
    struct Row {
        const char* name;
        FwSpec spec;
        ChipType type;
        uint16_t boot;
        uint32_t fw;
        uint32_t sub;
        uint32_t bootBlock;  // bytes of the split-off block, 0 for none
    };
    // Makes an FwSpec with a signature, a boot version and an optional blank start; every other
    // field keeps its default.
    const auto spec = [](const char* sig, uint16_t boot, bool blankStart = false) {
        FwSpec s;
        s.sig = sig;
        s.bootVersion = boot;
        s.blankStart = blankStart;
        return s;
    };
    // An image no longer than its trailer: nothing before it may be reached.
    FwSpec trailerOnly = spec("SRVN", 0);
    // 20 bytes is exactly the trailer, with no content before it.
    trailerOnly.size = 20;
    trailerOnly.content = 0;
    // t = 21 43 05, a = 11 22 33 (see FwSpec); the SRVN repack of v = 0x054321 and 0x332211.
    const Row rows[] = {
        {"SRVN", spec("SRVN", 0), CHIP_SORVIN, 0, 0x10019, 0x0105, 0},
        {"SRVN trailer alone", trailerOnly, CHIP_SORVIN, 0, 0x10019, 0x0105, 0},
        {"SRVN with boot code", spec("SRVN", 0x0102), CHIP_SORVIN, 0x0102,
         ((0x332211 >> 14) & 3) * 0x10000 + ((0x332211 >> 5) & 0x1FF), 0x1133, 0x2000},
        {"KVRT", spec("KVRT", 0), CHIP_KIVRAT_4917, 0, 0x4321, 0x05, 0},
        {"KVRT 4953 with boot code", spec("KVRT", 0x0102, true), CHIP_KIVRAT_4953, 0x0102,
         0x2211 * 0x100, 0x33, 0x1000},
        {"VLQN", spec("VLQN", 0), CHIP_VELQUIN, 0, 0x054321, 0, 0},
        {"VLQN with boot code", spec("VLQN", 0x0102), CHIP_VELQUIN, 0x0102, 0x221133, 0, 0x2000},
        {"TOLM", spec("TOLM", 0), CHIP_OSTREL, 0, 0x054321, 0, 0},
        {"TOLM with boot code", spec("TOLM", 0x0304), CHIP_OSTREL, 0x0304, 0, 0, 0x2000},
    };
    // Worked numbers for SRVN: for v = 0x054321, bits 14–15 give 1 and bits 5–13 give 0x019, so fw
    // is 0x10019. Sub 0x0105 puts the low five bits (0x01) before the top byte (0x05). The same
    // rule on 0x332211 gives 0x110 and 0x1133. Kivrat takes the low 16 bits (0x4321) and the top
    // byte (0x05) instead.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes image = FwImage(row.spec);
        BinInfo info;
        // The port record takes the parsed type, the full image length and the boot version, which
        // are checked below.
        ASSERT_TRUE(Engine::AssignFwBuffer(ISP_PORT_1, image.data(), image.size(), info));
        EXPECT_EQ(info.type, row.type);
        EXPECT_EQ(info.bootCodeVersion, row.boot);
        EXPECT_EQ(info.fwVersion, row.fw);
        EXPECT_EQ(info.subVersion, row.sub);
        const auto& rec = Engine::m_aPort[ISP_PORT_1];
        EXPECT_EQ(rec.fileChipType, row.type);
        EXPECT_EQ(rec.fwLength, image.size());
        EXPECT_EQ(rec.fileBootCodeVersion, row.boot);
        // With a boot block, the record holds a copy of the image's last bootBlock bytes: 0x2000
        // for most types and 0x1000 for the Kivrat 4953.
        if (row.bootBlock) {
            ASSERT_TRUE(rec.bootCode);
            EXPECT_EQ(std::memcmp(rec.bootCode.get(), image.data() + image.size() - row.bootBlock,
                                  row.bootBlock),
                      0);
        }
    }
}

TEST_F(IntakeTest, RefusedImages) {
    struct Row {
        const char* name;
        Bytes image;
        std::wstring error;
    };
    FwSpec shortBoot;
    shortBoot.size = 0x2013;
    shortBoot.content = 0x100;
    // 0x2013 bytes with SRVN and the boot marker where the trailer puts them. This is one byte
    // short of the 0x2014 needed to reach the application trailer in front of the boot block.
    Bytes withMarker(0x2013, 0);
    std::memcpy(withMarker.data() + 0x2013 - 16, "SRVN", 4);
    withMarker[0x2013 - 12] = 0xBC;
    // 19 bytes, one short of the 20-byte trailer, with the signature where a 20-byte trailer would
    // carry it.
    Bytes tiny(19, 0);
    std::memcpy(tiny.data() + 3, "SRVN", 4);
    const Row rows[] = {
        {"no signature", Bytes(0x1000, 0x00), L"Error: No correct F/W signature!"},
        {"shorter than the trailer", tiny, L"Error: No correct F/W signature!"},
        {"boot-code marker without room for the block", withMarker,
         L"Error: No correct F/W signature!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BinInfo info;
        EXPECT_FALSE(
            Engine::AssignFwBuffer(ISP_PORT_HOST, row.image.data(), row.image.size(), info));
        // Each refusal gives GFX_BAD_REPLY with the same text, leaves the port without firmware
        // and leaves the info at CHIP_NONE.
        EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
        EXPECT_EQ(Engine::GetIspErrorText(), row.error);
        EXPECT_FALSE(Engine::m_aPort[ISP_PORT_HOST].fw);
        EXPECT_EQ(info.type, CHIP_NONE);
    }
    BinInfo info;
    // Null data and port number 3 are refused as well.
    EXPECT_FALSE(Engine::AssignFwBuffer(ISP_PORT_HOST, nullptr, 100, info));
    EXPECT_FALSE(Engine::AssignFwBuffer(3, rows[0].image.data(), 100, info));
    // Each assignment starts with a clear record.
    EXPECT_EQ(Engine::GetIspErrorCode(), 0);
}

TEST_F(IntakeTest, DriverSizes) {
    struct Row {
        const char* name;
        uint32_t length;
        Bytes head;
        bool ok;
        uint16_t size;
    };
    const Row rows[] = {
        {"too short", 2047, {0x20}, false, 0},
        {"too long", 32769, {0x20}, false, 0},
        {"header", 2052, {0x00, 0x08, 0x00, 0x00}, true, 0x800},
        {"header above 16 KiB is no header", 0x4200, {0x00, 0x41, 0x00, 0x00}, true, 0x4200},
        {"no header", 0x2000, {0x20}, true, 0x2000},
        // The header must name bytes that are there.
        {"header names more than follows", 0x800, {0x00, 0x10, 0x00, 0x00}, false, 0},
        {"header names nothing", 0x800, {0x00, 0x00, 0x00, 0x00}, false, 0},
        {"upload's header names more than follows", 0x800, {0x00, 0x10, 0x55, 0xAA}, false, 0},
        {"upload's header fits", 0x1004, {0x00, 0x10, 0x55, 0xAA}, true, 0x1004},
    };
    // A zero byte 0 marks a header whose byte 1 × 0x100 is the size: 0x08 × 0x100 = 0x800 after 4
    // header bytes, 2052 in all. Above 16 KiB the bytes are data and the whole length is kept.
    // With 0x55 0xAA in bytes 2–3, the whole length 0x1004 is kept.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes image = DriverImage(row.length);
        // Writes the row's leading bytes over the start of a driver image that has no header.
        std::copy(row.head.begin(), row.head.end(), image.begin());
        EXPECT_EQ(Engine::AssignDriverBuffer(ISP_PORT_2, image.data(), row.length), row.ok);
        // A refusal leaves driverSize at 0 and no driver copy, even after an earlier row succeeded
        // on the same port.
        EXPECT_EQ(Engine::m_aPort[ISP_PORT_2].driverSize, row.size);
        EXPECT_EQ(static_cast<bool>(Engine::m_aPort[ISP_PORT_2].driver), row.ok);
    }
}

TEST_F(IntakeTest, ChipTypeMatching) {
    // The two Kivrat parts match each other in either order, while CHIP_NONE matches nothing, not
    // even itself.
    EXPECT_TRUE(Engine::IsChipTypeMatched(CHIP_KIVRAT_4917, CHIP_KIVRAT_4953));
    EXPECT_TRUE(Engine::IsChipTypeMatched(CHIP_KIVRAT_4953, CHIP_KIVRAT_4917));
    EXPECT_TRUE(Engine::IsChipTypeMatched(CHIP_SORVIN, CHIP_SORVIN));
    EXPECT_FALSE(Engine::IsChipTypeMatched(CHIP_NONE, CHIP_NONE));
    EXPECT_FALSE(Engine::IsChipTypeMatched(CHIP_SORVIN, CHIP_VELQUIN));
}

TEST_F(IntakeTest, UpdateModeChoice) {
    struct Row {
        const char* name;
        uint8_t flag;
        uint16_t file;
        uint16_t onBoard;
        UpdateMode mode;
        bool moved;
    };
    const Row rows[] = {
        {"same boot code", 1, 0x0102, 0x0102, UPDATE_APP_ONLY, false},
        {"newer boot code", 1, 0x0102, 0x0101, UPDATE_BOOT_AND_APP, false},
        {"none at all", 1, 0, 0, UPDATE_FULL, false},
        {"keep the chip's", 1, 0, 0x0101, UPDATE_APP_ONLY, true},
        {"flag off", 0, 0x0102, 0x0101, UPDATE_FULL, false},
    };
    // With the flag on, the rows give these modes. Equal versions mean app only, and a newer file
    // means boot and app. Boot code on neither side means full. If the file has none but the chip
    // has one, the result is app only with the trailer moved. With the flag off, the mode is full.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FwSpec spec;
        spec.bootVersion = row.file;
        Bytes image = FwImage(spec);
        BinInfo info;
        ASSERT_TRUE(Engine::AssignFwBuffer(ISP_PORT_HOST, image.data(), image.size(), info));
        // The flag and the on-board version are set on the record after assignment and before the
        // choice.
        auto& rec = Engine::m_aPort[ISP_PORT_HOST];
        rec.progBootCode = row.flag;
        rec.onBoardBootCodeVersion = row.onBoard;
        Engine::SelectUpdateMode(ISP_PORT_HOST);
        EXPECT_EQ(rec.updateMode, row.mode);
        const uint8_t* copy = rec.fw.get();
        const size_t n = image.size();
        // A move puts the last 64 bytes 0x2000 earlier, at n - 0x2040, within the record's own
        // copy of the image.
        EXPECT_EQ(std::memcmp(copy + n - 0x2040, image.data() + n - 64, 64) == 0, row.moved);
    }
}

TEST_F(IntakeTest, MoveAppTrailerNeverWritesOutsideTheImage) {
    Bytes image(0x2040, 0x11);
    std::fill(image.end() - 64, image.end(), 0x22);
    // 0x2040 bytes is the least that works: the last 64 bytes land at offset 0, and byte 64 keeps
    // its 0x11.
    EXPECT_TRUE(Engine::MoveAppTrailer(image.data(), image.size()));
    EXPECT_EQ(image[0], 0x22);
    EXPECT_EQ(image[63], 0x22);
    EXPECT_EQ(image[64], 0x11);
    Bytes shorter(0x203F, 0x11);
    // One byte shorter is refused, and the buffer is left unchanged.
    EXPECT_FALSE(Engine::MoveAppTrailer(shorter.data(), shorter.size()));
    EXPECT_EQ(shorter[0], 0x11);
}

TEST_F(IntakeTest, FindFwEnd) {
    Bytes image(0x80000, 0xFF);
    std::fill(image.begin(), image.begin() + 0x10233, 0x00);
    // Ends round up to 0x200: data up to 0x10233 gives 0x10400, because the 512-byte block at
    // 0x10200 is not blank.
    EXPECT_EQ(Engine::FindFwEnd(image.data(), 0x80000, 0), 0x10400u);
    std::fill(image.begin() + 0x10200, image.end(), 0xFF);
    EXPECT_EQ(Engine::FindFwEnd(image.data(), 0x80000, 0), 0x10200u);
    std::fill(image.begin() + 0x10000, image.end(), 0xFF);
    image[0x10000] = 0;  // only the page's first sector
    // A single nonblank byte at 0x10000 still counts its whole 0x200 block, so the end is 0x10200.
    EXPECT_EQ(Engine::FindFwEnd(image.data(), 0x80000, 0), 0x10200u);
    std::fill(image.begin(), image.end(), 0xFF);
    // An all-blank image has its end at 0.
    EXPECT_EQ(Engine::FindFwEnd(image.data(), 0x80000, 0), 0u);
    EXPECT_EQ(Engine::FindFwEnd(image.data(), 0x800, 0), 0u);  // no page to test
}

TEST_F(IntakeTest, EstimateProgress) {
    FwSpec spec;
    spec.content = 0x10233;
    Bytes image = FwImage(spec);
    BinInfo info;
    ASSERT_TRUE(Engine::AssignFwBuffer(ISP_PORT_HOST, image.data(), image.size(), info));
    auto& rec = Engine::m_aPort[ISP_PORT_HOST];
    rec.driverSize = 0x1000;
    rec.updateMode = UPDATE_FULL;
    // Pages are tested by their first 16 bytes only: the trailer's page looks blank.
    EXPECT_EQ(Engine::EstimateProgress(ISP_PORT_HOST), 0x1000 + 0x10400);
    // In full mode the total is 2200, and the erase estimate is also 2200.
    EXPECT_EQ(Engine::m_nProgressTotal.load(), 2200u);
    EXPECT_EQ(Engine::m_nEraseEstimate, 2200);

    rec.updateMode = UPDATE_APP_ONLY;
    Engine::EstimateProgress(ISP_PORT_HOST);
    // App-only mode adds 5200 to the total.
    EXPECT_EQ(Engine::m_nProgressTotal.load(), 2200u + 5200);

    // A Kivrat image ending below 0x24000 counts no units rather than wrapping the total.
    spec.sig = "KVRT";
    spec.size = 0x80000;
    spec.content = 0x1000;
    spec.bootVersion = 0x0102;
    image = FwImage(spec);
    ASSERT_TRUE(Engine::AssignFwBuffer(ISP_PORT_HOST, image.data(), image.size(), info));
    rec.driverSize = 0x800;
    rec.updateMode = UPDATE_BOOT_AND_APP;
    Engine::m_nProgressTotal = 0;
    // This Kivrat boot-and-app case returns 0 and sets the total to 3400 + 2200.
    EXPECT_EQ(Engine::EstimateProgress(ISP_PORT_HOST), 0);
    EXPECT_EQ(Engine::m_nProgressTotal.load(), 3400u + 2200);
}

}  // namespace
}  // namespace isptest
