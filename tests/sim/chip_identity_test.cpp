/*
 * Checks that the simulated hub chip, for every chip type and every running image (application,
 * boot code, ROM), shows the identity the system reads. That identity is the DPCD branch bytes at
 * 0x503, the chip-ID registers read over DDC/CI at 0x6E, the ROM hardware revision, and a memory
 * mirror of the branch bytes. Further tests cover the flash trailer where the system looks for it,
 * the 122-byte cap on memory reads, and ISP commands being refused outside ISP mode. Each test
 * builds a HubDock under a VirtualClockScope and drives it through a HostSide, and most end by
 * expecting no protocol violations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/sim/host_side.h"

namespace {

using sim::ChipType;
using sim::RunningImage;
using simtest::Bytes;

// One expected identity per chip type and running image, checked in the order the rows are listed.
struct Row {
    ChipType type;
    RunningImage image;
    const char* branchId;  // as the system tells the images apart (5 bytes for "SRVNG")
    Bytes versions;        // DPCD 0x50A..0x50C
};

// What the system reads to find the chip type (chip-ID registers 0xC802, then 0x8002).
ChipType Classify(uint16_t c802, uint16_t r8002, const Bytes& branch) {
    // Register 0xC802 is checked first. For example, a Kivrat [4953] application reads 0x49xx
    // there and its branch "QZ4953" fails the six-byte compare with "QZ4917", so it classifies as
    // Kivrat4953.
    if ((c802 & 0xFF00) == 0x4900) {
        return std::memcmp(branch.data(), "QZ4917", 6) == 0 ? ChipType::Kivrat4917
                                                            : ChipType::Kivrat4953;
    }
    if ((c802 & 0xFF00) == 0x2600) {
        return ChipType::Velquin;
    }
    // The Ostrel low-byte test comes before the Sorvin high-byte test. A Sorvin reading 0x4310 has
    // low byte 0x10, not 0x64, so it falls through to the high byte 0x43.
    if ((r8002 & 0xFF) == 0x64) {
        return ChipType::Ostrel;
    }
    return (r8002 & 0xFF00) == 0x4300 ? ChipType::Sorvin : ChipType::None;
}

// Every type gets the same image spec: version 1.2.3 and a boot block with version 0x0102. The
// 4953 flag is set for Kivrat4953 alone.
sim::ImageSpec SpecFor(ChipType type) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == ChipType::Kivrat4953;
    spec.version = {1, 2, 3};
    spec.bootBlock = true;
    spec.bootVersion = 0x0102;
    return spec;
}

// The register value is big-endian in payload bytes 4 and 5, after the length, the 0x06 echo and
// the two address bytes. The payload {0x07, 0x06, 0x80, 0x02, 0x43, 0x10} gives 0x4310.
uint16_t Value(const Bytes& payload) {
    return static_cast<uint16_t>(payload[4] << 8 | payload[5]);
}

TEST(ChipIdentity, EachTypeAndImageIdentifiesAsTheSystemReadsIt) {
    const Row rows[] = {
        {ChipType::Kivrat4917, RunningImage::App, "QZ4917", {1, 2, 3}},
        {ChipType::Kivrat4917, RunningImage::BootCode, "KVRTBC", {1, 2, 0}},
        {ChipType::Kivrat4917, RunningImage::Irom, "4917IR", {0, 0, 0}},
        {ChipType::Kivrat4953, RunningImage::App, "QZ4953", {1, 2, 3}},
        {ChipType::Kivrat4953, RunningImage::BootCode, "KVRTBC", {1, 2, 0}},
        {ChipType::Kivrat4953, RunningImage::Irom, "4917IR", {0, 0, 0}},
        {ChipType::Sorvin, RunningImage::App, "SRVN43", {1, 2, 3}},
        {ChipType::Sorvin, RunningImage::BootCode, "SRVNBC", {1, 2, 0}},
        {ChipType::Sorvin, RunningImage::Irom, "SRVNG", {0, 0, 0}},
        {ChipType::Velquin, RunningImage::App, "VLQN26", {1, 2, 3}},
        {ChipType::Velquin, RunningImage::BootCode, "VLQNBC", {1, 2, 0}},
        {ChipType::Velquin, RunningImage::Irom, "VLQNIR", {0, 0, 0}},
        {ChipType::Ostrel, RunningImage::App, "Tzmo64", {1, 2, 3}},
        {ChipType::Ostrel, RunningImage::BootCode, "TzmoBC", {1, 2, 0}},
        {ChipType::Ostrel, RunningImage::Irom, "TzmoIR", {0, 0, 0}},
    };
    platform::VirtualClockScope clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(sim::ChipTypeName(row.type)) + " " + row.branchId);
        const sim::ChipTypeInfo& info = sim::TypeInfo(row.type);
        sim::DockConfig config;
        config.host.type = row.type;
        Bytes image = sim::MakeFirmwareImage(SpecFor(row.type));
        // The 20 bytes blanked start 0x2014 before the end, which is where the application trailer
        // lies, 0x2000 bytes ahead of the boot-code trailer.
        if (row.image == RunningImage::BootCode) {
            // No application: its trailer's signature is gone.
            std::fill_n(image.end() - 0x2000 - 20, 20, 0xFF);
        }
        // Irom rows give the chip no image, and the check below expects it to run from ROM.
        if (row.image != RunningImage::Irom) {
            config.host.image = image;
        }
        sim::HubDock dock(config);
        simtest::HostSide host(dock);
        EXPECT_EQ(dock.Chip(sim::Unit::Host)->Running(), row.image);

        // Ten bytes from 0x503 cover the branch ID (0x503..0x508), the hardware revision at index
        // 6, and the versions 0x50A..0x50C at indices 7..9.
        const Bytes branch = host.AuxRead(0x503, 10);
        ASSERT_EQ(branch.size(), 10u);
        // Only strlen bytes are compared, so the sixth byte after the five-byte "SRVNG" is left
        // unchecked.
        EXPECT_EQ(std::memcmp(branch.data(), row.branchId, std::strlen(row.branchId)), 0);
        EXPECT_EQ(Bytes(branch.begin() + 7, branch.end()), row.versions);
        EXPECT_EQ(branch[6], info.hwRev);

        const Bytes c802 = host.Query(0x6E, {0x06, 0xC8, 0x02});
        const Bytes r8002 = host.Query(0x6E, {0x06, 0x80, 0x02});
        ASSERT_EQ(c802.size(), 6u);
        ASSERT_EQ(r8002.size(), 6u);
        // Only a Kivrat [4917]'s application tells it apart from a Kivrat [4953].
        const ChipType seen = row.type == ChipType::Kivrat4917 && row.image != RunningImage::App
                                  ? ChipType::Kivrat4953
                                  : row.type;
        EXPECT_EQ(Classify(Value(c802), Value(r8002), branch), seen);
        // This holds only for Kvrt-signature chips in ROM: the low byte of register 0xC804 is one
        // above hwRev.
        if (row.image == RunningImage::Irom && info.signature == sim::Signature::Kvrt) {
            const Bytes c804 = host.Query(0x6E, {0x06, 0xC8, 0x04});
            EXPECT_EQ((Value(c804) & 0xFF) - 1, info.hwRev) << "ROM's hardware revision";
        }

        // The branch identification mirrored in memory, read as the system's fallback does.
        const uint32_t m = info.branchMirror;
        const Bytes mirror =
            host.Query(0x6E, {0x52, static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16),
                              static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0, 0, 0, 10});
        ASSERT_EQ(mirror.size(), 12u);
        // The first byte is the payload size plus one (12 + 1), the same rule as 124 and 125 in
        // the cap test below.
        EXPECT_EQ(mirror[0], 13);
        EXPECT_EQ(mirror[1], 0x52);
        EXPECT_EQ(Bytes(mirror.begin() + 2, mirror.end()), branch);
        EXPECT_EQ(dock.Violations(), 0);
    }
}

// The Kivrat [4917] is not in this list.
TEST(ChipIdentity, FlashReadsShowTheBootCodeTrailerWhereTheSystemLooks) {
    platform::VirtualClockScope clock;
    for (ChipType type :
         {ChipType::Kivrat4953, ChipType::Sorvin, ChipType::Velquin, ChipType::Ostrel}) {
        SCOPED_TRACE(sim::ChipTypeName(type));
        const sim::ChipTypeInfo& info = sim::TypeInfo(type);
        sim::DockConfig config;
        config.host.type = type;
        config.host.image = sim::MakeFirmwareImage(SpecFor(type));
        sim::HubDock dock(config);
        simtest::HostSide host(dock);
        // The trailer read is the flash's last 20 bytes, or the last 12 for an Ostrel. Eleven of
        // them are asked for.
        const uint32_t at = info.flashBase + info.flashSize - (type == ChipType::Ostrel ? 12 : 20);
        const Bytes p = host.Query(
            0x6E, {0x52, static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16),
                   static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0, 0, 0, 11});
        ASSERT_EQ(p.size(), 13u);
        const Bytes t(p.begin() + 2, p.end());
        // The boot version is little-endian in the first two trailer bytes. The signature text
        // follows at 4..7, and the 0xBC boot-block marker sits at 8 for Srvn and at 10 otherwise,
        // matching the layouts Parse in the fixtures tests reads.
        EXPECT_EQ(t[0] | t[1] << 8, 0x0102);
        EXPECT_EQ(std::string(t.begin() + 4, t.begin() + 8), sim::SignatureText(info.signature));
        EXPECT_EQ(t[info.signature == sim::Signature::Srvn ? 8 : 10], 0xBC);
    }
}

TEST(ChipIdentity, AMemoryReadCarriesAtMost122Bytes) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    simtest::HostSide host(dock);
    // The request asks for 127 bytes at 0x00400000, but only 122 come back: 124 bytes with the
    // two-byte header.
    const Bytes p = host.Query(0x6E, {0x52, 0x00, 0x40, 0x00, 0x00, 0, 0, 0, 127});
    ASSERT_EQ(p.size(), 124u);
    EXPECT_EQ(p[0], 125);
    EXPECT_EQ(p[2], 0xFF) << "blank flash";
}

// {0x03, 0x0B} is the NACK payload. Command 0x09 enters ISP mode and 0x0A leaves it.
// Initialisation (0x20), the RAM write to 0x1800 (0x13) and boot (0x1D) are each refused until
// 0x09 has been acked.
TEST(ChipIdentity, IspCommandsNeedIspMode) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    simtest::HostSide host(dock);
    const Bytes nack = {0x03, 0x0B};
    EXPECT_EQ(host.Query(0x6E, {0x20, 0x00}), nack) << "initialisation outside ISP mode";
    EXPECT_EQ(host.Query(0x6E, {0x13, 0x18, 0x00, 0xAA}), nack) << "RAM write before it";
    EXPECT_EQ(host.Query(0x6E, {0x1D, 0x18, 0x00}), nack) << "boot before it";
    EXPECT_TRUE(host.Acked(0x6E, {0x09}));
    EXPECT_TRUE(host.Acked(0x6E, {0x20, 0x00}));
    EXPECT_TRUE(host.Acked(0x6E, {0x13, 0x18, 0x00, 0xAA}));
    EXPECT_EQ(dock.Chip(sim::Unit::Host)->Ram()[0x1800], 0xAA);
    EXPECT_TRUE(host.Acked(0x6E, {0x0A}));
    EXPECT_FALSE(dock.Chip(sim::Unit::Host)->InIspMode());
    EXPECT_EQ(dock.Violations(), 0);
}

}  // namespace
