// The running ISP driver's side of a hub chip: the DPCD mailbox and the flash work behind it.
#include <algorithm>

#include "sim/crc16.h"
#include "sim/ddcci.h"
#include "sim/hub_chip.h"

namespace sim {
namespace {

// DPCD address where StartDriver stores a 3-byte little-endian pointer to the mailbox descriptor.
constexpr uint32_t kAuxWinPointer = 0x40C;
// Each command table begins with its own total length, because MailboxCommand compares the
// window's first byte with the table size and then compares every byte, that first one included.
constexpr uint8_t kFlashIdCmd[] = {0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00, 0x44};
constexpr uint8_t kBlockWriteCmd[] = {0x03, 0x10, 0x13};
constexpr uint8_t kResetCmd[] = {0x04, 0x20, 0x01, 0x25};
constexpr uint8_t kAck[] = {0x03, 0x0C, 0xF1};
constexpr uint8_t kWrongAck[] = {0x03, 0x0C, 0xF0};
// Size of the header handed over in the lower half after a block-write command: a zero byte, a
// 24-bit big-endian address and a 32-bit big-endian block length.
constexpr size_t kAddrHeader = 8;

// Writes the low `bytes` bytes of v, least significant first; v = 0x123456 with 3 bytes gives 56
// 34 12.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Subtracting instead of adding addr + len keeps the test from wrapping near the top of the 32-bit
// range. addr 0x100 with len 4 covers 0x100 to 0x103.
bool Covers(uint32_t addr, size_t len, uint32_t at) {
    return at >= addr && at - addr < len;
}

}  // namespace

// The last byte of the lower half, which the host sets to the number of bytes it filled. A window
// at 0x1000 of size 0x40 gives 0x101F here and 0x103F from UpperStatus.
uint32_t HubChip::LowerStatus() const {
    const MailboxLayout& m = config_.mailbox;
    return m.windowAddr + m.windowSize / 2 - 1;
}

uint32_t HubChip::UpperStatus() const {
    const MailboxLayout& m = config_.mailbox;
    return m.windowAddr + m.windowSize - 1;
}

// Publishes a 12-byte descriptor (window address 4 bytes, window size 2, ACK address 4, ACK size
// 2, all little-endian), then zeroes the window and ACK areas so that no stale status or reply is
// read as new.
void HubChip::StartDriver() {
    const MailboxLayout& m = config_.mailbox;
    driver_ = true;
    mailbox_ = Mailbox::Idle;
    PutLe(&dpcd_[kAuxWinPointer], m.descriptorAddr, 3);
    uint8_t* d = &dpcd_[m.descriptorAddr];
    PutLe(d, m.windowAddr, 4);
    PutLe(d + 4, m.windowSize, 2);
    PutLe(d + 6, m.ackAddr, 4);
    PutLe(d + 10, m.ackSize, 2);
    std::fill_n(&dpcd_[m.windowAddr], m.windowSize, 0);
    std::fill_n(&dpcd_[m.ackAddr], m.ackSize, 0);
}

// Bytes from 0x503 on are replaced by the branch identification. While the driver runs, injected
// faults can change the mailbox bytes, and each read byte takes at most one fault.
void HubChip::ReadDpcd(const Occasion& at, uint32_t addr, uint8_t* buf, size_t len) {
    const auto branch = BranchIdentification();
    const uint32_t ack = config_.mailbox.ackAddr;
    for (size_t i = 0; i < len; ++i) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        uint8_t v = dpcd_[a];
        if (a >= 0x503 && a < 0x503 + branch.size()) {
            v = branch[a - 0x503];
        } else if (driver_ && (a == LowerStatus() || a == UpperStatus()) && v == 0 &&
                   at.faults->Take(FaultKind::MailboxBusy, at.info)) {
            // An injected MailboxBusy makes a zero status byte read as 0x01.
            v = 0x01;
        } else if (driver_ && a == ack && v != 0 && at.faults->Take(FaultKind::AckLate, at.info)) {
            // An injected AckLate makes a posted reply read as zero.
            v = 0;
        }
        buf[i] = v;
    }
}

// All bytes are stored first and the handlers then run on the updated array, so a handler sees the
// whole write.
void HubChip::WriteDpcd(const Occasion& at, uint32_t addr, const uint8_t* data, size_t len) {
    const MailboxLayout& m = config_.mailbox;
    for (size_t i = 0; i < len; ++i) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        // An injected AckStuck drops the host's clearing of a nonzero ACK byte, so the old reply
        // stays.
        if (driver_ && a == m.ackAddr && data[i] == 0 && dpcd_[a] != 0 &&
            at.faults->Take(FaultKind::AckStuck, at.info)) {
            continue;
        }
        dpcd_[a] = data[i];
    }
    if (!driver_) {
        return;
    }
    // The reset's ACK has been taken: the chip re-boots from its flash.
    if (rebootAt_ && Covers(addr, len, m.ackAddr) && dpcd_[m.ackAddr] == 0) {
        // The early return keeps this write from also being handled as a mailbox command or a half
        // handover.
        Reboot();
        return;
    }
    // A new command is taken only while idle; during a block transfer, writes to the window fill
    // the halves instead.
    if (mailbox_ == Mailbox::Idle && Covers(addr, len, m.windowAddr)) {
        MailboxCommand(at);
    }
    // Upper is checked before lower, so a single write that sets both status bytes hands over the
    // upper half first.
    if (Covers(addr, len, UpperStatus()) && dpcd_[UpperStatus()] != 0) {
        HalfHandedOver(at, true, dpcd_[UpperStatus()]);
    }
    if (Covers(addr, len, LowerStatus()) && dpcd_[LowerStatus()] != 0) {
        HalfHandedOver(at, false, dpcd_[LowerStatus()]);
    }
}

// The length byte c[0] must equal the table's size, so the block-write command needs c[0] == 3 and
// the next two bytes to match.
void HubChip::MailboxCommand(const Occasion& at) {
    const MailboxLayout& m = config_.mailbox;
    const uint8_t* c = &dpcd_[m.windowAddr];
    const size_t n = c[0];
    const auto is = [&](std::span<const uint8_t> want) {
        return n == want.size() && std::equal(want.begin(), want.end(), c);
    };
    if (is(kFlashIdCmd)) {
        // An injected FlashIdNever leaves the request unanswered. Otherwise the reply is five
        // bytes: the ID's high byte comes before its low byte, and the last byte is the XOR of the
        // first four.
        if (!at.faults->Take(FaultKind::FlashIdNever, at.info)) {
            const bool wrong = at.faults->Take(FaultKind::FlashIdWrong, at.info) != nullptr;
            uint8_t reply[5] = {0x05, static_cast<uint8_t>(wrong ? 0x1D : 0x1C),
                                static_cast<uint8_t>(config_.flashId >> 8),
                                static_cast<uint8_t>(config_.flashId), 0};
            reply[4] = XorOf({reply, 4});
            WriteAck(reply);
        }
    } else if (n == 5 && c[1] == 0x19 && c[4] == XorOf({c, 4})) {
        const uint16_t area = static_cast<uint16_t>(c[2] << 8 | c[3]);
        if (area != 0xFFFF && area != 0xFFB2 && area != 0xFFB1) {
            Violation("erase of an unknown area");
            return;
        }
        // The erase is only recorded here, due eraseUs from now; an injected EraseNoAck clears
        // eraseAcks_.
        eraseArea_ = area;
        eraseAcks_ = !at.faults->Take(FaultKind::EraseNoAck, at.info);
        eraseAt_ = at.nowUs + at.timing->eraseUs;
    } else if (is(kBlockWriteCmd)) {
        // No ACK is posted for this command; the chip now waits for the address header in the
        // lower half.
        mailbox_ = Mailbox::AwaitHeader;
    } else if (is(kResetCmd)) {
        // The ACK is posted at once and rebootAt_ is set; WriteDpcd reboots when the host then
        // clears the ACK byte.
        PostAck(at, true);
        rebootAt_ = at.nowUs + at.timing->rebootUs;
    } else {
        Violation("unknown mailbox command");
    }
}

// The order is: the header in the lower half, then the frame's first part in the upper half, then
// its rest in the lower half. A half handed over out of this order resets the mailbox to Idle.
void HubChip::HalfHandedOver(const Occasion& at, bool upper, uint8_t count) {
    const MailboxLayout& m = config_.mailbox;
    const uint32_t start = upper ? m.windowAddr + m.windowSize / 2 : m.windowAddr;
    const uint32_t status = upper ? UpperStatus() : LowerStatus();
    // The status byte is cleared before any check, so the half reads as taken even when it is
    // rejected.
    dpcd_[status] = 0;  // taken
    // count can be at most the half's size minus one, because the half's last byte is the status
    // byte.
    if (count > status - start) {
        Violation("more data than a buffer half holds");
        mailbox_ = Mailbox::Idle;
        return;
    }
    const uint8_t* data = &dpcd_[start];
    if (mailbox_ == Mailbox::AwaitHeader && !upper) {
        const uint32_t addr = data[1] << 16 | data[2] << 8 | data[3];
        blockCount_ = static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
        const uint32_t base = TypeInfo(config_.type).flashBase;
        // Checking blockCount_ <= FlashSize() first keeps FlashSize() - blockCount_ from wrapping.
        // With base 0 and a flash of 0x8000, address 0x7F00 with a count of 0x100 passes, while a
        // count of 0x101 fails.
        if (count != kAddrHeader || data[0] != 0 || addr < base || blockCount_ == 0 ||
            blockCount_ > FlashSize() || addr - base > FlashSize() - blockCount_ ||
            blockCount_ + 4 > frame_.size()) {
            Violation("bad F/W address header");
            mailbox_ = Mailbox::Idle;
            return;
        }
        blockAddr_ = addr - base;
        frameLen_ = 0;
        mailbox_ = Mailbox::AwaitUpper;
    } else if (mailbox_ == Mailbox::AwaitUpper && upper) {
        std::copy_n(data, count, frame_.begin());
        frameLen_ = count;
        mailbox_ = Mailbox::AwaitLower;
    } else if (mailbox_ == Mailbox::AwaitLower && !upper) {
        std::copy_n(data, count, frame_.begin() + static_cast<std::ptrdiff_t>(frameLen_));
        frameLen_ += count;
        mailbox_ = Mailbox::Idle;
        TakeBlock(at);
    } else {
        Violation("buffer half handed over out of turn");
        mailbox_ = Mailbox::Idle;
    }
}

// A frame is n data bytes, two zero bytes and the big-endian CRC-16 of the data. For n = 0x100,
// frameLen_ must be 0x104, with frame_[0x102] holding the CRC's high byte.
void HubChip::TakeBlock(const Occasion& at) {
    const size_t n = blockCount_;
    if (frameLen_ != n + 4 || frame_[n] != 0 || frame_[n + 1] != 0) {
        Violation("F/W block frame of the wrong form");
        PostAck(at, false);
        return;
    }
    const uint16_t crc = Crc16({frame_.data(), n});
    // An injected CrcReject counts as a CRC error even when the CRC matches.
    if (frame_[n + 2] != (crc >> 8) || frame_[n + 3] != (crc & 0xFF) ||
        at.faults->Take(FaultKind::CrcReject, at.info)) {
        ++crcErrors_;
        PostAck(at, false);
        return;
    }
    Program(blockAddr_, {frame_.data(), n});
    ++blocksWritten_;
    PostAck(at, true);
}

// An injected AckNever posts nothing. A failure or an injected AckWrong posts kWrongAck instead of
// kAck.
void HubChip::PostAck(const Occasion& at, bool ok) {
    if (at.faults->Take(FaultKind::AckNever, at.info)) {
        return;
    }
    const bool wrong = !ok || at.faults->Take(FaultKind::AckWrong, at.info) != nullptr;
    WriteAck(wrong ? std::span<const uint8_t>(kWrongAck) : std::span<const uint8_t>(kAck));
}

void HubChip::WriteAck(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), &dpcd_[config_.mailbox.ackAddr]);
}

}  // namespace sim
