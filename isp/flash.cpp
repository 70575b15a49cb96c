// Flash work through the mailbox: flash ID, erase, the CRC-checked block write and the reset.
#include <algorithm>
#include <cstring>

#include "isp/zelt_aux_isp.h"
#include "platform/text.h"

namespace {

constexpr uint8_t kFlashIdCmd[9] = {0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00, 0x44};
// Sent to the command window ahead of every non-blank chunk; the chunk's address and data follow
// separately.
constexpr uint8_t kBlockWriteCmd[3] = {0x03, 0x10, 0x13};
constexpr uint8_t kResetCmd[4] = {0x04, 0x20, 0x01, 0x25};

// The boot-code block is 4 KiB for both Kivrat types and 8 KiB otherwise, matching the block
// AssignBootCodeBuffer copies.
uint32_t BootCodeBlockSize(ChipType type) {
    return type == CHIP_KIVRAT_4917 || type == CHIP_KIVRAT_4953 ? 0x1000 : 0x2000;
}

}  // namespace

// Sends the ID command and polls the acknowledge area until bytes 0, 2 and 3 of the reply are all
// nonzero; byte 1 must be 0x1C, and bytes 2 and 3, the ID, are copied out even when the call
// fails.
bool ZeltAuxIsp::GetFlashID(uint8_t* id) {
    GfxResult r = SendAuxCmd(kFlashIdCmd, m_nCmdWinAddr);
    if (r != GFX_OK) {
        SetIspError(r, L"GetFlashID: Sending cmd failed!");
        return false;
    }
    // Answering reads give up after 500 polls in all; failing reads go on up to 3000.
    uint32_t limit = 3000;
    uint32_t polls = 0;
    bool replied = false;
    do {
        DelayMs(3);
        r = IspAuxRead(m_nAckAddr, m_byReplyBuf, 5);
        if (r == GFX_OK) {
            replied = m_byReplyBuf[0] != 0 && m_byReplyBuf[2] != 0 && m_byReplyBuf[3] != 0;
            if (!replied) {
                DelayMs(10);
                limit = 500;
            }
        } else {
            limit = 3000;
        }
        ++polls;
    } while (!replied && polls < limit);
    // Only the last read's result is checked here, so failed reads followed by good but incomplete
    // ones end as a timeout below.
    if (r != GFX_OK) {
        SetIspError(r, L"GetFlashID: Reading data failed!");
        return false;
    }
    bool ok = false;
    // A wrong byte 1 is reported ahead of a timeout, since it is checked first.
    if (m_byReplyBuf[1] != 0x1C) {
        SetIspError(GFX_BAD_REPLY, L"GetFlashID: Reply not correct!");
    } else if (!replied) {
        SetIspError(GFX_BAD_REPLY, L"GetFlashID: Reading timeout!");
    } else {
        ok = true;
    }
    id[0] = m_byReplyBuf[2];
    id[1] = m_byReplyBuf[3];
    // The acknowledge area is cleared on every path past the read check, the failing ones
    // included.
    ClearAuxAck();
    return ok;
}

// An app-only erase needs an image of exactly 512 KiB or 256 KiB, each with its own area code; any
// other update mode erases area 0xFFFF.
bool ZeltAuxIsp::EraseSpiFlash() {
    uint16_t area = 0xFFFF;
    if (m_nCurUpdateMode == UPDATE_APP_ONLY) {
        if (m_nCurFwLength == 0x80000) {
            area = 0xFFB2;
            AddLogLine(L"Erase App only (512K)\r\n");
        } else if (m_nCurFwLength == 0x40000) {
            area = 0xFFB1;
            AddLogLine(L"Erase App only (256K)\r\n");
        } else {
            SetIspError(
                GFX_BAD_ARGUMENT,
                platform::FormatText(L"Not available SPI flash size! (0x%X)", m_nCurFwLength));
            AddLogLine(L"Not available SPI flash size!\r\n");
            return false;
        }
    } else {
        AddLogLine(L"Erase full SPI flash!\r\n");
    }
    return ExecuteErase(area);
}

bool ZeltAuxIsp::ExecuteErase(uint16_t area) {
    AddLogLine(platform::FormatText(L"Erasing flash (%X)... started\r\n", area));
    if (EraseFlash(area)) {
        AddLogLine(L"Erasing flash... done!\r\n");
        return true;
    }
    AddLogLine(L"Erasing flash... failed!\r\n");
    return false;
}

// The area goes in big-endian at bytes 2 and 3 and byte 4 is the XOR of bytes 0 to 3; for 0xFFFF
// the two 0xFF bytes cancel, leaving 0x05 ^ 0x19 = 0x1C.
void ZeltAuxIsp::FormatEraseCmd(uint16_t area) {
    m_byEraseCmd[2] = static_cast<uint8_t>(area >> 8);
    m_byEraseCmd[3] = static_cast<uint8_t>(area);
    m_byEraseCmd[4] =
        static_cast<uint8_t>(m_byEraseCmd[0] ^ m_byEraseCmd[1] ^ m_byEraseCmd[2] ^ m_byEraseCmd[3]);
}

// After the command the chip is given m_nFlashEraseTime ms and 200 progress units, then its
// acknowledge is polled; progress is then raised to where it stood plus m_nEraseEstimate, for
// example from 10000 with an estimate of 2200 to 12200, within AddProgress's cap.
bool ZeltAuxIsp::EraseFlash(uint16_t area) {
    const uint32_t before = m_nProgressDone.load(std::memory_order_relaxed);
    uint32_t count = 200;
    FormatEraseCmd(area);
    GfxResult r = SendAuxCmd(m_byEraseCmd, m_nCmdWinAddr);
    if (r != GFX_OK) {
        SetIspError(r, L"EraseFlash: Sending cmd failed!");
        return false;
    }
    DelayMs(m_nFlashEraseTime);
    AddProgress(200);
    GfxResult failedRead = GFX_OK;
    const AckOutcome ack = PollAuxAck({200, 50, 50, 1}, &failedRead, &count);
    // The erase's share is counted whatever the outcome.
    const uint32_t target = before + m_nEraseEstimate;
    const uint32_t now = m_nProgressDone.load(std::memory_order_relaxed);
    if (target > now) {
        AddProgress(target - now);
    }
    switch (ack) {
        case ACK_OK:
            break;
        case ACK_READ_FAILED:
            SetIspError(failedRead, L"EraseFlash: Reading ACK failed!");
            return false;
        case ACK_WRONG:
            SetIspError(GFX_BAD_REPLY, L"EraseFlash: ACK not correct!");
            return false;
        case ACK_NONE:
            // Code 1 is no GfxResult value, so a timeout cannot be mistaken for a transfer status.
            SetIspError(1, L"EraseFlash: Timeout! (SPI flash might need more time to complete.)");
            return false;
    }
    ClearAuxAck();
    return true;
}

// Full mode writes the whole image from 0. App-only writes all but the last boot-code block from
// 0, leaving the chip's boot code in place. Boot-and-app first writes the copied boot-code block
// at length - block, 0x7E000 for an 8 KiB block in a 512 KiB image, and writes the application
// only if that succeeds.
bool ZeltAuxIsp::WriteFw() {
    const uint32_t length = m_nCurFwLength;
    const uint32_t block = BootCodeBlockSize(m_nCurChipType);
    bool ok = false;
    if (m_nCurUpdateMode == UPDATE_APP_ONLY) {
        AddLogLine(L"Writing App F/W... started\r\n");
        ok = ExecuteFwWriteBlock(m_pCurFw, length - block, 0);
        AddLogLine(ok ? L"Writing App F/W... done!\r\n" : L"Writing App F/W... failed!\r\n");
    } else if (m_nCurUpdateMode == UPDATE_BOOT_AND_APP) {
        AddLogLine(L"Writing boot-code... started\r\n");
        if (!ExecuteFwWriteBlock(m_pCurBootCode, block, length - block)) {
            AddLogLine(L"Writing boot-code... failed!\r\n");
            return false;
        }
        AddLogLine(L"Writing boot-code... done!\r\n");
        AddLogLine(L"Writing App F/W... started\r\n");
        ok = ExecuteFwWriteBlock(m_pCurFw, length - block, 0);
        AddLogLine(ok ? L"Writing App F/W... done!\r\n" : L"Writing App F/W... failed!\r\n");
    } else {
        AddLogLine(L"Writing F/W... started\r\n");
        ok = ExecuteFwWriteBlock(m_pCurFw, length, 0);
        AddLogLine(ok ? L"Writing F/W... done!\r\n" : L"Writing F/W... failed!\r\n");
    }
    return ok;
}

// Splits count bytes into chunks of m_nCmdWinSize - 8, so 4096 bytes go as eight 504-byte chunks
// and one of 64. All-0xFF chunks are skipped and add no progress. Each other chunk takes the
// block-write command, one status read, up to 100 polls for a free buffer, up to 100 address
// tries, then the CRC-framed payload.
bool ZeltAuxIsp::ExecuteFwWriteBlock(const uint8_t* source, uint32_t count, uint32_t offset) {
    DelayMs(15);
    const uint32_t maxBlock = m_nCmdWinSize - 8u;
    uint32_t position = 0;
    while (position < count) {
        const uint32_t n = std::min(count - position, maxBlock);
        const uint32_t at = offset + position;
        uint32_t frameLength = 0;
        bool write = false;
        FormatFwBlock(source + position, n, m_byWorkBuf, &frameLength, &write);
        FormatFwAddrHeader(at, n);
        if (write) {
            GfxResult r = SendAuxCmd(kBlockWriteCmd, m_nCmdWinAddr);
            if (r != GFX_OK) {
                SetIspError(r, platform::FormatText(
                                   L"ExecuteFwWriteBlock (0x%X): Sending cmd failed!", at));
                return false;
            }
            r = IspAuxReadGuarded(m_nAckAddr, m_byReplyBuf, 1);
            if (r != GFX_OK) {
                SetIspError(r, platform::FormatText(
                                   L"ExecuteFwWriteBlock (0x%X): Reading cmd status failed!", at));
                return false;
            }
            bool free = false;
            // A good read showing the buffer busy is followed by 30 ms, a failed read by 10 ms;
            // the last result decides which error is set.
            for (int read = 0; read < 100 && !free; ++read) {
                r = IspAuxReadGuarded(m_nHalfStatusAddr[0], m_byReplyBuf, 1);
                free = r == GFX_OK && IsFwBufferFree(m_byReplyBuf[0]);
                if (!free) {
                    DelayMs(r == GFX_OK ? 30 : 10);
                }
            }
            if (!free) {
                SetIspError(r != GFX_OK ? r : GFX_BAD_REPLY,
                            platform::FormatText(
                                L"ExecuteFwWriteBlock (0x%X): Checking F/W buffer failed!", at));
                return false;
            }
            for (int attempt = 0; attempt < 100; ++attempt) {
                r = SendFwAddress();
                if (r == GFX_OK) {
                    break;
                }
                DelayMs(10);
            }
            if (r != GFX_OK) {
                SetIspError(r, platform::FormatText(
                                   L"ExecuteFwWriteBlock (0x%X): Sending F/W address failed!", at));
                return false;
            }
            const wchar_t* reason = L"";
            r = SendFwPayload(m_byWorkBuf, static_cast<int32_t>(frameLength), reason);
            if (r != GFX_OK) {
                SetIspError(
                    r, platform::FormatText(L"ExecuteFwWriteBlock (0x%X): Sending F/W payload: %ls",
                                            at, reason));
                return false;
            }
        }
        position += n;
        if (write) {
            AddProgress(n);
        }
    }
    return true;
}

// The frame is the data, two zero bytes and the CRC high byte first, so 504 data bytes make 508;
// null input or an n of 0 returns false with the outputs untouched.
bool ZeltAuxIsp::FormatFwBlock(const uint8_t* source, uint32_t n, uint8_t* frame,
                               uint32_t* frameLength, bool* write) {
    if (source == nullptr || frame == nullptr || n < 1) {
        return false;
    }
    std::memcpy(frame, source, n);
    const uint16_t crc = CalcCrc16(source, n);
    frame[n] = 0x00;
    frame[n + 1] = 0x00;
    frame[n + 2] = static_cast<uint8_t>(crc >> 8);
    frame[n + 3] = static_cast<uint8_t>(crc);
    *frameLength = n + 4;
    *write = !std::all_of(source, source + n, [](uint8_t b) { return b == 0xFF; });
    return true;
}

// A bitwise MSB-first CRC with polynomial 0x1021 and start value 0x1021: each data bit is compared
// with the top CRC bit, the CRC shifts left, and a differing bit XORs in the polynomial; no data
// returns 0x1021 unchanged.
uint16_t ZeltAuxIsp::CalcCrc16(const uint8_t* data, uint32_t count) {
    uint16_t crc = 0x1021;
    for (uint32_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool dataBit = (data[i] >> bit) & 1;
            const bool topBit = (crc >> 15) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (dataBit != topBit) {
                crc ^= 0x1021;
            }
        }
    }
    return crc;
}

// The chip is given 250 ms before its acknowledge is polled; no acknowledge at all is reported as
// a wrong reply.
bool ZeltAuxIsp::SendReset1Cmd() {
    GfxResult r = SendAuxCmd(kResetCmd, m_nCmdWinAddr);
    if (r != GFX_OK) {
        SetIspError(r, L"SendReset1Cmd: Sending cmd failed!");
        return false;
    }
    DelayMs(250);
    GfxResult failedRead = GFX_OK;
    switch (PollAuxAck({10, 10, 0, 0}, &failedRead, nullptr)) {
        case ACK_OK:
            break;
        case ACK_READ_FAILED:
            SetIspError(failedRead, L"SendReset1Cmd: Reading ACK failed!");
            return false;
        case ACK_NONE:
            SetIspError(GFX_BAD_REPLY, L"SendReset1Cmd: Replay not correct!");
            return false;
        case ACK_WRONG:
            SetIspError(GFX_BAD_REPLY, L"SendReset1Cmd: ACK not correct!");
            return false;
    }
    ClearAuxAck();
    return true;
}
