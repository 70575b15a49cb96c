/*
 * Implements the fake back end's transfers and the chip model behind them. Each transfer accepted
 * past its argument checks is recorded in calls, then offered to the fail hook, and only then
 * takes effect. DDC writes queue the chip's replies in pending_, which later DDC reads hand out
 * after any scripted reads. AUX writes land in the DPCD array and go to React, which plays the ISP
 * driver's mailbox: window commands, a header, then a CRC-checked payload, with answers at the ACK
 * address.
 */
#include "tests/isp/fake_gfx.h"

#include <algorithm>
#include <cstring>

#include "tests/isp/alloc_count.h"

namespace isptest {

namespace {

constexpr uint32_t kDescriptorAt = 0x30000;

}  // namespace

// Lays out address, length byte (0x80 + payload + 3), C2, two zero bytes and the payload. The last
// slot is dropped and replaced by the XOR of all earlier bytes seeded with 0x50; an ACK's payload
// 03 0C gives an 8-byte reply with length byte 0x85.
std::vector<uint8_t> DdcReply(uint8_t addr, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> r(payload.size() + 6);
    r[0] = addr;
    r[1] = static_cast<uint8_t>(0x80 + payload.size() + 3);
    r[2] = 0xC2;
    std::copy(payload.begin(), payload.end(), r.begin() + 5);
    r.pop_back();
    uint8_t sum = 0x50;
    for (uint8_t b : r) {
        sum ^= b;
    }
    r.push_back(sum);
    return r;
}

std::vector<uint8_t> DdcAck(uint8_t addr) {
    return DdcReply(addr, {0x03, 0x0C});
}

std::vector<uint8_t> DdcNull(uint8_t addr) {
    return {addr, 0x80, static_cast<uint8_t>(0x50 ^ addr ^ 0x80)};
}

// MSB-first CRC with poly and start both 0x1021 and no final XOR. The working value is 32 bits
// wide, but only bit 15 steers the polynomial, so the returned low 16 bits match a 16-bit
// register.
uint16_t Crc16(const uint8_t* data, size_t n) {
    uint32_t crc = 0x1021;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
    }
    return static_cast<uint16_t>(crc);
}

// Memory and flash start at 0xFF. DPCD 0x40C..0x40E holds the descriptor address 0x30000 low byte
// first, and the default descriptor puts a 512-byte window at 0x20000 and the ACK area at 0x10000.
FakeGfx::FakeGfx() : memory(0x20000, 0xFF), dpcd(0x100000, 0), flash(0x80000, 0xFF) {
    dpcd[0x40C] = kDescriptorAt & 0xFF;
    dpcd[0x40D] = (kDescriptorAt >> 8) & 0xFF;
    dpcd[0x40E] = (kDescriptorAt >> 16) & 0xFF;
    SetDescriptor(0x20000, 512, 0x10000, 128);
    SetBranchId("SRVN01", 0x10, 0x41, 0x23, 0x05);
}

// Descriptor layout, low byte first: window address in bytes 0-3, window size in 4-5, ACK address
// in 6-9, ACK size in 10-11.
void FakeGfx::SetDescriptor(uint32_t winAddr, uint16_t winSize, uint32_t ackAddr,
                            uint16_t ackSize) {
    uint8_t* d = &dpcd[kDescriptorAt];
    for (int i = 0; i < 4; ++i) {
        d[i] = static_cast<uint8_t>(winAddr >> (8 * i));
        d[6 + i] = static_cast<uint8_t>(ackAddr >> (8 * i));
    }
    d[4] = static_cast<uint8_t>(winSize);
    d[5] = static_cast<uint8_t>(winSize >> 8);
    d[10] = static_cast<uint8_t>(ackSize);
    d[11] = static_cast<uint8_t>(ackSize >> 8);
}

void FakeGfx::SetBranchId(const char id[6], uint8_t hw, uint8_t b7, uint8_t b8, uint8_t b9) {
    std::memcpy(&dpcd[0x503], id, 6);
    dpcd[0x509] = hw;
    dpcd[0x50A] = b7;
    dpcd[0x50B] = b8;
    dpcd[0x50C] = b9;
}

std::vector<Call> FakeGfx::CallsOf(Kind kind) const {
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [kind](const Call& c) { return c.kind == kind; });
    return out;
}

// Reads 1 to 4 DPCD bytes, low byte first.
uint32_t FakeGfx::Le(uint32_t addr, int bytes) const {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | dpcd[addr + i];
    }
    return v;
}

GfxResult FakeGfx::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    TransportScope scope;
    // The call is recorded before the argument check, so rejected reads show up too.
    calls.push_back({Kind::DdcRead, ddcAddr, {}, 0, forwarded});
    if (buffer == nullptr || length == nullptr) {
        return GFX_BAD_ARGUMENT;
    }
    if (fail) {
        const GfxResult r = fail(calls.back());
        if (r != GFX_OK) {
            return r;
        }
    }
    std::vector<uint8_t> raw;
    // Scripted replies come before the model's queue; when neither has one, the null reply is
    // returned.
    if (!ddcScript.empty()) {
        ScriptedRead s = ddcScript.front();
        ddcScript.pop_front();
        if (s.result != GFX_OK) {
            return s.result;
        }
        raw = s.bytes;
    } else if (!pending_.empty()) {
        raw = pending_.front();
        // Queued replies are built for address 0, so the address is filled in here and the
        // checksum recomputed over all bytes but the last.
        pending_.pop_front();
        raw[0] = ddcAddr;
        uint8_t sum = 0x50;
        for (size_t i = 0; i + 1 < raw.size(); ++i) {
            sum ^= raw[i];
        }
        raw.back() = sum;
    } else {
        raw = DdcNull(ddcAddr);
    }
    calls.back().data = raw;
    // What every back end checks before it hands a reply over.
    if (raw.size() < 2 || raw[0] != ddcAddr || raw[1] < 0x7E) {
        return GFX_BAD_REPLY;
    }
    std::memcpy(buffer, raw.data(), std::min<size_t>(raw.size(), 131));
    *length = raw[1] - 125;
    return GFX_OK;
}

GfxResult FakeGfx::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    TransportScope scope;
    calls.push_back(
        {Kind::DdcWrite, ddcAddr, std::vector<uint8_t>(data, data + length), length, forwarded});
    if (fail) {
        const GfxResult r = fail(calls.back());
        if (r != GFX_OK) {
            return r;
        }
    }
    // Writes shorter than 7 bytes have no opcode byte and queue no reply.
    if (length < 7) {
        return GFX_OK;
    }
    const uint8_t op = data[6];
    // An unknown register queues no reply, so the next read gets the null reply.
    if (op == 0x06 && length >= 10) {
        const uint16_t reg = static_cast<uint16_t>(data[7] << 8 | data[8]);
        const auto it = regs.find(reg);
        if (it != regs.end()) {
            pending_.push_back(
                DdcReply(0, {0x07, 0x06, data[7], data[8], static_cast<uint8_t>(it->second >> 8),
                             static_cast<uint8_t>(it->second)}));
        }
    } else if (op == 0x52 && length >= 16) {
        // Address and count are big-endian in bytes 7-10 and 11-14. Each byte comes from flash
        // inside the range starting at flashBase, else from memory, else it is 0xFF.
        uint32_t addr = 0;
        uint32_t count = 0;
        for (int i = 0; i < 4; ++i) {
            addr = addr << 8 | data[7 + i];
            count = count << 8 | data[11 + i];
        }
        std::vector<uint8_t> payload = {static_cast<uint8_t>(count + 3), 0x52};
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = addr + i;
            uint8_t b = 0xFF;
            if (a >= flashBase && a - flashBase < flash.size()) {
                b = flash[a - flashBase];
            } else if (a < memory.size()) {
                b = memory[a];
            }
            payload.push_back(b);
        }
        pending_.push_back(DdcReply(0, payload));
    } else {
        // To DDC address 0x60, opcode 0x61 turns forwarding on for the port in byte 7 and 0x62
        // turns it off; these writes, like all other opcodes here, queue an ACK.
        if (ddcAddr == 0x60 && (op == 0x61 || op == 0x62) && length >= 8) {
            forwarded = op == 0x61 ? data[7] : 0;
        }
        pending_.push_back(DdcAck(0));
    }
    return GFX_OK;
}

GfxResult FakeGfx::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    TransportScope scope;
    calls.push_back({Kind::AuxRead, dpcdAddr, {}, length, forwarded});
    // A read that would run past the 1 MiB DPCD space is refused before the fail hook sees it.
    if (buffer == nullptr || length < 1 || dpcdAddr + length > dpcd.size()) {
        return GFX_BAD_ARGUMENT;
    }
    if (fail) {
        const GfxResult r = fail(calls.back());
        if (r != GFX_OK) {
            return r;
        }
    }
    std::memcpy(buffer, &dpcd[dpcdAddr], length);
    // The tamper hook edits the caller's buffer after the copy, so the recorded data shows the
    // tampered bytes.
    if (tamperRead) {
        tamperRead(dpcdAddr, buffer, length);
    }
    calls.back().data.assign(buffer, buffer + length);
    return GFX_OK;
}

GfxResult FakeGfx::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    TransportScope scope;
    if (data == nullptr || length < 1 || dpcdAddr + length > dpcd.size()) {
        // A rejected write is recorded without its bytes.
        calls.push_back({Kind::AuxWrite, dpcdAddr, {}, length, forwarded});
        return GFX_BAD_ARGUMENT;
    }
    calls.push_back(
        {Kind::AuxWrite, dpcdAddr, std::vector<uint8_t>(data, data + length), length, forwarded});
    if (fail) {
        const GfxResult r = fail(calls.back());
        if (r != GFX_OK) {
            return r;
        }
    }
    // The bytes are stored before React runs, because React reads the command and status bytes
    // back out of dpcd.
    std::memcpy(&dpcd[dpcdAddr], data, length);
    React(dpcdAddr, data, length);
    return GFX_OK;
}

// The ISP driver's side of the mailbox.
void FakeGfx::React(uint32_t addr, const uint8_t* data, int32_t length) {
    const uint32_t win = Le(kDescriptorAt, 4);
    const uint32_t size = Le(kDescriptorAt + 4, 2);
    const uint32_t ack = Le(kDescriptorAt + 6, 4);
    // With the default descriptor, win 0x20000 and size 512 give lowStatus 0x200FF and upStatus
    // 0x201FF, the last byte of each half of the window.
    const uint32_t lowStatus = win + size / 2 - 1;
    const uint32_t upStatus = win + size - 1;
    const auto answer = [this, ack](std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), dpcd.begin() + ack);
    };
    // A one-byte write at the window's start runs the command held in the byte after it.
    if (addr == win && length == 1) {
        switch (dpcd[win + 1]) {
            case 0x1C:
                answer({0x05, 0x1C, flashId[0], flashId[1], 0x00});
                break;
            case 0x19:
                ++erases;
                // An erase logs the big-endian area from window bytes 2 and 3 but clears all of
                // flash.
                eraseAreas.push_back(static_cast<uint16_t>(dpcd[win + 2] << 8 | dpcd[win + 3]));
                std::fill(flash.begin(), flash.end(), 0xFF);
                answer({0x03, 0x0C, 0xF1});
                break;
            case 0x10:
                mailbox_ = Mailbox::Header;
                break;
            case 0x20:
                ++resets;
                answer({0x03, 0x0C, 0xF1});
                break;
            default:
                break;
        }
        return;
    }
    // Only a nonzero one-byte write at the lower status address goes on; anything else is ignored.
    if (addr != lowStatus || length != 1 || data[0] == 0) {
        return;
    }
    if (mailbox_ == Mailbox::Header) {
        // The header gives a 24-bit big-endian flash address in window bytes 1-3 and a 32-bit
        // big-endian count in bytes 4-7. Clearing the lower status byte shows the engine the
        // header was taken.
        headerAddr_ = Le(win + 1, 1) << 16 | Le(win + 2, 1) << 8 | Le(win + 3, 1);
        headerCount_ =
            dpcd[win + 4] << 24 | dpcd[win + 5] << 16 | dpcd[win + 6] << 8 | dpcd[win + 7];
        dpcd[lowStatus] = 0;
        mailbox_ = Mailbox::Payload;
    } else if (mailbox_ == Mailbox::Payload && dpcd[upStatus] != 0) {
        std::vector<uint8_t> frame(&dpcd[win + size / 2], &dpcd[win + size / 2] + dpcd[upStatus]);
        frame.insert(frame.end(), &dpcd[win], &dpcd[win] + data[0]);
        dpcd[lowStatus] = 0;
        dpcd[upStatus] = 0;
        mailbox_ = Mailbox::Idle;
        // The frame must be count + 4 bytes, with the CRC of the first count bytes big-endian in
        // its last two. A bad frame counts a CRC error and gets no answer, though both status
        // bytes are already cleared.
        if (frame.size() != headerCount_ + 4 ||
            Crc16(frame.data(), headerCount_) !=
                (frame[headerCount_ + 2] << 8 | frame[headerCount_ + 3])) {
            ++crcErrors;
            return;
        }
        for (uint32_t i = 0; i < headerCount_; ++i) {
            // With flashBase 0x400000, header address 0x400000 maps to flash offset 0, and
            // addresses outside the flash are dropped. Bytes are ANDed in, so only erased bytes
            // take the data unchanged.
            const uint32_t at = headerAddr_ + i - (flashBase & 0xFFFFFF);
            if (at < flash.size()) {
                flash[at] &= frame[i];
            }
        }
        ++blocksWritten;
        if (mailboxAnswers) {
            answer({0x03, 0x0C, 0xF1});
        }
    }
}

}  // namespace isptest
