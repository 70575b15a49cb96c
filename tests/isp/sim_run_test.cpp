// Whole runs against the simulated dock: the flash, the versions the chips report afterwards,
// the log, the statuses, the progress and the first error.
#include <algorithm>

#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

using sim::ChipType;
using sim::Fault;
using sim::FaultKind;
using sim::TransferKind;
using sim::Unit;

// The size of the image's tail that a run keeping the chip's boot code must leave as it was on the
// chip.
uint32_t BootBlock(ChipType type) {
    return sim::TypeInfo(type).bootBlockSize;
}

class SimRunModes : public SimRunTest {};

// Each row builds a new dock whose chip on the row's port has the row's type and, when oldBoot is
// nonzero, an old image with that boot version. The run then programs a new image with version {2,
// 0x17, 5}. With the switch on, the same boot code on the chip and in the file, or no boot code in
// the file, leads to an app-only erase. A switch of 0 forces a full erase and no boot write.
TEST_F(SimRunModes, EachModeAndFamilyLeavesTheImageInFlashAndTheNewVersionRunning) {
    struct Row {
        const char* name;
        IspPort port;
        ChipType type;
        uint16_t oldBoot;  // boot code on the chip before (0: blank flash)
        uint16_t newBoot;  // boot code in the file (0: none)
        uint8_t flag;      // the boot-code switch
        const wchar_t* eraseLine;
        // Whether the log must show exactly one boot-code write.
        bool bootWritten;
        // Whether the last boot-block bytes of flash must still hold what the chip had before the
        // run.
        bool keepsOldBoot;
    };
    const Row rows[] = {
        {"Host Sorvin, blank, full", ISP_PORT_HOST, ChipType::Sorvin, 0, 0, 1,
         L"Erase full SPI flash!\r\n", false, false},
        {"Host Velquin, newer boot code", ISP_PORT_HOST, ChipType::Velquin, 0x0101, 0x0102, 1,
         L"Erase full SPI flash!\r\n", true, false},
        {"Host Ostrel, same boot code: app only", ISP_PORT_HOST, ChipType::Ostrel, 0x0101, 0x0101,
         1, L"Erase App only (256K)\r\n", false, true},
        {"Port#1 Kivrat 4953, newer boot code", ISP_PORT_1, ChipType::Kivrat4953, 0x0101, 0x0102, 1,
         L"Erase full SPI flash!\r\n", true, false},
        {"Port#1 Kivrat 4917, same boot code: app only", ISP_PORT_1, ChipType::Kivrat4917, 0x0102,
         0x0102, 1, L"Erase App only (512K)\r\n", false, true},
        {"Port#2 Sorvin, file without boot code keeps the chip's", ISP_PORT_2, ChipType::Sorvin,
         0x0102, 0, 1, L"Erase App only (256K)\r\n", false, true},
        {"Port#2 Velquin, switch off: full", ISP_PORT_2, ChipType::Velquin, 0x0101, 0x0102, 0,
         L"Erase full SPI flash!\r\n", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::DockConfig config = sim::DockConfig::Default();
        // port1 and port2 are dereferenced, so this relies on the default config giving both ports
        // a chip.
        sim::ChipConfig& chip = row.port == ISP_PORT_HOST ? config.host
                                : row.port == ISP_PORT_1  ? *config.port1
                                                          : *config.port2;
        chip.type = row.type;
        if (row.oldBoot) {
            // The old image uses a different version and seed (11, against 22 for the new one), so
            // bytes kept from the old flash differ from the new image and the comparison below can
            // tell them apart.
            chip.image = SimImage(row.type, {1, 0, 0}, row.oldBoot, 0x9000, 11);
        }
        // The row's chip settings reach the dock only through MakeDock, so the edits above come
        // first.
        MakeDock(config);
        // Set after MakeDock, because MakeDock's new Engine starts the engine over.
        Engine::SetProgBootCode(row.port, row.flag);
        const Bytes image = SimImage(row.type, {2, 0x17, 5}, row.newBoot, 0x9000, 22);
        ASSERT_FALSE(image.empty());
        const BinInfo bin = Assign(row.port, image);
        // Copied before the run so the bytes the run should keep can be checked against what was
        // there.
        const Bytes oldFlash(dock->Chip(UnitOf(row.port))->Flash().begin(),
                             dock->Chip(UnitOf(row.port))->Flash().end());

        Engine::ExecuteIsp();

        EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_DONE);
        EXPECT_EQ(Engine::GetPortStatus(row.port), ISP_STATUS_DONE);
        EXPECT_EQ(Engine::GetProgressPercent(), 100);
        EXPECT_EQ(Engine::GetIspErrorCode(), 0) << Engine::GetIspErrorText();
        const Lines log = Log();
        EXPECT_NE(std::find(log.begin(), log.end(), row.eraseLine), log.end());
        EXPECT_EQ(std::count(log.begin(), log.end(), L"Writing boot-code... done!\r\n"),
                  row.bootWritten ? 1 : 0);
        EXPECT_EQ(log.back(), L"Chip reset... done!\r\n");

        const sim::HubChip& after = *dock->Chip(UnitOf(row.port));
        const size_t n = image.size();
        // kept is 0 unless the old boot code stays, and then the expected flash is just the image.
        const size_t kept = row.keepsOldBoot ? BootBlock(row.type) : 0;
        Bytes expected = image;
        if (row.keepsOldBoot) {
            if (row.newBoot == 0) {  // the file's own trailer moved before the kept block
                // The file's last 64 bytes go to the range that ends 0x2000 bytes before the end
                // of the image.
                std::copy(image.end() - 64, image.end(), expected.end() - 0x2040);
            }
            // The last kept bytes of the expected flash are taken from the same offsets of the
            // flash before the run, from n - kept up to n.
            std::copy(oldFlash.begin() + (n - kept), oldFlash.begin() + n, expected.end() - kept);
        }
        // Only the first n bytes of flash are compared, so flash beyond the image is not checked.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.Flash().begin()));
        EXPECT_EQ(after.CrcErrors(), 0);
        EXPECT_EQ(dock->Violations(), 0);

        // The chip now runs the new application and reports its version.
        const ChipInfo info = ReadChip(row.port);
        const auto type = static_cast<::ChipType>(row.type);
        EXPECT_EQ(info.runningImage, IMAGE_APP);
        // A Sorvin is expected to report 0x00010 for this image. Every other type reports the
        // bytes {2, 0x17, 5} packed as 0x021705.
        const uint32_t reported = row.type == ChipType::Sorvin ? 0x00010 : 0x021705;
        EXPECT_EQ(info.fwVersion, reported);
        if (bin.fwVersion != 0) {  // an Ostrel file with boot code names no version
            // Formatted strings are compared instead of raw numbers, so the chip's and the file's
            // encodings only need to format the same for this type.
            EXPECT_EQ(ZeltAuxIsp::GetFwVersionString(type, info.fwVersion),
                      ZeltAuxIsp::GetFwVersionString(type, bin.fwVersion));
        }
        // Whichever port the row programs, the host chip must be out of ISP mode afterwards.
        EXPECT_FALSE(dock->Chip(Unit::Host)->InIspMode());
    }
}

TEST_F(SimRunTest, ChipSetsInOneRun) {
    struct Row {
        const char* name;
        bool program[3];
    };
    const Row rows[] = {
        {"Host only", {true, false, false}},
        {"Host and Port#2", {true, false, true}},
        {"all three", {true, true, true}},
        {"Port#1 only", {false, true, false}},
    };
    // Index 0 is the host, and UnitOf casts the same index to the dock's unit.
    const ChipType types[3] = {ChipType::Sorvin, ChipType::Kivrat4953, ChipType::Sorvin};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeDock(sim::DockConfig::Default());
        Bytes images[3];
        for (IspPort p = 0; p < 3; ++p) {
            if (row.program[p]) {
                // The patch byte p and the seed p + 40 make the three images differ, so a chip
                // written with another port's image fails the flash comparison.
                images[p] = SimImage(types[p], {3, 1, static_cast<uint8_t>(p)}, 0x0101, 0x9000,
                                     static_cast<uint32_t>(p + 40));
                Assign(p, images[p]);
            }
        }
        Engine::ExecuteIsp();
        EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_DONE);
        EXPECT_EQ(Engine::GetProgressPercent(), 100);
        const Lines log = Log();
        // A re-boot is expected only when the host and at least one port are programmed. For
        // example, "Host and Port#2" gives true && (false || true), so one re-boot line, while
        // "Port#1 only" gives false and none.
        const bool reboot = row.program[0] && (row.program[1] || row.program[2]);
        EXPECT_EQ(std::count(log.begin(), log.end(), L"Host device re-booting...\r\n"),
                  reboot ? 1 : 0);
        for (IspPort p = 0; p < 3; ++p) {
            // An unassigned port must stay NOT_SELECTED, not IDLE.
            EXPECT_EQ(Engine::GetPortStatus(p),
                      row.program[p] ? ISP_STATUS_DONE : ISP_STATUS_NOT_SELECTED);
            const std::wstring line = L"ISP on [" + ZeltAuxIsp::GetPortName(p) + L"]:\r\n";
            EXPECT_EQ(std::count(log.begin(), log.end(), line), row.program[p] ? 1 : 0);
            if (row.program[p]) {
                const auto flash = dock->Chip(UnitOf(p))->Flash();
                EXPECT_TRUE(std::equal(images[p].begin(), images[p].end(), flash.begin()));
            }
        }
        EXPECT_EQ(dock->Violations(), 0);
        EXPECT_EQ(dock->ForwardedPort(), 0);
        EXPECT_FALSE(dock->Chip(Unit::Host)->InIspMode());
    }
}

// What a chip reports is never copied beyond what was asked for.
TEST_F(SimRunTest, MemoryRepliesOfTheWrongSizeAreRefused) {
    // Both faults must be refused the same way. GetChipInfo still returns true, but
    // bootCodeVersion stays 0 and GFX_BAD_REPLY is recorded.
    for (const FaultKind kind : {FaultKind::ShortReply, FaultKind::LongReply}) {
        MakeDock(sim::DockConfig::Default());
        // The third reply of a chip-information read is the boot-code trailer's memory read.
        dock->Inject(Fault(kind).Skip(2).On(TransferKind::DdcRead));
        ChipInfo info;
        EXPECT_TRUE(Engine::GetChipInfo(ISP_PORT_HOST, info));
        EXPECT_EQ(info.bootCodeVersion, 0);
        EXPECT_EQ(Engine::GetIspErrorCode(), GFX_BAD_REPLY);
        EXPECT_EQ(Engine::GetIspErrorText(), L"FormatRamReadCmd: Reply not correct!");
    }
}

// A mailbox the engine cannot serve is refused before anything is sent through it.
TEST_F(SimRunTest, OversizedMailboxIsRefused) {
    sim::DockConfig config = sim::DockConfig::Default();
    // A window of 1024 is above the 512 the error text names as the limit, so the run stops at
    // mailbox discovery and no erase is counted.
    config.host.mailbox.windowSize = 1024;
    MakeDock(config);
    Assign(ISP_PORT_HOST, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    EXPECT_EQ(Log().back(), L"Getting DPCD buffer addr... failed!\r\n");
    EXPECT_EQ(Engine::GetIspErrorText(),
              L"Getting DPCD buffer info... failed! (Buffer size = 1024, above 512)");
    EXPECT_EQ(dock->Chip(Unit::Host)->Erases(), 0);
}

// One failure case: the fault to inject, the log line the run must end on, and the error code and
// text the engine must record first.
struct PhaseRow {
    const char* name;
    sim::FaultSpec fault;
    std::wstring lastLine;
    int32_t code;
    std::wstring text;
};

// Byte 6 of a DDC/CI write holds the command opcode. In the enter command {0x51, 0x85, 0xC2, 0x00,
// 0x00, 0x03, 0x09, 0x72} it is 0x09. A transfer of 6 bytes or fewer, or one with no data, never
// matches.
bool IsDdcCommand(const sim::TransferInfo& t, uint8_t opcode) {
    return t.data != nullptr && t.length > 6 && t.data[6] == opcode;
}

class SimRunFailures : public SimRunTest {};

TEST_F(SimRunFailures, EachPhaseLogsItsLineAndRecordsTheFirstError) {
    // ddc(op) matches DDC transfers that carry opcode op. mailboxCommand(n) matches the one-byte
    // native write of value n to the window's first byte, the write that comes last when a command
    // is sent, so 0x04 picks out the reset command.
    const auto ddc = [](uint8_t opcode) {
        return [opcode](const sim::TransferInfo& t) { return IsDdcCommand(t, opcode); };
    };
    const auto mailboxCommand = [](uint8_t length) {
        return [length](const sim::TransferInfo& t) {
            return t.kind == TransferKind::NativeWrite && t.address == 0x20000 && t.length == 1 &&
                   t.data[0] == length;
        };
    };
    // Skip counts choose a transfer inside a phase. In "driver upload", Skip(2) fails the third
    // 0x13 write, whose text reports offset 0x00EA, that is 2 × 117 driver bytes. In "block
    // refused", Skip(3) fails at 0x5E8, that is 3 × 504 image bytes. Rows that end on the reset
    // line fail mid-write but still finish a reset.
    const PhaseRow rows[] = {
        {"ISP initialisation",
         Fault(FaultKind::Nack).On(TransferKind::DdcWrite).When(ddc(0x20)).Vendor(0x23),
         L"ISP initialization... failed!\r\n", GFX_LIB_ERROR,
         L"SendIspDdcCmd: Sending AUX failed!"},
        {"driver upload",
         Fault(FaultKind::Fail).Result(GFX_LIB_ERROR).Vendor(0x31).Skip(2).When(ddc(0x13)),
         L"Loading ISP driver... failed!\r\n", GFX_LIB_ERROR,
         L"ExecuteRamWriteBlock: AUX writing 0x00EA ... failed!"},
        {"driver upload ACK",
         Fault(FaultKind::BadChecksum).Times(sim::kAlways).Skip(6).On(TransferKind::DdcRead),
         L"Loading ISP driver... failed!\r\n", ISP_CHECKSUM_ERROR,
         L"ExecuteRamWriteBlock: AUX writing 0x0000 ... Reading ACK checksum error!"},
        {"driver boot", Fault(FaultKind::Nack).When(ddc(0x1D)),
         L"Booting up ISP driver... failed\r\n", GFX_LIB_ERROR,
         L"SendIspDdcCmd: Sending AUX failed!"},
        {"mailbox discovery",
         Fault(FaultKind::Fail).Result(GFX_BAD_REPLY).On(TransferKind::NativeRead).Address(0x40C),
         L"Getting DPCD buffer addr... failed!\r\n", GFX_BAD_REPLY,
         L"Getting DPCD buffer info from 0x40C... failed!"},
        // No reply at all: its byte 1 is not 0x1C either, which is looked at first.
        {"flash ID never", Fault(FaultKind::FlashIdNever), L"Chip reset... done!\r\n",
         GFX_BAD_REPLY, L"GetFlashID: Reply not correct!"},
        {"flash ID wrong", Fault(FaultKind::FlashIdWrong), L"Chip reset... done!\r\n",
         GFX_BAD_REPLY, L"GetFlashID: Reply not correct!"},
        {"erase without ACK", Fault(FaultKind::EraseNoAck), L"Erasing flash... failed!\r\n", 1,
         L"EraseFlash: Timeout! (SPI flash might need more time to complete.)"},
        {"erase with a wrong ACK", Fault(FaultKind::AckWrong), L"Erasing flash... failed!\r\n",
         GFX_BAD_REPLY, L"EraseFlash: ACK not correct!"},
        {"block refused", Fault(FaultKind::CrcReject).Skip(3), L"Chip reset... done!\r\n",
         GFX_BAD_REPLY, L"ExecuteFwWriteBlock (0x5E8): Sending F/W payload: Reading ACK failed!"},
        {"block never acknowledged", Fault(FaultKind::AckNever).Skip(1), L"Chip reset... done!\r\n",
         GFX_BAD_REPLY, L"ExecuteFwWriteBlock (0x0): Sending F/W payload: Reading ACK failed!"},
        // A chip left waiting for a block's header or data takes no reset command.
        {"buffer stays busy", Fault(FaultKind::MailboxBusy).Times(sim::kAlways).Address(0x200FF),
         L"Writing F/W... failed!\r\n", GFX_BAD_REPLY,
         L"ExecuteFwWriteBlock (0x0): Checking F/W buffer failed!"},
        {"payload status read fails",
         Fault(FaultKind::Fail)
             .Result(GFX_LIB_ERROR)
             .Times(sim::kAlways)
             .On(TransferKind::NativeRead)
             .Address(0x201FF),
         L"Writing F/W... failed!\r\n", GFX_LIB_ERROR,
         L"ExecuteFwWriteBlock (0x0): Sending F/W payload: Checking F/W buffer status failed!"},
        {"address never taken",
         Fault(FaultKind::Fail)
             .Result(GFX_LIB_ERROR)
             .Times(sim::kAlways)
             .When([](const sim::TransferInfo& t) {
                 // The 8-byte write to the window carries a block's address before its payload.
                 return t.kind == TransferKind::NativeWrite && t.address == 0x20000 &&
                        t.length == 8;
             }),
         L"Writing F/W... failed!\r\n", GFX_LIB_ERROR,
         L"ExecuteFwWriteBlock (0x0): Sending F/W address failed!"},
        {"reset without ACK", Fault(FaultKind::AckNever).When(mailboxCommand(0x04)),
         L"Writing F/W... done!\r\n", GFX_BAD_REPLY, L"SendReset1Cmd: Replay not correct!"},
    };
    // Each row gets a new default dock and a Sorvin host image without boot code, so no row sees
    // another row's fault or log.
    for (const PhaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeDock(sim::DockConfig::Default());
        Assign(ISP_PORT_HOST, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
        const int id = dock->Inject(row.fault);
        Engine::ExecuteIsp();
        // Confirms the injected fault was reached, so the recorded error can be traced to it.
        EXPECT_GT(dock->Fired(id), 0);
        const Lines log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), row.lastLine);
        EXPECT_EQ(Engine::GetIspErrorCode(), row.code);
        EXPECT_EQ(Engine::GetIspErrorText(), row.text);
        // The reset's outcome does not change the instance's.
        const bool written = row.lastLine == L"Writing F/W... done!\r\n";
        EXPECT_EQ(Engine::GetIspStatus(), written ? ISP_STATUS_DONE : ISP_STATUS_FAILED);
        EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST),
                  written ? ISP_STATUS_DONE : ISP_STATUS_FAILED);
        // A failed run must stop below 100 percent, and only a written run may reach 100.
        EXPECT_LE(Engine::GetProgressPercent(), written ? 100 : 99);
        EXPECT_EQ(dock->Violations(), 0);
    }
}

// Code 6 comes with the back end's own code and text as they were when it was recorded.
TEST_F(SimRunFailures, BackEndErrorIsKeptAlthoughTheBackEndMovedOn) {
    // Port#1 gets a Kivrat 4953 with boot code and Port#2 a Sorvin, and the NACK with vendor code
    // 0x5A hits only Port#1's 0x1D command.
    Assign(ISP_PORT_1, SimImage(ChipType::Kivrat4953, {2, 1, 1}, 0x0101));
    Assign(ISP_PORT_2, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    dock->Inject(
        Fault(FaultKind::Nack).Vendor(0x5A).At(Unit::Port1).When([](const sim::TransferInfo& t) {
            return IsDdcCommand(t, 0x1D);
        }));
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_LIB_ERROR);
    // The engine keeps the vendor code and the text that SimTransport::Outcome built from the
    // failing transfer.
    EXPECT_EQ(Engine::GetGfxErrorCode(), 0x5A);
    EXPECT_EQ(Engine::GetGfxErrorText(), L"DDC write: NACK (0x5A)");
    // Port#1 was released and Port#2 programmed since: the back end's record is long reset.
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_DONE);
    EXPECT_EQ(gfx->GetErrorCode(), 0);
}

// Port#2 is still programmed after Port#1 fails, so one failing port does not stop the ones after
// it, while the overall status takes the failure.
TEST_F(SimRunFailures, Port1FailsWhilePort2Succeeds) {
    Assign(ISP_PORT_HOST, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    Assign(ISP_PORT_1, SimImage(ChipType::Kivrat4953, {2, 1, 1}, 0x0101));
    Assign(ISP_PORT_2, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    dock->Inject(Fault(FaultKind::EraseNoAck).At(Unit::Port1));
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetIspErrorText(),
              L"EraseFlash: Timeout! (SPI flash might need more time to complete.)");
    EXPECT_LT(Engine::GetProgressPercent(), 100);
    // After the mixed run the dock's forwarded port must be back to 0.
    EXPECT_EQ(dock->ForwardedPort(), 0);
}

// When the host fails, Port#2 is assigned but stays IDLE without being tried, and the unassigned
// Port#1 stays NOT_SELECTED. With no port programmed there is no host re-boot.
TEST_F(SimRunFailures, HostFailureLeavesThePortsIdle) {
    Assign(ISP_PORT_HOST, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    Assign(ISP_PORT_2, SimImage(ChipType::Sorvin, {2, 1, 1}, 0));
    dock->Inject(Fault(FaultKind::FlashIdNever).At(Unit::Host));
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_NOT_SELECTED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_IDLE);
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Host device re-booting...\r\n"), 0);
}

// With forwarding refused, a version read of Port#1 fails, and the host must still be out of ISP
// mode afterwards.
TEST_F(SimRunFailures, PortForwardingFailsForVersionReadsAndTheHostLeavesIspMode) {
    dock->Inject(Fault(FaultKind::ForwardNack));
    ChipInfo info;
    EXPECT_FALSE(Engine::GetChipInfo(ISP_PORT_1, info));
    EXPECT_EQ(Engine::GetIspErrorText(), L"Enabling AUX forwarding... Read back: NACK");
    EXPECT_FALSE(dock->Chip(Unit::Host)->InIspMode());
}

// A port that never answers is treated as absent: the log holds only the no-device line, and the
// port stays NOT_SELECTED although an image was assigned.
TEST_F(SimRunFailures, SilentPortIsNotProgrammed) {
    Assign(ISP_PORT_1, SimImage(ChipType::Kivrat4953, {2, 1, 1}, 0x0101));
    dock->Inject(Fault(FaultKind::Silent).Times(sim::kAlways).At(Unit::Port1));
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), Lines{L"No available device!\r\n"});
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_NOT_SELECTED);
    EXPECT_FALSE(dock->Chip(Unit::Host)->InIspMode());
}

}  // namespace
}  // namespace isptest
