// DDC/CI messages to a hub chip: framing, ACKs and data replies, register and memory reads,
// and the switch of the Host's AUX forwarding.
#include <algorithm>
#include <cstring>

#include "isp/zelt_aux_isp.h"
#include "platform/text.h"

namespace {

constexpr uint8_t kHostSource = 0x51;
constexpr uint8_t kReplyChecksumSeed = 0x50;
constexpr uint8_t kPrefix[3] = {0xC2, 0x00, 0x00};
constexpr uint8_t kAckTail[5] = {0xC2, 0x00, 0x00, 0x03, 0x0C};
constexpr int32_t kMaxPayload = 127;

}  // namespace

// XOR of count bytes folded into seed. A count of 0 returns the seed unchanged.
uint8_t ZeltAuxIsp::XorBytes(uint8_t seed, const uint8_t* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        seed ^= data[i];
    }
    return seed;
}

// Clears only as many bytes as one transfer can bring, capped at the buffer size. Without a
// library nothing is cleared.
void ZeltAuxIsp::ClearReplyBuf() {
    const size_t n = m_pGfxLib ? std::min<size_t>(m_pGfxLib->GetMaxTransferSize(), kBufSize) : 0;
    std::memset(m_byReplyBuf, 0, n);
}

// cmd[0] counts the bytes after it. The frame is the source byte, 0x80 + k + 4, the three prefix
// bytes, k + 2, the command bytes and an XOR checksum seeded with the DDC address. Example: {3,
// 0x06, hi, lo} becomes 10 bytes, with byte 1 = 0x87 and byte 5 = 5.
int32_t ZeltAuxIsp::SendDdcCmd(const uint8_t* cmd) {
    const int32_t k = cmd[0];
    if (k + 2 > 127) {
        return GFX_BAD_ARGUMENT;
    }
    uint8_t request[kBufSize];
    request[0] = kHostSource;
    request[1] = static_cast<uint8_t>(0x80 + k + 4);
    std::memcpy(request + 2, kPrefix, sizeof kPrefix);
    request[5] = static_cast<uint8_t>(k + 2);
    std::memcpy(request + 6, cmd + 1, k);
    request[6 + k] = XorBytes(m_byDdcAddr, request, 6 + k);
    return IspDdcWrite(m_byDdcAddr, request, k + 7);
}

// message is a frame without its checksum. Byte 1's low 7 bits plus 3 give the total length, so
// 0x84 means 6 bytes copied and the checksum placed as byte 7. After the write comes a 10 ms pause
// and an ACK read with its own 40 ms wait. Any nonzero ACK result is logged under one of three
// texts.
bool ZeltAuxIsp::SendIspDdcCmd(const uint8_t* message) {
    if (message == nullptr) {
        return false;
    }
    const int32_t length = (message[1] & 0x7F) + 3;
    uint8_t framed[kBufSize];
    std::memcpy(framed, message, length - 1);
    framed[length - 1] = XorBytes(m_byDdcAddr, framed, length - 1);
    const int32_t written = IspDdcWrite(m_byDdcAddr, framed, length);
    if (written != GFX_OK) {
        SetIspError(written, L"SendIspDdcCmd: Sending AUX failed!");
        return false;
    }
    DelayMs(10);
    const int32_t ack = ReadDdcAck(true);
    if (ack == 0) {
        return true;
    }
    if (ack == ISP_NACK) {
        SetIspError(ack, L"SendIspDdcCmd: No ACK!");
    } else if (ack == ISP_CHECKSUM_ERROR) {
        SetIspError(ack, L"SendIspDdcCmd: Reading ACK checksum error!");
    } else {
        SetIspError(ack, L"SendIspDdcCmd: Reading ACK failed!");
    }
    return false;
}

// The length is zeroed first, so a failed read leaves 0 for the caller.
int32_t ZeltAuxIsp::ReadDdcOnce(int32_t* length) {
    *length = 0;
    const int32_t result = IspDdcRead(m_byDdcAddr, m_byReplyBuf, length);
    // A length the reply buffer cannot hold is no reply the engine can check.
    if (result == GFX_OK && (*length < 0 || *length > kBufSize)) {
        return GFX_BAD_REPLY;
    }
    return result;
}

// Polls up to 20 reads. A defer waits 10 ms, and a reply under 6 bytes waits 30 ms. Other errors
// retry at once. The last read decides: its checksum (seed 0x50, over all but the final byte) and
// the five bytes from offset 2 must match the ACK pattern.
int32_t ZeltAuxIsp::ReadDdcAck(bool waitFirst) {
    ClearReplyBuf();
    if (waitFirst) {
        DelayMs(40);
    }
    int32_t result = GFX_OK;
    int32_t length = 0;
    for (int read = 0; read < 20; ++read) {
        result = ReadDdcOnce(&length);
        if (result == ISP_DEFER) {
            DelayMs(10);
        } else if (result == GFX_OK) {
            if (length >= 6) {
                break;
            }
            DelayMs(30);
        }
    }
    if (result == GFX_OK) {
        // A read that brought no bytes has nothing to check: it is no ACK.
        if (length < 1) {
            return ISP_NACK;
        }
        if (XorBytes(kReplyChecksumSeed, m_byReplyBuf, length - 1) != m_byReplyBuf[length - 1]) {
            return ISP_CHECKSUM_ERROR;
        }
        if (std::memcmp(m_byReplyBuf + 2, kAckTail, sizeof kAckTail) != 0) {
            return ISP_NACK;
        }
        return GFX_OK;
    }
    // A read with a bad length counts as no ACK; other errors, defer included, pass through to the
    // caller.
    return result == GFX_BAD_REPLY ? ISP_NACK : result;
}

// After a 40 ms wait, makes up to 50 reads. Defers and 3-byte null replies wait 10 ms and fail the
// call if they are the last. The payload is bytes 5 to length-2, and the final byte is the
// checksum. payloadLength stays 0 whenever nothing is copied.
int32_t ZeltAuxIsp::ReadDdcReply(uint8_t* payload, int32_t capacity, int32_t* payloadLength) {
    *payloadLength = 0;
    ClearReplyBuf();
    DelayMs(40);
    int32_t result = GFX_OK;
    int32_t length = 0;
    for (int read = 0; read < 50; ++read) {
        result = ReadDdcOnce(&length);
        if (result == ISP_DEFER) {
            DelayMs(10);
        } else if (result == GFX_OK && length == 3) {
            // The null reply: the chip has nothing to send yet.
            result = GFX_BAD_REPLY;
            DelayMs(10);
        } else if (result == GFX_OK) {
            break;
        }
    }
    if (result != GFX_OK) {
        return result;
    }
    // A reply without the prefix, too short for one, or too long for the caller carries
    // nothing the caller can take; its own check then refuses it.
    if (std::memcmp(m_byReplyBuf + 2, kPrefix, sizeof kPrefix) != 0 || length < 6) {
        return GFX_OK;
    }
    const int32_t n = length - 6;
    // The sum is rebuilt from fixed values rather than the received header: seed 0x50, the DDC
    // address, 0x80 + length - 3, the prefix's nonzero first byte, then the payload. Example: an
    // 11-byte reply gives n = 5 and the length term 0x88.
    uint8_t sum =
        kReplyChecksumSeed ^ m_byDdcAddr ^ static_cast<uint8_t>(0x80 + (length - 3)) ^ kPrefix[0];
    sum = XorBytes(sum, m_byReplyBuf + 5, n);
    if (sum != m_byReplyBuf[length - 1]) {
        return ISP_CHECKSUM_ERROR;
    }
    if (n > capacity) {
        return GFX_OK;
    }
    std::memcpy(payload, m_byReplyBuf + 5, n);
    *payloadLength = n;
    return GFX_OK;
}

// Sends opcode 0x06 with the register's high and low bytes and returns payload bytes 4–5 as a
// 16-bit value. Every failure returns 0xFFFFFFFF, which no 16-bit result can equal.
uint32_t ZeltAuxIsp::ExecuteRegisterRead(uint16_t reg) {
    const uint8_t cmd[4] = {3, 0x06, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    const int32_t sent = SendDdcCmd(cmd);
    if (sent != GFX_OK) {
        SetIspError(sent, L"ExecuteRegisterRead: Sending cmd failed!");
        return 0xFFFFFFFF;
    }
    DelayMs(10);
    uint8_t payload[kMaxPayload];
    int32_t n = 0;
    const int32_t read = ReadDdcReply(payload, kMaxPayload, &n);
    if (read != GFX_OK) {
        SetIspError(read, L"ExecuteRegisterRead: Reading data failed!");
        return 0xFFFFFFFF;
    }
    if (n >= 6 && payload[1] == 0x06) {
        return payload[4] * 256u + payload[5];
    }
    SetIspError(GFX_BAD_REPLY, L"ExecuteRegisterRead: Reply not correct!");
    return 0xFFFFFFFF;
}

// Asks for count bytes, capped at 127, from a 32-bit chip address with opcode 0x52. The address
// and count are sent big-endian.
bool ZeltAuxIsp::FormatRamReadCmd(uint32_t address, uint32_t count, uint8_t* buffer) {
    count = std::min<uint32_t>(count, 127);
    const uint8_t cmd[10] = {9,
                             0x52,
                             static_cast<uint8_t>(address >> 24),
                             static_cast<uint8_t>(address >> 16),
                             static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address),
                             static_cast<uint8_t>(count >> 24),
                             static_cast<uint8_t>(count >> 16),
                             static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count)};
    const int32_t sent = SendDdcCmd(cmd);
    if (sent != GFX_OK) {
        SetIspError(sent, L"FormatRamReadCmd: Sending cmd failed!");
        return false;
    }
    DelayMs(10);
    uint8_t payload[kMaxPayload];
    int32_t n = 0;
    const int32_t read = ReadDdcReply(payload, kMaxPayload, &n);
    if (read != GFX_OK) {
        SetIspError(read, L"FormatRamReadCmd: Reading data failed!");
        return false;
    }
    // The count byte is the data length + 3; only exactly what was asked is taken.
    if (n >= 2 && payload[1] == 0x52 && payload[0] >= 3 &&
        static_cast<uint32_t>(payload[0] - 3) == count && static_cast<uint32_t>(n) >= count + 2) {
        std::memcpy(buffer, payload + 2, count);
        return true;
    }
    SetIspError(GFX_BAD_REPLY, L"FormatRamReadCmd: Reply not correct!");
    return false;
}

// Splits the read into pieces of at most 0x60 bytes that never cross a 64 KiB boundary. Example:
// 0x30 bytes from 0x1FFF0 go as 0x10 bytes at 0x1FFF0, then 0x20 at 0x20000.
bool ZeltAuxIsp::ReadChipMemory(uint32_t address, uint8_t* buffer, uint32_t count) {
    uint32_t piece = 0x60;
    while (count > 0) {
        if (count <= 0x60) {
            piece = count;
        }
        const uint32_t toBoundary = 0x10000 - (address & 0xFFFF);
        if (piece > toBoundary) {
            piece = toBoundary;
        }
        if (!FormatRamReadCmd(address, piece, buffer)) {
            return false;
        }
        address += piece;
        buffer += piece;
        count -= piece;
    }
    return true;
}

bool ZeltAuxIsp::EnableAuxForwarding(IspPort port) {
    return SwitchAuxForwarding(port, 0x61, L"Enabling");
}

bool ZeltAuxIsp::CancelAuxForwarding(IspPort port) {
    return SwitchAuxForwarding(port, 0x62, L"Cancelling");
}

// Sends opcode 0x61 or 0x62 with the port number to the forwarding address. The previous DDC
// address is restored on every path, so callers keep their target.
bool ZeltAuxIsp::SwitchAuxForwarding(IspPort port, uint8_t opcode, const wchar_t* verb) {
    if (port < 0 || port > 2) {
        return false;
    }
    const uint8_t saved = m_byDdcAddr;
    m_byDdcAddr = kForwardingAddr;
    bool ok = false;
    const uint8_t cmd[3] = {2, opcode, static_cast<uint8_t>(port)};
    if (SendDdcCmd(cmd) == GFX_OK) {
        const int32_t ack = ReadDdcAck(true);
        const wchar_t* readBack = nullptr;
        if (ack == GFX_OK) {
            ok = true;
        } else if (ack == ISP_NACK) {
            readBack = L"NACK";
        } else if (ack == ISP_DEFER) {
            readBack = L"Defer";
        } else if (ack == ISP_CHECKSUM_ERROR) {
            readBack = L"Checksum error";
        }
        if (readBack != nullptr) {
            // The code is ISP_NACK whatever the readback was; the text carries the actual reason.
            SetIspError(ISP_NACK, platform::FormatText(L"%ls AUX forwarding... Read back: %ls",
                                                       verb, readBack));
        }
    }
    m_byDdcAddr = saved;
    return ok;
}
