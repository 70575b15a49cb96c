/*
 * Tests how the engine identifies the attached chip: its type from registers, its running image
 * and versions from the branch ID, the boot-code version from a trailer near the end of flash, and
 * the enter, forward and leave sequence used to reach a port chip through the Host. Each test sets
 * up the fake back end gfx (registers, flash, memory or a failure hook), calls a static Engine
 * method, then checks the result and the DDC writes recorded in gfx.calls.
 */
#include <cstring>

#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;

class ChipIdTest : public IspTest {
  public:
    // A boot-code trailer at the end of a flash of `size` bytes.
    void PutTrailer(uint32_t size, const char* sig, uint16_t version, bool marker,
                    uint32_t reach = 20) {
        // The trailer starts reach bytes before the end: for a 512 KiB flash and the default reach
        // of 20 it sits at offset 0x7FFEC.
        uint8_t* t = &gfx.flash[size - reach];
        t[0] = static_cast<uint8_t>(version);
        t[1] = static_cast<uint8_t>(version >> 8);
        std::memcpy(t + 4, sig, 4);
        // The marker byte is at offset 8 for an SRVN signature and at 10 for any other; 0xBC sets
        // it and 0x00 leaves it unset.
        t[std::strcmp(sig, "SRVN") == 0 ? 8 : 10] = marker ? 0xBC : 0x00;
    }
};

TEST_F(ChipIdTest, ChipTypesByTheirRegisters) {
    struct Row {
        const char* name;
        std::map<uint16_t, uint16_t> regs;
        ChipType type;
    };
    // Register 0xC802 decides on its own when nonzero, and a zero value sends the probe on to
    // 0x8002. A register missing from the map gets no reply, so "silent" fails the first read and
    // "second read fails" fails the read of 0x8002, both giving CHIP_NONE.
    const Row rows[] = {
        {"Kivrat 4953", {{0xC802, 0x4953}}, CHIP_KIVRAT_4953},
        {"Velquin", {{0xC802, 0x2601}}, CHIP_VELQUIN},
        {"Ostrel", {{0xC802, 0x0000}, {0x8002, 0x1264}}, CHIP_OSTREL},
        {"Sorvin", {{0xC802, 0x0000}, {0x8002, 0x4300}}, CHIP_SORVIN},
        {"unknown", {{0xC802, 0x0000}, {0x8002, 0x0000}}, CHIP_NONE},
        {"silent", {}, CHIP_NONE},
        {"second read fails", {{0xC802, 0x0000}}, CHIP_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gfx.regs = row.regs;
        EXPECT_EQ(Engine::ProbeChipType(), row.type);
    }
}

TEST_F(ChipIdTest, BranchIdDecidesTheRunningImageAndVersions) {
    struct Row {
        const char* name;
        std::map<uint16_t, uint16_t> regs;
        const char* id;
        uint8_t b7, b8, b9;
        ChipType type;
        RunningImage image;
        uint16_t hw;
        uint32_t fw;
        uint32_t sub;
        uint16_t boot;
    };
    const std::map<uint16_t, uint16_t> kivrat = {{0xC802, 0x4953}, {0xC804, 0x0000}};
    const std::map<uint16_t, uint16_t> sorvin = {{0xC802, 0}, {0x8002, 0x4300}};
    const std::map<uint16_t, uint16_t> velquin = {{0xC802, 0x2600}};
    const std::map<uint16_t, uint16_t> ostrel = {{0xC802, 0}, {0x8002, 0x0064}};
    // Versions are built from the three branch-ID bytes: for the 4917 app, 1, 2, 3 give fwVersion
    // 0x010203, and for the Kivrat boot code, 1, 2 give bootCodeVersion 0x0102. The ID, not the
    // registers, tells a 4917 from a 4953, and a 4917 ROM image is still reported as a 4953 with
    // hwRevision 0xFFFF.
    const Row rows[] = {
        {"4917 app", kivrat, "QZ4917", 1, 2, 3, CHIP_KIVRAT_4917, IMAGE_APP, 0x21, 0x010203, 3, 0},
        {"4953 app", kivrat, "QZ4953", 1, 2, 3, CHIP_KIVRAT_4953, IMAGE_APP, 0x21, 0x010203, 3, 0},
        {"4917 in ROM", kivrat, "4917IR", 1, 2, 3, CHIP_KIVRAT_4953, IMAGE_IROM, 0xFFFF, 0, 0, 0},
        {"Kivrat boot code", kivrat, "KVRTBC", 1, 2, 3, CHIP_KIVRAT_4953, IMAGE_BOOT_CODE, 0x21, 0,
         0, 0x0102},
        {"Sorvin app", sorvin, "SRVN01", 0x41, 0x23, 0x05, CHIP_SORVIN, IMAGE_APP, 0x21, 0x10009,
         0x0305, 0},
        {"Sorvin in ROM", sorvin, "SRVNGx", 0x41, 0x23, 0x05, CHIP_SORVIN, IMAGE_IROM, 0x21, 0, 0,
         0},
        {"Sorvin boot code", sorvin, "SRVNBC", 0x01, 0x03, 0x05, CHIP_SORVIN, IMAGE_BOOT_CODE, 0x21,
         0, 0, 0x0103},
        {"Velquin boot code", velquin, "VLQNBC", 0x02, 0x01, 0, CHIP_VELQUIN, IMAGE_BOOT_CODE, 0x21,
         0, 0, 0x0201},
        {"Velquin app", velquin, "VLQN00", 0x02, 0x01, 7, CHIP_VELQUIN, IMAGE_APP, 0x21, 0x020107,
         0, 0},
        {"Ostrel boot code", ostrel, "TzmoBC", 0x03, 0x04, 0, CHIP_OSTREL, IMAGE_BOOT_CODE, 0x21, 0,
         0, 0x0304},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gfx.regs = row.regs;
        gfx.SetBranchId(row.id, 0x21, row.b7, row.b8, row.b9);
        gfx.calls.clear();
        ChipInfo info;
        ASSERT_TRUE(Engine::ReadChipInfo(info));
        EXPECT_EQ(info.type, row.type);
        EXPECT_EQ(info.runningImage, row.image);
        EXPECT_EQ(info.hwRevision, row.hw);
        EXPECT_EQ(info.fwVersion, row.fw);
        EXPECT_EQ(info.subVersion, row.sub);
        EXPECT_EQ(info.bootCodeVersion, row.boot);
        EXPECT_EQ(std::memcmp(info.branchId, row.id, 6), 0);
        if (row.image == IMAGE_BOOT_CODE) {  // no flash trailer read
            // A write whose byte 6 is 0x52 is the memory read that fetches the trailer, so none
            // may appear for a boot-code image.
            for (const Call& c : gfx.CallsOf(Kind::DdcWrite)) {
                EXPECT_NE(c.data[6], 0x52);
            }
        }
    }
}

// A 4917 is found as a 4953 first; its boot-code trailer is sought at the end of a 512 KiB flash.
TEST_F(ChipIdTest, Kivrat4917TrailerIsReadAtTheEndOfA512KiBFlash) {
    gfx.regs = {{0xC802, 0x4953}};
    gfx.SetBranchId("QZ4917", 0x21, 1, 2, 3);
    PutTrailer(0x80000, "KVRT", 0x0304, true);
    ChipInfo info;
    ASSERT_TRUE(Engine::ReadChipInfo(info));
    EXPECT_EQ(info.type, CHIP_KIVRAT_4917);
    EXPECT_EQ(info.bootCodeVersion, 0x0304);
    std::vector<Bytes> memoryReads;
    for (const Call& c : gfx.CallsOf(Kind::DdcWrite)) {
        if (c.data[6] == 0x52) {
            memoryReads.push_back(Bytes(c.data.begin() + 7, c.data.begin() + 15));
        }
    }
    // There is exactly one memory read. Its address ends in 0x7FFEC, the trailer's offset in 512
    // KiB, and it asks for 11 bytes, enough to reach the marker at offset 10.
    EXPECT_EQ(memoryReads, (std::vector<Bytes>{{0x00, 0x47, 0xFF, 0xEC, 0, 0, 0, 11}}));
}

TEST_F(ChipIdTest, FailedDpcdReadFallsBackToChipMemory) {
    // Only the DPCD read at 0x503 fails, so the same ten bytes must be taken from the mirror at
    // chip memory 0x10503.
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxRead && c.addr == 0x503 ? GFX_LIB_ERROR : GFX_OK;
    };
    const uint8_t mirror[10] = {'S', 'R', 'V', 'N', '0', '1', 0x10, 0x41, 0x23, 0x05};
    std::memcpy(&gfx.memory[0x10503], mirror, 10);
    ChipInfo info;
    ASSERT_TRUE(Engine::ReadChipInfo(info));
    EXPECT_EQ(info.fwVersion, 0x10009u);
    EXPECT_EQ(info.subVersion, 0x0305u);
    const auto reads = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[2].data[6], 0x52);
    // The third DDC write is that memory read; its address bytes 00 01 05 03 spell 0x10503.
    EXPECT_EQ(Bytes(reads[2].data.begin() + 7, reads[2].data.begin() + 11),
              (Bytes{0x00, 0x01, 0x05, 0x03}));

    // Memory fallback fails as well: the type is known, the rest is 0.
    std::fill(gfx.memory.begin(), gfx.memory.end(), 0xFF);
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxRead ||
                       (c.kind == Kind::DdcWrite && c.data.size() > 6 && c.data[6] == 0x52)
                   ? GFX_LIB_ERROR
                   : GFX_OK;
    };
    // With both the DPCD and the memory reads failing, the type found from the registers survives
    // while fwVersion is zeroed, and the last error recorded is the memory read's.
    EXPECT_FALSE(Engine::ReadChipInfo(info));
    EXPECT_EQ(info.type, CHIP_SORVIN);
    EXPECT_EQ(info.fwVersion, 0u);
    EXPECT_EQ(Engine::GetIspErrorText(), L"FormatRamReadCmd: Sending cmd failed!");
}

TEST_F(ChipIdTest, OnBoardBootCodeVersionFromTheFlashTrailer) {
    struct Row {
        const char* name;
        ChipType type;
        std::function<void(ChipIdTest&)> put;
        uint16_t version;
    };
    // A missing marker yields 0 for SRVN and KVRT signatures, yet an unknown all-capital signature
    // is accepted without one. Ostrel's trailer is looked for 12 bytes from the end instead of 20.
    const Row rows[] = {
        {"Sorvin", CHIP_SORVIN, [](ChipIdTest& t) { t.PutTrailer(0x40000, "SRVN", 0x0102, true); },
         0x0102},
        {"Sorvin without marker", CHIP_SORVIN,
         [](ChipIdTest& t) { t.PutTrailer(0x40000, "SRVN", 0x0102, false); }, 0},
        {"Kivrat on 512K", CHIP_KIVRAT_4953,
         [](ChipIdTest& t) { t.PutTrailer(0x80000, "KVRT", 0x0304, true); }, 0x0304},
        {"KVRT without marker", CHIP_KIVRAT_4917,
         [](ChipIdTest& t) { t.PutTrailer(0x80000, "KVRT", 0x0304, false); }, 0},
        {"Velquin on a 512K flash", CHIP_VELQUIN,
         [](ChipIdTest& t) { t.PutTrailer(0x80000, "VLQN", 0x0506, true); }, 0x0506},
        {"blank at both places", CHIP_VELQUIN, [](ChipIdTest&) {}, 0},
        {"other capitals pass", CHIP_SORVIN,
         [](ChipIdTest& t) { t.PutTrailer(0x40000, "ABCD", 0x0708, false); }, 0x0708},
        {"Ostrel reach 12", CHIP_OSTREL,
         [](ChipIdTest& t) { t.PutTrailer(0x40000, "TOLM", 0x0901, true, 12); }, 0x0901},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from blank 0xFF flash so that no earlier row's trailer can match.
        std::fill(gfx.flash.begin(), gfx.flash.end(), 0xFF);
        row.put(*this);
        Engine::SetChipParams(row.type);
        // SetChipParams must run first, since it chooses m_nFlashBase, which is then handed to the
        // fake.
        gfx.flashBase = Engine::m_nFlashBase;
        EXPECT_EQ(Engine::ReadOnBoardBootCodeVersion(row.type), row.version);
    }
}

TEST_F(ChipIdTest, GetChipInfoOfAPortGoesThroughTheHostsForwarding) {
    Engine::SetDdc2biAddr(ISP_PORT_HOST, 0x6E);
    Engine::SetDdc2biAddr(ISP_PORT_2, 0x6A);
    ChipInfo info;
    ASSERT_TRUE(Engine::GetChipInfo(ISP_PORT_2, info));
    // For a port other than the Host, the address in use moves from the Host at 0x6E to 0x60 to
    // turn forwarding on, then to the port chip at 0x6A for the reads, and back. The next-to-last
    // write turns forwarding off with 0x62 before the leave.
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0].addr, 0x6Eu);  // enter
    EXPECT_EQ(writes[0].data[6], 0x09);
    EXPECT_EQ(writes[1].addr, 0x60u);  // forwarding on
    EXPECT_EQ(writes[1].data[6], 0x61);
    EXPECT_EQ(writes[2].addr, 0x6Au);  // the port chip
    EXPECT_EQ(writes[writes.size() - 2].data[6], 0x62);
    EXPECT_EQ(writes.back().addr, 0x6Eu);
    EXPECT_EQ(writes.back().data[6], 0x0A);
    EXPECT_EQ(Engine::m_byDdcAddr, 0x6E);
}

// Reading versions never leaves the Host in ISP mode.
TEST_F(ChipIdTest, FailedForwardingStillSendsTheLeave) {
    // Only the forwarding command fails, so the writes are the enter, the failed forwarding and
    // the leave, which is sent to the Host anyway.
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::DdcWrite && c.data.size() > 6 && c.data[6] == 0x61 ? GFX_LIB_ERROR
                                                                                  : GFX_OK;
    };
    ChipInfo info;
    info.bootCodeVersion = 0x55;
    EXPECT_FALSE(Engine::GetChipInfo(ISP_PORT_1, info));
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].addr, 0x6Eu);
    EXPECT_EQ(writes[2].data[6], 0x0A);
    // type is reset to CHIP_NONE while bootCodeVersion keeps the caller's 0x55.
    EXPECT_EQ(info.type, CHIP_NONE);
    EXPECT_EQ(info.bootCodeVersion, 0x55);
}

TEST_F(ChipIdTest, InstanceAbove2SendsNothing) {
    ChipInfo info;
    info.fwVersion = 7;
    info.bootCodeVersion = 0x55;
    // Instances 3 and -1 are refused before any transfer; fwVersion is still zeroed, but
    // bootCodeVersion is left alone.
    EXPECT_FALSE(Engine::GetChipInfo(3, info));
    EXPECT_FALSE(Engine::GetChipInfo(-1, info));
    EXPECT_TRUE(gfx.calls.empty());
    EXPECT_EQ(info.fwVersion, 0u);
    EXPECT_EQ(info.bootCodeVersion, 0x55);
}

TEST_F(ChipIdTest, ReadChipInfoClearsTheErrorRecordFirst) {
    Engine::SetIspError(5, L"earlier");
    ChipInfo info;
    gfx.regs.clear();
    EXPECT_FALSE(Engine::ReadChipInfo(info));
    // The earlier code 5 and its text are replaced by the register read's failure, not kept.
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteRegisterRead: Reading data failed!");
}

}  // namespace
}  // namespace isptest
