// The mailbox that the running ISP driver offers in DPCD space: discovery, commands, the
// double-buffered data path and the chip's ACKs.
#include <algorithm>
#include <cstring>

#include "isp/zelt_aux_isp.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kAuxWinPointer = 0x40C;
constexpr uint8_t kMailboxAck[3] = {0x03, 0x0C, 0xF1};
// The lower half must hold the 8-byte address header and its status byte.
constexpr uint16_t kMinWindow = 18;

// Least significant byte first: {0x34, 0x12, 0x00} gives 0x1234.
uint32_t LittleEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

// Reads a 3-byte pointer from 0x40C, then the 12-byte descriptor it points at, and keeps the
// command window and ACK locations. It fails on a zero pointer, a zero size, or a window outside
// kMinWindow..kBufSize bytes, so later sends can rely on the window's size.
bool ZeltAuxIsp::GetDpcdBufferInfo() {
    GfxResult r = IspAuxRead(kAuxWinPointer, m_byReplyBuf, 3);
    if (r != GFX_OK) {
        SetIspError(r, L"Getting DPCD buffer info from 0x40C... failed!");
        return false;
    }
    const uint32_t auxWinAddr = LittleEndian(m_byReplyBuf, 3);
    if (auxWinAddr == 0) {
        SetIspError(GFX_BAD_REPLY, L"Getting DPCD buffer info... failed! (AuxWinAddr = 0)");
        return false;
    }
    DelayMs(2);
    r = IspAuxRead(auxWinAddr, m_byReplyBuf, 12);
    if (r != GFX_OK) {
        const std::wstring text =
            platform::FormatText(L"Getting DPCD buffer info from 0x%X... failed!", auxWinAddr);
        SetIspError(r, text);
        AddLogLine(text);
        return false;
    }
    ParseDpcdBufferInfo(m_byReplyBuf, 12);
    if (m_nCmdWinSize == 0 || m_nAckSize == 0) {
        SetIspError(GFX_BAD_REPLY, L"Getting DPCD buffer info... failed! (Buffer size = 0)");
        return false;
    }
    // A frame is built in the work buffer, so a larger window cannot be served.
    if (m_nCmdWinSize > kBufSize) {
        SetIspError(GFX_BAD_REPLY,
                    platform::FormatText(L"Getting DPCD buffer info... failed! (Buffer size = "
                                         L"%u, above %d)",
                                         m_nCmdWinSize, kBufSize));
        return false;
    }
    if (m_nCmdWinSize < kMinWindow) {
        SetIspError(GFX_BAD_REPLY,
                    platform::FormatText(L"Getting DPCD buffer info... failed! (Buffer size = "
                                         L"%u, below %u)",
                                         m_nCmdWinSize, kMinWindow));
        return false;
    }
    return true;
}

// The descriptor holds the window address (4 bytes), window size (2), ACK address (4) and ACK size
// (2), all little-endian. Each half's last byte is its status byte. Example: a window at 0x1000 of
// size 0x40 puts the status bytes at 0x101F and 0x103F. Input shorter than 12 bytes leaves every
// field as it was.
void ZeltAuxIsp::ParseDpcdBufferInfo(const uint8_t* info, int32_t count) {
    if (info == nullptr || count < 12) {
        return;
    }
    m_nCmdWinAddr = LittleEndian(info, 4);
    m_nCmdWinSize = static_cast<uint16_t>(LittleEndian(info + 4, 2));
    m_nAckAddr = LittleEndian(info + 6, 4);
    m_nAckSize = static_cast<uint16_t>(LittleEndian(info + 10, 2));
    m_nHalfStatusAddr[0] = m_nCmdWinAddr + m_nCmdWinSize / 2 - 1;
    m_nHalfStatusAddr[1] = m_nCmdWinAddr + m_nCmdWinSize - 1;
}

// cmd[0] is the command's total length, itself included, so cmd[0] - 1 bytes go to dpcdAddr + 1.
GfxResult ZeltAuxIsp::SendAuxCmd(const uint8_t* cmd, uint32_t dpcdAddr) {
    if (cmd == nullptr) {
        return GFX_BAD_ARGUMENT;
    }
    // The length byte goes last: its write hands the command to the chip.
    GfxResult r = IspAuxWrite(dpcdAddr + 1, cmd + 1, cmd[0] - 1);
    if (r == GFX_OK) {
        r = IspAuxWrite(dpcdAddr, cmd, 1);
    }
    return r;
}

// Writes 0 to the ACK byte with up to 100 tries, then reads it back up to 100 times until it is 0.
// A byte still nonzero after that gives GFX_BAD_REPLY.
GfxResult ZeltAuxIsp::ClearAuxAck() {
    m_byReplyBuf[0] = 0;
    GfxResult r = GFX_OK;
    for (int attempt = 0; attempt < 100; ++attempt) {
        r = IspAuxWrite(m_nAckAddr, m_byReplyBuf, 1);
        if (r == GFX_OK) {
            break;
        }
    }
    if (r != GFX_OK) {
        return r;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        r = IspAuxRead(m_nAckAddr, m_byReplyBuf, 1);
        if (r == GFX_OK && m_byReplyBuf[0] == 0) {
            break;
        }
    }
    if (r != GFX_OK) {
        return r;
    }
    return m_byReplyBuf[0] != 0 ? GFX_BAD_REPLY : GFX_OK;
}

// Reads the ACK byte until it equals kMailboxAck[0] or poll.limit reads are done, waiting after a
// failed read and after a zero. On a match, all three bytes are read and compared. With eraseCount
// given, each poll adds 50 to the progress while the count stays more than 50 below
// m_nEraseEstimate, so progress moves but never reaches the estimate.
ZeltAuxIsp::AckOutcome ZeltAuxIsp::PollAuxAck(const AckPoll& poll, GfxResult* failedRead,
                                              uint32_t* eraseCount) {
    GfxResult last = GFX_OK;
    uint8_t value = 0;
    uint16_t polls = 0;
    do {
        last = IspAuxRead(m_nAckAddr, m_byReplyBuf, 1);
        // Reset every round, so a failed read never ends the loop as an ACK.
        value = 0;
        if (last != GFX_OK) {
            DelayMs(poll.waitAfterFail);
        } else {
            value = m_byReplyBuf[0];
            if (value == 0) {
                DelayMs(poll.waitAfterZero);
            } else if (value == kMailboxAck[0]) {
                DelayMs(poll.waitBeforeAck);
                // This read takes all three ACK bytes, and its failure ends the poll at once.
                last = IspAuxRead(m_nAckAddr, m_byReplyBuf, 3);
                if (last != GFX_OK) {
                    *failedRead = last;
                    return ACK_READ_FAILED;
                }
                value = m_byReplyBuf[0];
            }
        }
        ++polls;
        if (eraseCount != nullptr && *eraseCount + 50 < m_nEraseEstimate) {
            AddProgress(50);
            *eraseCount += 50;
        }
    } while (value != kMailboxAck[0] && polls < poll.limit);
    // Only the last read's status counts; an earlier failure followed by a good read is forgotten.
    if (last != GFX_OK) {
        *failedRead = last;
        return ACK_READ_FAILED;
    }
    if (value == kMailboxAck[0]) {
        return std::memcmp(m_byReplyBuf, kMailboxAck, 3) == 0 ? ACK_OK : ACK_WRONG;
    }
    return ACK_NONE;
}

GfxResult ZeltAuxIsp::WaitAuxAck() {
    GfxResult failedRead = GFX_OK;
    switch (PollAuxAck({2000, 3, 0, 1}, &failedRead, nullptr)) {
        case ACK_OK:
            return GFX_OK;
        case ACK_READ_FAILED:
            return failedRead;
        default:
            // No ACK in 2000 polls is a failure too: the block was not taken.
            return GFX_BAD_REPLY;
    }
}

// A half may be filled while its status byte reads 0; SendFwPayload writes the half's length there
// once the half is filled.
bool ZeltAuxIsp::IsFwBufferFree(uint8_t status) {
    return status == 0;
}

GfxResult ZeltAuxIsp::IspAuxReadGuarded(uint32_t dpcdAddr, uint8_t* buffer, int32_t count) {
    if (buffer == nullptr || count < 1) {
        return GFX_BAD_ARGUMENT;
    }
    return IspAuxRead(dpcdAddr, buffer, count);
}

// Builds 8 bytes: a zero byte, the chip address's low 24 bits (flash base plus offset) and the
// 32-bit count, both big-endian. Example: base 0x10000, offset 0x2000 and count 0x100 give 00 01
// 20 00 00 00 01 00.
void ZeltAuxIsp::FormatFwAddrHeader(uint32_t offset, uint32_t count) {
    const uint32_t chipAddr = m_nFlashBase + offset;
    m_byFwAddrHeader[0] = 0x00;
    m_byFwAddrHeader[1] = static_cast<uint8_t>(chipAddr >> 16);
    m_byFwAddrHeader[2] = static_cast<uint8_t>(chipAddr >> 8);
    m_byFwAddrHeader[3] = static_cast<uint8_t>(chipAddr);
    m_byFwAddrHeader[4] = static_cast<uint8_t>(count >> 24);
    m_byFwAddrHeader[5] = static_cast<uint8_t>(count >> 16);
    m_byFwAddrHeader[6] = static_cast<uint8_t>(count >> 8);
    m_byFwAddrHeader[7] = static_cast<uint8_t>(count);
}

// Writes the header to the window's lower half, then its length of 8 to that half's status byte,
// the length last as in SendAuxCmd.
GfxResult ZeltAuxIsp::SendFwAddress() {
    GfxResult r = IspAuxWrite(m_nCmdWinAddr, m_byFwAddrHeader, sizeof m_byFwAddrHeader);
    if (r == GFX_OK) {
        const uint8_t length = sizeof m_byFwAddrHeader;
        r = IspAuxWrite(m_nHalfStatusAddr[0], &length, 1);
    }
    return r;
}

// The first count/2 bytes go to the upper half and the rest to the lower half. For each half it
// waits for status 0, writes the data in transfer-size chunks, then puts the byte count in that
// half's status byte. After both halves it waits for the ACK and clears it. Example: count 33 puts
// 16 bytes up and 17 down.
GfxResult ZeltAuxIsp::SendFwPayload(const uint8_t* frame, int32_t count, const wchar_t*& reason) {
    // Each half keeps its last byte for status. With a 64-byte window, at most 62 bytes fit, 31
    // per half.
    if (frame == nullptr || count < 1 || count > m_nCmdWinSize - 2) {
        reason = L"Invalid parameter!";
        return GFX_BAD_ARGUMENT;
    }
    struct Half {
        uint32_t start;
        const uint8_t* data;
        int32_t count;
        uint32_t status;
    };
    const int32_t upper = count / 2;
    const Half halves[2] = {
        {m_nCmdWinAddr + m_nCmdWinSize / 2, frame, upper, m_nHalfStatusAddr[1]},
        {m_nCmdWinAddr, frame + upper, count - upper, m_nHalfStatusAddr[0]},
    };
    // The write size follows the library's maximum transfer, with at least 1 byte so the chunk
    // loop always advances.
    const int32_t chunk = std::max<int32_t>(1, m_pGfxLib ? m_pGfxLib->GetMaxTransferSize() : 1);
    for (const Half& half : halves) {
        GfxResult r = GFX_OK;
        bool free = false;
        // Up to 100 status reads. If none shows the half free, the last read's result picks the
        // reason text.
        for (int read = 0; read < 100 && !free; ++read) {
            r = IspAuxReadGuarded(half.status, m_byReplyBuf, 1);
            free = r == GFX_OK && IsFwBufferFree(m_byReplyBuf[0]);
        }
        if (!free) {
            if (r != GFX_OK) {
                reason = L"Checking F/W buffer status failed!";
                return r;
            }
            reason = L"F/W buffer not ready!";
            return GFX_BAD_REPLY;
        }
        for (int32_t pos = 0; pos < half.count;) {
            const int32_t n = std::min(chunk, half.count - pos);
            r = IspAuxWrite(half.start + pos, half.data + pos, n);
            if (r != GFX_OK) {
                reason = L"Sending data of payload failed!";
                return r;
            }
            pos += n;
        }
        // Writing the length into the status byte marks the half as filled.
        const uint8_t length = static_cast<uint8_t>(half.count);
        r = IspAuxWrite(half.status, &length, 1);
        if (r != GFX_OK) {
            reason = L"Sending length of payload failed!";
            return r;
        }
    }
    DelayMs(10);
    GfxResult r = WaitAuxAck();
    if (r != GFX_OK) {
        reason = L"Reading ACK failed!";
        return r;
    }
    r = ClearAuxAck();
    if (r != GFX_OK) {
        reason = L"Clear ACK failed!";
        return r;
    }
    return GFX_OK;
}
