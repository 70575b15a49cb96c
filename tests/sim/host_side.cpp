/*
 * Drives a simulated dock the way the ISP engine does, over two channels: framed DDC/CI commands
 * that are answered with an 8-byte ACK, and native AUX reads and writes. StartDriver uploads a
 * driver over DDC/CI and boots it. FindMailbox then reads the descriptor that supplies the window,
 * window size and ACK address used by FlashId, Erase, WriteBlock and Reset, so it must run before
 * them. Each mailbox step writes a command and waits until the ACK area holds a reply; ClearAck
 * then zeroes that area for the next step.
 */
#include "tests/sim/host_side.h"

#include <algorithm>

#include "platform/clock.h"
#include "sim/chip_types.h"
#include "sim/crc16.h"
#include "sim/ddcci.h"

namespace simtest {

Bytes Frame(uint8_t addr, const Bytes& command) {
    return sim::FrameRequest(addr, command);
}
uint16_t Crc(std::span<const uint8_t> bytes) {
    return sim::Crc16(bytes);
}

Bytes Concat(const Bytes& head, std::span<const uint8_t> tail) {
    Bytes out(head.size() + tail.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

sim::Transfer HostSide::Send(uint8_t addr, const Bytes& command) {
    const Bytes msg = Frame(addr, command);
    return dock_.DdcWrite(addr, msg.data(), msg.size());
}

Bytes HostSide::Read(uint8_t addr) {
    // 131 bytes is the largest reply read. The buffer is then cut down to the count the dock
    // reports.
    Bytes buf(131);
    size_t n = 0;
    if (!dock_.DdcRead(addr, buf.data(), buf.size(), &n).ok()) {
        return {};
    }
    buf.resize(n);
    return buf;
}

bool HostSide::Acked(uint8_t addr, const Bytes& command) {
    Send(addr, command);
    const Bytes r = Read(addr);
    // An ACK is exactly 8 bytes with 0x03 0x0C at offsets 5 and 6. A failed read gives an empty
    // reply and so false.
    return r.size() == 8 && r[5] == 0x03 && r[6] == 0x0C;
}

Bytes HostSide::Query(uint8_t addr, const Bytes& command) {
    Send(addr, command);
    const Bytes r = Read(addr);
    // Drops the first 5 bytes and the trailing byte, so a reply of 6 bytes or fewer has no
    // payload.
    return r.size() > 6 ? Bytes(r.begin() + 5, r.end() - 1) : Bytes{};
}

Bytes HostSide::AuxRead(uint32_t addr, size_t n) {
    Bytes buf(n);
    // On a failed read the zero-filled buffer is dropped and an empty vector returned, so callers
    // test the size.
    return dock_.NativeRead(addr, buf.data(), n).ok() ? buf : Bytes{};
}

void HostSide::AuxWrite(uint32_t addr, const Bytes& bytes) {
    dock_.NativeWrite(addr, bytes.data(), bytes.size());
}

bool HostSide::StartDriver(uint8_t addr, sim::ChipType type, const Bytes& file) {
    // Both set-up commands must be acknowledged before any upload starts.
    if (!Acked(addr, {0x09}) || !Acked(addr, {0x20, 0x00})) {
        return false;
    }
    const sim::ChipTypeInfo& info = sim::TypeInfo(type);
    size_t from = 0, size = file.size();
    // A file that starts with a zero byte and whose first little-endian word is at most 0x4000
    // carries a 4-byte header. The data then starts at offset 4 and its length is file[1] << 8;
    // for example, bytes 00 10 give 0x1000 bytes.
    if (file[0] == 0 && (file[0] | file[1] << 8) <= 0x4000) {
        from = 4;
        size = file[1] << 8;
    }
    // Uploads 117-byte pieces to consecutive RAM addresses starting at the type's driverRamAddr;
    // the off == 0 test forces at least one write. A 300-byte driver goes as 117, 117 and 66
    // bytes, and the short piece ends the loop.
    for (size_t off = 0; off == 0 || off < size; off += 117) {
        const size_t d = std::min<size_t>(117, size - off);
        const uint16_t ram = static_cast<uint16_t>(info.driverRamAddr + off);
        // Each RAM write is 0x13, then the big-endian 16-bit RAM address, then the piece.
        const Bytes cmd = Concat({0x13, static_cast<uint8_t>(ram >> 8), static_cast<uint8_t>(ram)},
                                 {file.data() + from + off, d});
        if (!Acked(addr, cmd)) {
            return false;
        }
        if (d < 117) {
            break;
        }
    }
    // The boot command's ACK is read before the wait, and the result is returned whatever the wait
    // finds.
    const bool booted = Acked(addr, {0x1D, static_cast<uint8_t>(info.driverBootAddr >> 8),
                                     static_cast<uint8_t>(info.driverBootAddr)});
    // The mailbox pointer at 0x40C reads zero until the booted driver has started, so FindMailbox
    // needs this pause first.
    platform::SleepMs(800);
    return booted;
}

bool HostSide::FindMailbox() {
    const Bytes p = AuxRead(0x40C, 3);
    // DPCD 0x40C holds a 3-byte little-endian pointer to the descriptor. A failed read counts as
    // zero, meaning no driver is running.
    const uint32_t desc = p.size() == 3 ? p[0] | p[1] << 8 | p[2] << 16 : 0;
    if (desc == 0) {
        return false;
    }
    // Descriptor layout, all little-endian: bytes 0..3 are the window address, 4..5 its size and
    // 6..9 the ACK address. Bytes 10..11 must not both be zero.
    const Bytes d = AuxRead(desc, 12);
    window_ = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    windowSize_ = static_cast<uint16_t>(d[4] | d[5] << 8);
    ackAddr_ = d[6] | d[7] << 8 | d[8] << 16 | static_cast<uint32_t>(d[9]) << 24;
    return windowSize_ != 0 && (d[10] | d[11]) != 0;
}

void HostSide::MailboxCommand(const Bytes& command) {
    // The body goes in first and the leading length byte last, so the chip sees a length only once
    // the body is in place.
    AuxWrite(window_ + 1, Bytes(command.begin() + 1, command.end()));
    AuxWrite(window_, {command[0]});
}

bool HostSide::ClearAck() {
    // Reads the byte back to confirm the zero was stored.
    AuxWrite(ackAddr_, {0});
    const Bytes b = AuxRead(ackAddr_, 1);
    return b.size() == 1 && b[0] == 0;
}

bool HostSide::WaitAck(int polls) {
    for (int i = 0; i < polls; ++i) {
        const Bytes b = AuxRead(ackAddr_, 3);
        // A first byte of 3 means a reply is present. The wait then ends even if the reply is not
        // 03 0C F1; each empty poll sleeps 50 ms.
        if (b.size() == 3 && b[0] == 3) {
            return b == Bytes{0x03, 0x0C, 0xF1};
        }
        platform::SleepMs(50);
    }
    return false;
}

bool HostSide::FlashId(uint16_t* id) {
    MailboxCommand({0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00, 0x44});
    for (int i = 0; i < 20; ++i) {
        const Bytes r = AuxRead(ackAddr_, 5);
        // A reply counts once bytes 0, 2 and 3 are non-zero, and the ID comes from bytes 2 and 3.
        // The area is cleared even when byte 1 does not echo 0x1C, in which case false is
        // returned.
        if (r.size() == 5 && r[0] && r[2] && r[3]) {
            *id = static_cast<uint16_t>(r[2] << 8 | r[3]);
            ClearAck();
            return r[1] == 0x1C;
        }
        platform::SleepMs(10);
    }
    return false;
}

bool HostSide::Erase(uint16_t area) {
    const uint8_t hi = static_cast<uint8_t>(area >> 8), lo = static_cast<uint8_t>(area);
    // The last byte is the XOR of the other four, as in Reset's 0x04 ^ 0x20 ^ 0x01 = 0x25.
    MailboxCommand({0x05, 0x19, hi, lo, static_cast<uint8_t>(0x05 ^ 0x19 ^ hi ^ lo)});
    platform::SleepMs(300);
    // The wait is 300 ms and then up to 200 polls of 50 ms, so an erase may take about 10.3 s.
    return WaitAck(200) && ClearAck();
}

bool HostSide::WriteBlock(uint32_t flashAddr, std::span<const uint8_t> data, bool spoilCrc) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    // spoilCrc flips the lowest bit so that the chip sees a CRC mismatch.
    const uint16_t crc = static_cast<uint16_t>(Crc(data) ^ (spoilCrc ? 1 : 0));
    // The frame is the data followed by two zero bytes and the big-endian CRC, so it is 4 bytes
    // longer than the data.
    const uint8_t tail[] = {0x00, 0x00, static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    const Bytes frame = Concat(Bytes(data.begin(), data.end()), tail);
    MailboxCommand({0x03, 0x10, 0x13});
    AuxRead(ackAddr_, 1);
    // The window is split into two halves, each ending in a status byte where 0 means the chip has
    // taken that half. With a 512-byte window at W, the lower status is at W+255, the upper half
    // starts at W+256 and the upper status is at W+511.
    const uint32_t lowerStatus = window_ + windowSize_ / 2 - 1;
    const uint32_t upper = window_ + windowSize_ / 2, upperStatus = window_ + windowSize_ - 1;
    // Polls up to 100 times with no sleep between reads.
    const auto free = [&](uint32_t status) {
        for (int i = 0; i < 100; ++i) {
            const Bytes b = AuxRead(status, 1);
            if (b.size() == 1 && b[0] == 0) {
                return true;
            }
        }
        return false;
    };
    if (!free(lowerStatus)) {
        return false;
    }
    // The header goes into the lower half: a zero byte, the 3-byte big-endian flash address and
    // the 4-byte big-endian data length. Writing its size, 8, to the status byte hands it over.
    AuxWrite(window_, {0x00, static_cast<uint8_t>(flashAddr >> 16),
                       static_cast<uint8_t>(flashAddr >> 8), static_cast<uint8_t>(flashAddr),
                       static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    AuxWrite(lowerStatus, {8});
    const size_t half = frame.size() / 2;
    if (!free(upperStatus)) {
        return false;
    }
    // The frame's first half goes into the upper half and the rest back into the lower half, each
    // handed over by writing its length to that half's status byte. A 504-byte block makes a
    // 508-byte frame split 254 and 254, which fits the 255 bytes before each status byte.
    AuxWrite(upper, Bytes(frame.begin(), frame.begin() + half));
    AuxWrite(upperStatus, {static_cast<uint8_t>(half)});
    if (!free(lowerStatus)) {
        return false;
    }
    AuxWrite(window_, Bytes(frame.begin() + half, frame.end()));
    AuxWrite(lowerStatus, {static_cast<uint8_t>(frame.size() - half)});
    platform::SleepMs(10);
    return WaitAck(20) && ClearAck();
}

bool HostSide::WriteImage(const Bytes& image, uint32_t flashBase, uint32_t from, uint32_t to) {
    // Blocks are 8 bytes smaller than the window so that the frame's halves fit the window's
    // halves: 504 bytes for a 512-byte window. The last block takes whatever remains below `to`.
    const uint32_t block = windowSize_ - 8u;
    for (uint32_t off = from; off < to; off += block) {
        const uint32_t n = std::min(block, to - off);
        const std::span<const uint8_t> data(&image[off], n);
        if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; })) {
            continue;  // blank blocks are skipped
        }
        // Each block lands at flashBase plus its offset in the image.
        if (!WriteBlock(flashBase + off, data)) {
            return false;
        }
    }
    return true;
}

bool HostSide::Reset() {
    MailboxCommand({0x04, 0x20, 0x01, 0x25});
    platform::SleepMs(250);
    // Reset reads the ACK area once after 250 ms instead of polling it.
    const Bytes b = AuxRead(ackAddr_, 3);
    return b == Bytes{0x03, 0x0C, 0xF1} && ClearAck();
}

}  // namespace simtest
