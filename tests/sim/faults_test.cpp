/*
 * Injects each fault kind into a fresh HubDock and runs a short HostSide exchange that must show
 * the fault as specified. It also checks through Fired that the fault went off, and that no
 * protocol violation was counted. Further tests show a spoiled block CRC being refused with no
 * fault injected, and Skip plus When picking exactly which transfer a fault hits.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"
#include "sim/ddcci.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/sim/host_side.h"

namespace {

using sim::FaultKind;
using sim::TransferKind;
using sim::Unit;
using sim::Wire;
using simtest::Bytes;
using simtest::HostSide;

// The ACK-area bytes of a good ACK. The rows below expect 0xF0 in the last byte for a wrong ACK or
// a refused CRC.
const Bytes kAck = {0x03, 0x0C, 0xF1};

// Returns the raw Transfer, so a row can see a DEFER and its vendor code, and trims the 131-byte
// buffer to the n bytes delivered.
sim::Transfer RawRead(sim::HubDock& dock, uint8_t addr, Bytes* out) {
    out->assign(131, 0);
    size_t n = 0;
    const sim::Transfer t = dock.DdcRead(addr, out->data(), out->size(), &n);
    out->resize(n);
    return t;
}

// Starts the driver on the Sorvin at 0x6E with a default driver file, then locates the mailbox;
// the mailbox-based rows need both.
bool Booted(sim::HubDock& dock, HostSide& host) {
    (void)dock;
    return host.StartDriver(0x6E, sim::ChipType::Sorvin, sim::MakeDriverFile({})) &&
           host.FindMailbox();
}

// Sends the reset command and reads the ACK area's first byte after the system's 250 ms.
Bytes ResetAck(HostSide& host) {
    // The reset is sent to the mailbox, where the ACK area then shows its reply.
    host.MailboxCommand({0x04, 0x20, 0x01, 0x25});
    platform::SleepMs(250);
    return host.AckArea(3);
}

// One injected fault with a check run on a fresh dock.
struct Row {
    const char* name;
    sim::FaultSpec fault;
    // Runs a little exchange on a fresh dock and tells whether the fault showed as it should.
    std::function<bool(sim::HubDock&, HostSide&)> shows;
};

TEST(Faults, EachKindHappensAsInjected) {
    const Row rows[] = {
        {"NACK on a DDC/CI write", sim::Fault(FaultKind::Nack).On(TransferKind::DdcWrite),
         [](sim::HubDock& dock, HostSide& host) {
             // The first send is NACKed, so ISP mode is not entered; the retry is acked.
             return host.Send(0x6E, {0x09}).wire == Wire::Nack &&
                    !dock.Chip(Unit::Host)->InIspMode() && host.Acked(0x6E, {0x09});
         }},
        {"DEFER twice on reads, the reply kept",
         sim::Fault(FaultKind::Defer).On(TransferKind::DdcRead).Times(2).Vendor(0x20),
         [](sim::HubDock& dock, HostSide& host) {
             // Two reads are deferred with vendor code 0x20. The third still returns the 8-byte
             // ACK frame with 0x0C at byte 6, so the reply survived the defers.
             host.Send(0x6E, {0x09});
             Bytes r;
             const sim::Transfer a = RawRead(dock, 0x6E, &r);
             const sim::Transfer b = RawRead(dock, 0x6E, &r);
             return a.wire == Wire::Defer && a.vendorCode == 0x20 && b.wire == Wire::Defer &&
                    RawRead(dock, 0x6E, &r).ok() && r.size() == 8 && r[6] == 0x0C;
         }},
        {"a failed native write with result 6",
         sim::Fault(FaultKind::Fail).On(TransferKind::NativeWrite).Result(6).Vendor(-5),
         [](sim::HubDock& dock, HostSide& host) {
             // DPCD 0x100 still reads 0 afterwards, so the failed write stored nothing.
             const uint8_t b = 0x5A;
             const sim::Transfer t = dock.NativeWrite(0x100, &b, 1);
             return t.wire == Wire::Fail && t.result == 6 && t.vendorCode == -5 &&
                    host.AuxRead(0x100, 1) == Bytes{0};
         }},
        {"a silent port chip", sim::Fault(FaultKind::Silent).At(Unit::Port1).Times(sim::kAlways),
         [](sim::HubDock& dock, HostSide& host) {
             // While forwarding to silent port 1, DDC/CI and AUX both NACK. Ending forwarding with
             // 0x62 0x01 brings back AUX replies.
             uint8_t b[4];
             return host.Acked(0x60, {0x61, 0x01}) && host.Send(0x6E, {0x09}).wire == Wire::Nack &&
                    dock.NativeRead(0x503, b, 4).wire == Wire::Nack &&
                    host.Acked(0x60, {0x62, 0x01}) && dock.NativeRead(0x503, b, 4).ok();
         }},
        {"three null replies", sim::Fault(FaultKind::NullReply).Times(3),
         [](sim::HubDock&, HostSide& host) {
             // Three 3-byte null replies come first, then the 8-byte ACK frame.
             host.Send(0x6E, {0x09});
             const bool nulls = host.Read(0x6E).size() == 3 && host.Read(0x6E).size() == 3 &&
                                host.Read(0x6E).size() == 3;
             return nulls && host.Read(0x6E).size() == 8;
         }},
        {"a bad reply checksum", sim::Fault(FaultKind::BadChecksum),
         [](sim::HubDock&, HostSide& host) {
             host.Send(0x6E, {0x09});
             const Bytes r = host.Read(0x6E);
             // 0x76 is the correct checksum of the ACK frame at 0x6E.
             return r.size() == 8 && r[7] != 0x76;
         }},
        {"a wrong echo", sim::Fault(FaultKind::WrongEcho),
         [](sim::HubDock&, HostSide& host) {
             const Bytes p = host.Query(0x6E, {0x06, 0x80, 0x02});
             // The payload should start 0x07, 0x06; a 0x07 in the echo slot is the wrong echo.
             return p.size() == 6 && p[1] == 0x07;
         }},
        {"a short reply", sim::Fault(FaultKind::ShortReply).Amount(2),
         [](sim::HubDock&, HostSide& host) {
             // The normal 12-byte reply loses 2 bytes to 10. The length byte drops from 0x89 to
             // 0x87 and the count from 0x07 to 0x05, and the checksum is recomputed over the 9
             // bytes left.
             host.Send(0x6E, {0x06, 0x80, 0x02});
             const Bytes r = host.Read(0x6E);
             return r.size() == 10 && r[1] == 0x87 && r[5] == 0x05 &&
                    r[9] == (0x50 ^ sim::XorOf({r.data(), 9}));
         }},
        {"an over-long memory read reply", sim::Fault(FaultKind::LongReply).Amount(3),
         [](sim::HubDock&, HostSide& host) {
             // Asking for 4 bytes normally gives 6 payload bytes with p[0] = 7. Amount(3) makes
             // this 9 bytes with p[0] = 10.
             const Bytes p = host.Query(0x6E, {0x52, 0x00, 0x40, 0x00, 0x00, 0, 0, 0, 4});
             return p.size() == 9 && p[0] == 10;
         }},
        {"a truncated reply", sim::Fault(FaultKind::TruncatedReply),
         [](sim::HubDock&, HostSide& host) {
             host.Send(0x6E, {0x09});
             const Bytes r = host.Read(0x6E);
             // The frame is cut to 7 bytes while its length byte 0x85 still describes the full
             // 8-byte ACK.
             return r.size() == 7 && r[1] == 0x85;
         }},
        {"a wrong source byte", sim::Fault(FaultKind::WrongSource),
         [](sim::HubDock&, HostSide& host) {
             host.Send(0x6E, {0x09});
             const Bytes r = host.Read(0x6E);
             // The checksum stays consistent with the changed first byte, so only the source check
             // can catch it.
             return r.size() == 8 && r[0] != 0x6E && r[7] == (0x50 ^ sim::XorOf({r.data(), 7}));
         }},
        {"forwarding refused with a NACK", sim::Fault(FaultKind::ForwardNack),
         [](sim::HubDock& dock, HostSide& host) {
             // The first forward is refused and leaves no port forwarded; the retry is acked.
             return host.Query(0x60, {0x61, 0x01}) == Bytes{0x03, 0x0B} &&
                    dock.ForwardedPort() == 0 && host.Acked(0x60, {0x61, 0x01});
         }},
        {"forwarding refused with DEFER", sim::Fault(FaultKind::ForwardDefer).Amount(0),
         [](sim::HubDock& dock, HostSide& host) {
             // All 20 raw reads must be deferred, and no port ends up forwarded.
             host.Send(0x60, {0x61, 0x01});
             Bytes r;
             for (int i = 0; i < 20; ++i) {
                 if (RawRead(dock, 0x60, &r).wire != Wire::Defer) {
                     return false;
                 }
             }
             return dock.ForwardedPort() == 0;
         }},
        {"a busy buffer half for three reads", sim::Fault(FaultKind::MailboxBusy).Times(3),
         [](sim::HubDock& dock, HostSide& host) {
             if (!Booted(dock, host)) {
                 return false;
             }
             // This is the last byte of the window's lower half. It reads 1 during the three busy
             // reads and 0 afterwards.
             const uint32_t lower = host.window() + host.windowSize() / 2 - 1;
             return host.AuxRead(lower, 1) == Bytes{1} && host.AuxRead(lower, 1) == Bytes{1} &&
                    host.AuxRead(lower, 1) == Bytes{1} && host.AuxRead(lower, 1) == Bytes{0};
         }},
        {"an ACK two polls late", sim::Fault(FaultKind::AckLate).Times(2),
         [](sim::HubDock& dock, HostSide& host) {
             // The ACK area reads 0 on the first two polls and shows the full ACK on the third.
             return Booted(dock, host) && ResetAck(host)[0] == 0 && host.AckArea(1) == Bytes{0} &&
                    host.AckArea(3) == kAck;
         }},
        {"an ACK that never comes", sim::Fault(FaultKind::AckNever),
         [](sim::HubDock& dock, HostSide& host) {
             // The ACK area stays all zero after the reset.
             if (!Booted(dock, host) || ResetAck(host) != Bytes{0, 0, 0}) {
                 return false;
             }
             platform::SleepMs(600);
             host.AuxRead(0x503, 1);
             return dock.Chip(Unit::Host)->Boots() == 1;  // re-boots all the same
         }},
        {"a wrong ACK", sim::Fault(FaultKind::AckWrong),
         [](sim::HubDock& dock, HostSide& host) {
             return Booted(dock, host) && ResetAck(host) == Bytes{0x03, 0x0C, 0xF0};
         }},
        {"an ACK area that will not clear", sim::Fault(FaultKind::AckStuck).Times(sim::kAlways),
         [](sim::HubDock& dock, HostSide& host) {
             return Booted(dock, host) && ResetAck(host) == kAck && !host.ClearAck() &&
                    dock.Chip(Unit::Host)->DriverRunning();
         }},
        {"a wrong flash ID reply", sim::Fault(FaultKind::FlashIdWrong),
         [](sim::HubDock& dock, HostSide& host) {
             uint16_t id = 0;
             // FlashId reports failure but still stores the wrong ID it received.
             return Booted(dock, host) && !host.FlashId(&id) && id == 0xEF13;
         }},
        {"a flash ID that never comes", sim::Fault(FaultKind::FlashIdNever),
         [](sim::HubDock& dock, HostSide& host) {
             uint16_t id = 0;
             return Booted(dock, host) && !host.FlashId(&id) && host.AckArea(5) == Bytes(5, 0);
         }},
        {"an erase that never ACKs", sim::Fault(FaultKind::EraseNoAck),
         [](sim::HubDock& dock, HostSide& host) {
             // The chip counted the erase even though no ACK came.
             return Booted(dock, host) && !host.Erase(0xFFFF) &&
                    dock.Chip(Unit::Host)->Erases() == 1;
         }},
        {"a block refused as a bad CRC", sim::Fault(FaultKind::CrcReject),
         [](sim::HubDock& dock, HostSide& host) {
             // The first write is refused with status 0xF0, leaves the flash blank and counts one
             // CRC error. After ClearAck, the same block is written.
             const Bytes data(100, 0x12);
             const sim::HubChip& chip = *dock.Chip(Unit::Host);
             return Booted(dock, host) && !host.WriteBlock(0x400000, data) &&
                    host.AckArea(3) == Bytes{0x03, 0x0C, 0xF0} && chip.Flash()[0] == 0xFF &&
                    chip.CrcErrors() == 1 && host.ClearAck() && host.WriteBlock(0x400000, data) &&
                    chip.Flash()[0] == 0x12;
         }},
    };
    // Every row gets its own clock, dock and host, so no fault or state carries over between rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::VirtualClockScope clock;
        sim::HubDock dock;
        HostSide host(dock);
        const int id = dock.Inject(row.fault);
        EXPECT_TRUE(row.shows(dock, host));
        EXPECT_GT(dock.Fired(id), 0);
        EXPECT_EQ(dock.Violations(), 0);
    }
}

TEST(Faults, ABadCrcIsRefusedWithoutAnyFault) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    HostSide host(dock);
    ASSERT_TRUE(Booted(dock, host));
    // spoilCrc corrupts the block's CRC, so the chip refuses it with no injected fault, with the
    // same counters as the CrcReject row.
    EXPECT_FALSE(host.WriteBlock(0x400000, Bytes(64, 0x00), /*spoilCrc=*/true));
    EXPECT_EQ(dock.Chip(Unit::Host)->CrcErrors(), 1);
    EXPECT_EQ(dock.Chip(Unit::Host)->Flash()[0], 0xFF);
}

TEST(Faults, SkipAndConditionPickTheOccasion) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    HostSide host(dock);
    // NACK the ISP initialisation only, and only its second sending.
    const int id =
        dock.Inject(sim::Fault(FaultKind::Nack).Skip(1).When([](const sim::TransferInfo& t) {
            // Byte 6 of a DDC/CI request frame is the command byte, so 0x09 does not match.
            // Skip(1) lets the first 0x20 through, and the fault then NACKs the second.
            return t.kind == TransferKind::DdcWrite && t.length > 6 && t.data[6] == 0x20;
        }));
    EXPECT_TRUE(host.Acked(0x6E, {0x09}));
    EXPECT_TRUE(host.Acked(0x6E, {0x20, 0x00}));
    EXPECT_EQ(host.Send(0x6E, {0x20, 0x00}).wire, Wire::Nack);
    EXPECT_TRUE(host.Acked(0x6E, {0x20, 0x00}));
    EXPECT_EQ(dock.Fired(id), 1);
    EXPECT_EQ(dock.FiredOfKind(FaultKind::Nack), 1);
    // ClearFaults also resets the fire counts, so Fired(id) is 0 afterwards.
    dock.ClearFaults();
    EXPECT_EQ(dock.Fired(id), 0);
}

}  // namespace
