/*
 * Runs the whole ISP sequence against the simulated dock through HostSide: reach the chip, start
 * the driver, find the mailbox, read the flash ID, erase, write the image and reset. It then
 * checks the flash, the reported version and the chip's error counters. Further tests show that a
 * wrong or missing erase damages the flash, that the driver starts only when uploaded intact and
 * booted at 0x1800, and that erases and AUX transfers cost virtual time.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/sim/host_side.h"

namespace {

using sim::ChipType;
using sim::Unit;
using simtest::Bytes;

// Full writes the whole image. AppOnly writes everything except the trailing boot-code block,
// which keeps its old contents. BootAndApp writes the boot-code block first and then the rest.
enum class Mode { Full, AppOnly, BootAndApp };

// area is the erase area code sent to the chip, newHasBoot says whether the new image holds boot
// code, and driverHeader says whether the driver file carries the size header that StartDriver
// reads.
struct Row {
    const char* name;
    Unit unit;
    ChipType type;
    Mode mode;
    uint16_t area;
    bool newHasBoot;
    bool driverHeader;
};

// Every image has 0x6000 content bytes; the seed makes the old and new content differ.
sim::ImageSpec Spec(ChipType type, sim::VersionBytes version, bool boot, uint16_t bootVersion,
                    uint32_t seed) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == ChipType::Kivrat4953;
    spec.version = version;
    spec.bootBlock = boot;
    spec.bootVersion = bootVersion;
    spec.contentSize = 0x6000;
    spec.seed = seed;
    return spec;
}

// The chip the row programs reached as the system reaches it.
uint8_t Reach(simtest::HostSide& host, Unit unit) {
    // A port chip is reached through 0x60 by sending 0x09 and then 0x61 with the unit number.
    // Every chip is then addressed at 0x6E.
    if (unit != Unit::Host) {
        EXPECT_TRUE(host.Acked(0x60, {0x09}));
        EXPECT_TRUE(host.Acked(0x60, {0x61, static_cast<uint8_t>(unit)}));
    }
    return 0x6E;
}

TEST(IspSequence, LeavesTheFlashEqualToTheImageAndTheChipReportingItsVersion) {
    const Row rows[] = {
        {"Host Sorvin, whole flash", Unit::Host, ChipType::Sorvin, Mode::Full, 0xFFFF, true, false},
        {"Host Velquin, whole flash, no boot code", Unit::Host, ChipType::Velquin, Mode::Full,
         0xFFFF, false, true},
        {"Host Ostrel, whole flash", Unit::Host, ChipType::Ostrel, Mode::Full, 0xFFFF, true, true},
        {"Port#1 Kivrat, app of a 512 KiB flash", Unit::Port1, ChipType::Kivrat4953, Mode::AppOnly,
         0xFFB2, true, false},
        {"Port#2 Sorvin, app of a 256 KiB flash", Unit::Port2, ChipType::Sorvin, Mode::AppOnly,
         0xFFB1, true, false},
        {"Port#2 Sorvin, boot code then app", Unit::Port2, ChipType::Sorvin, Mode::BootAndApp,
         0xFFFF, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::VirtualClockScope clock;
        const sim::ChipTypeInfo& info = sim::TypeInfo(row.type);
        // The old image is version 1.0.0 with boot version 0x0101; the new one is 2.17.5 with
        // 0x0102.
        const Bytes oldImage = sim::MakeFirmwareImage(Spec(row.type, {1, 0, 0}, true, 0x0101, 1));
        const sim::VersionBytes newVersion{2, 17, 5};
        const Bytes image =
            sim::MakeFirmwareImage(Spec(row.type, newVersion, row.newHasBoot, 0x0102, 2));
        ASSERT_FALSE(image.empty());
        sim::DockConfig config = sim::DockConfig::Default();
        // Only the chip of the row's unit gets the row's type and the old image.
        sim::ChipConfig& chipConfig = row.unit == Unit::Host    ? config.host
                                      : row.unit == Unit::Port1 ? *config.port1
                                                                : *config.port2;
        chipConfig.type = row.type;
        chipConfig.image = oldImage;
        sim::HubDock dock(config);
        simtest::HostSide host(dock);
        sim::HubChip& chip = *dock.Chip(row.unit);
        ASSERT_EQ(chip.Running(), sim::RunningImage::App);

        sim::DriverSpec driverSpec;
        driverSpec.sizeHeader = row.driverHeader;
        const Bytes driver = sim::MakeDriverFile(driverSpec);
        const uint8_t addr = Reach(host, row.unit);
        ASSERT_TRUE(host.StartDriver(addr, row.type, driver));
        ASSERT_TRUE(host.FindMailbox());
        ASSERT_TRUE(chip.DriverRunning());
        uint16_t id = 0;
        ASSERT_TRUE(host.FlashId(&id));
        EXPECT_EQ(id, chip.Config().flashId);
        // The area codes are 0xFFFF for a whole flash, and 0xFFB2 or 0xFFB1 for the app part of a
        // 512 KiB or 256 KiB flash.
        ASSERT_TRUE(host.Erase(row.area));

        const uint32_t n = static_cast<uint32_t>(image.size());
        const uint32_t boot = info.bootBlockSize;
        // The boot-code block is the image's last bootBlockSize bytes, the range [n - boot, n).
        if (row.mode == Mode::BootAndApp) {
            ASSERT_TRUE(host.WriteImage(image, info.flashBase, n - boot, n));
        }
        ASSERT_TRUE(
            host.WriteImage(image, info.flashBase, 0, row.mode == Mode::Full ? n : n - boot));
        ASSERT_TRUE(host.Reset());

        const auto flash = chip.Flash();
        if (row.mode == Mode::AppOnly) {
            // In AppOnly mode the app part matches the new image, while the last boot bytes still
            // hold the old image's.
            EXPECT_TRUE(std::equal(image.begin(), image.end() - boot, flash.begin()));
            EXPECT_TRUE(std::equal(oldImage.end() - boot, oldImage.end(), flash.end() - boot))
                << "the boot-code block was kept";
        } else {
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), flash.end()));
        }
        EXPECT_FALSE(chip.DriverRunning());
        EXPECT_FALSE(chip.InIspMode());
        EXPECT_EQ(chip.Running(), sim::RunningImage::App);
        // In the branch identification read at 0x503, bytes 7..9 are the version, here 2.17.5.
        const Bytes branch = host.AuxRead(0x503, 10);
        EXPECT_EQ(Bytes(branch.begin() + 7, branch.end()), (Bytes{2, 17, 5}));
        EXPECT_EQ(chip.FlashFaults(), 0);
        EXPECT_EQ(chip.CrcErrors(), 0);
        EXPECT_EQ(dock.Violations(), 0);
        // Exactly one erase happens over the whole sequence.
        EXPECT_EQ(chip.Erases(), 1);
        if (row.unit != Unit::Host) {
            // Port chips are released by sending 0x62 with the unit and then 0x0A.
            EXPECT_TRUE(host.Acked(0x60, {0x62, static_cast<uint8_t>(row.unit)}));
            EXPECT_TRUE(host.Acked(0x60, {0x0A}));
        }
    }
}

TEST(IspSequence, FlashShowsAWrongEraseAreaOrAMissingErase) {
    platform::VirtualClockScope clock;
    struct Case {
        const char* name;
        std::optional<uint16_t> area;
    };
    // Neither case erases the whole flash: one erases only a 256 KiB area of a 512 KiB flash, the
    // other erases nothing.
    for (const Case& c :
         {Case{"256 KiB area on a 512 KiB flash", 0xFFB1}, Case{"no erase", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const Bytes oldImage =
            sim::MakeFirmwareImage(Spec(ChipType::Kivrat4953, {1, 0, 0}, true, 1, 1));
        sim::ImageSpec spec = Spec(ChipType::Kivrat4953, {2, 0, 0}, true, 1, 2);
        spec.contentSize = 0x50000;  // reaches past the 256 KiB area
        const Bytes image = sim::MakeFirmwareImage(spec);
        sim::DockConfig config;
        config.host.type = ChipType::Kivrat4953;
        config.host.image = oldImage;
        sim::HubDock dock(config);
        simtest::HostSide host(dock);
        ASSERT_TRUE(host.StartDriver(0x6E, ChipType::Kivrat4953, sim::MakeDriverFile({})));
        ASSERT_TRUE(host.FindMailbox());
        if (c.area) {
            ASSERT_TRUE(host.Erase(*c.area));
        }
        // The result is not asserted because faults are what the test expects. The comparison
        // below leaves out the last 0x1000 bytes.
        host.WriteImage(image, 0x400000, 0, 0x7F000);
        const sim::HubChip& chip = *dock.Chip(Unit::Host);
        EXPECT_GT(chip.FlashFaults(), 0);
        EXPECT_FALSE(std::equal(image.begin(), image.end() - 0x1000, chip.Flash().begin()));
    }
}

TEST(IspSequence, TheDriverStartsOnlyWhenWholeAndBootedAtItsAddress) {
    platform::VirtualClockScope clock;
    // The driver file has no size header, so it is uploaded whole.
    const Bytes driver = sim::MakeDriverFile({});
    struct Case {
        const char* name;
        size_t spoil;  // driver byte to change (0: none)
        uint16_t bootAt;
        bool starts;
    };
    // Byte 300 falls in the third 117-byte piece, which covers 234..350.
    const Case cases[] = {{"whole, at 0x1800", 0, 0x1800, true},
                          {"a byte wrong", 300, 0x1800, false},
                          {"booted elsewhere", 0, 0x1D00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::HubDock dock;
        simtest::HostSide host(dock);
        Bytes file = driver;
        if (c.spoil) {
            file[c.spoil] ^= 0x40;
        }
        ASSERT_TRUE(host.Acked(0x6E, {0x09}));
        ASSERT_TRUE(host.Acked(0x6E, {0x20, 0x00}));
        // The upload is done by hand at 0x1800 so the file can be spoilt and the boot address
        // chosen freely.
        for (size_t off = 0; off < file.size(); off += 117) {
            const Bytes cmd =
                simtest::Concat({0x13, static_cast<uint8_t>((0x1800 + off) >> 8),
                                 static_cast<uint8_t>(0x1800 + off)},
                                {file.data() + off, std::min<size_t>(117, file.size() - off)});
            ASSERT_TRUE(host.Acked(0x6E, cmd));
        }
        EXPECT_TRUE(host.Acked(
            0x6E, {0x1D, static_cast<uint8_t>(c.bootAt >> 8), static_cast<uint8_t>(c.bootAt)}))
            << "the boot command is always acknowledged";
        // Right after the boot command the mailbox pointer still reads zero.
        EXPECT_EQ(host.AuxRead(0x40C, 3), (Bytes{0, 0, 0})) << "booting takes time";
        platform::SleepMs(800);
        EXPECT_EQ(host.FindMailbox(), c.starts);
        // A refused boot is counted once.
        EXPECT_EQ(dock.Chip(Unit::Host)->BootRefusals(), c.starts ? 0 : 1);
    }
}

TEST(IspSequence, EraseAndBootTakeVirtualTime) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    sim::Timing timing;
    // The erase takes 2 s and the boot 0.7 s of virtual time.
    timing.eraseUs = 2'000'000;
    timing.bootUs = 700'000;
    dock.SetTiming(timing);
    simtest::HostSide host(dock);
    ASSERT_TRUE(host.StartDriver(0x6E, ChipType::Sorvin, sim::MakeDriverFile({})));
    ASSERT_TRUE(host.FindMailbox());
    const uint64_t start = clock->ElapsedUs();
    ASSERT_TRUE(host.Erase(0xFFFF));
    // Erase sleeps 300 ms and then polls every 50 ms, so it ends at least 2 s after starting and,
    // with transfer costs, less than 0.1 s beyond that.
    EXPECT_GE(clock->ElapsedUs() - start, 2'000'000u);
    EXPECT_LT(clock->ElapsedUs() - start, 2'100'000u);
}

TEST(IspSequence, TransfersCostWhatAuxTakesAt1Mbps) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    uint8_t buf[32];
    uint64_t t0 = clock->ElapsedUs();
    dock.NativeRead(0x503, buf, 16);
    const uint64_t one = clock->ElapsedUs() - t0;
    t0 = clock->ElapsedUs();
    dock.NativeRead(0x503, buf, 32);
    const uint64_t two = clock->ElapsedUs() - t0;
    // At 1 Mbps, 16 bytes take at least 16 × 8 = 128 µs.
    EXPECT_GE(one, 16 * 8u);
    // 32 bytes go as two 16-byte AUX transactions, so they cost about twice as much, with 20 µs of
    // slack.
    EXPECT_GE(two, 2 * one - 20);  // two transactions
    sim::Timing fixed;
    // With a fixed cost of 1000 µs per transfer, a 1-byte read takes 1000 µs, within 20.
    fixed.perTransferUs = 1000;
    dock.SetTiming(fixed);
    t0 = clock->ElapsedUs();
    dock.NativeRead(0x503, buf, 1);
    EXPECT_NEAR(static_cast<double>(clock->ElapsedUs() - t0), 1000.0, 20.0);
}

}  // namespace
