// ISP start on one chip: ISP mode, the driver upload into RAM, its boot, the mailbox and the
// flash ID.
#include <cstring>

#include "isp/zelt_aux_isp.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kRamBlock = 117;  // data bytes of a full 127-byte RAM-write message

}  // namespace

// Each step runs only after the one before it succeeded: the enter and init commands, a 600 ms
// settle, the driver upload into RAM, the boot command with an m_nBootWait delay, mailbox
// discovery and the flash ID read. A failed flash ID read sends a reset and still returns false.
bool ZeltAuxIsp::InitIsp() {
    bool entered = SendIspDdcCmd(kEnterIspCmd);
    if (entered) {
        DelayMs(1);
        entered = SendIspDdcCmd(kIspInitCmd);
    }
    if (!entered) {
        AddLogLine(L"ISP initialization... failed!\r\n");
        return false;
    }
    AddLogLine(L"ISP initialization... done!\r\n");
    DelayMs(600);

    AddLogLine(L"Loading ISP driver... started\r\n");
    if (!ExecuteRamWriteBlock()) {
        AddLogLine(L"Loading ISP driver... failed!\r\n");
        return false;
    }
    AddLogLine(L"Loading ISP driver... done!\r\n");

    FormatBootCmd();
    AddLogLine(L"Booting up ISP driver... started\r\n");
    if (!SendIspDdcCmd(m_byBootCmd)) {
        AddLogLine(L"Booting up ISP driver... failed\r\n");
        return false;
    }
    AddLogLine(L"Booting up ISP driver... done!\r\n");
    DelayMs(m_nBootWait);

    if (!GetDpcdBufferInfo()) {
        AddLogLine(L"Getting DPCD buffer addr... failed!\r\n");
        return false;
    }

    AddLogLine(L"Get Flash ID... started\r\n");
    // GetFlashID fills the work buffer, and its first two bytes are logged as one big-endian
    // value.
    if (GetFlashID(m_byWorkBuf)) {
        AddLogLine(
            platform::FormatText(L"Flash ID: 0x%04X\r\n", m_byWorkBuf[0] * 256 + m_byWorkBuf[1]));
        return true;
    }
    AddLogLine(L"Get Flash ID... failed!\r\n");
    if (SendReset1Cmd()) {
        AddLogLine(L"Chip reset... done!\r\n");
    }
    return false;
}

// An image with the header takes its size from byte 1 as a multiple of 256. Otherwise the data
// starts at byte 0 and m_nCurDriverSize keeps its earlier value. The data goes as 117-byte blocks
// plus one final block. Example: 600 bytes go as five blocks of 117 and a last one of 15.
bool ZeltAuxIsp::ExecuteRamWriteBlock() {
    const uint8_t* image = m_pCurDriver;
    // A leading zero byte and a size of at most 16 KiB mark the 4-byte size header.
    if (image[0] == 0 && image[1] * 256u <= 0x4000) {
        m_pCurDriverData = image + 4;
        m_nCurDriverSize = static_cast<uint16_t>(image[1] * 256u);
    } else {
        m_pCurDriverData = image;
    }
    uint32_t offset = 0;
    while (m_nCurDriverSize - offset > kRamBlock) {
        DelayMs(1);
        if (!SendRamWriteBlock(offset, kRamBlock)) {
            return false;
        }
        offset += kRamBlock;
        AddProgress(kRamBlock);
    }
    const uint32_t rest = m_nCurDriverSize - offset;
    if (!SendRamWriteBlock(offset, rest)) {
        return false;
    }
    AddProgress(rest);
    return true;
}

// Sends one RAM-write frame, then tries up to four ACK reads, 5 ms apart and without the 40 ms
// pre-wait. The last result picks the error text.
bool ZeltAuxIsp::SendRamWriteBlock(uint32_t position, uint32_t d) {
    int32_t length = 0;
    FormatRamWriteCmd(m_pCurDriverData + position, d, position, m_byWorkBuf, &length);
    const int32_t written = IspDdcWrite(m_byDdcAddr, m_byWorkBuf, length);
    if (written != GFX_OK) {
        SetIspError(written,
                    platform::FormatText(L"ExecuteRamWriteBlock: AUX writing 0x%04X ... failed!",
                                         position));
        return false;
    }
    int32_t ack = GFX_OK;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DelayMs(5);
        ack = ReadDdcAck(false);
        if (ack == GFX_OK) {
            return true;
        }
    }
    const wchar_t* what = ack == ISP_NACK             ? L"No ACK!"
                          : ack == ISP_CHECKSUM_ERROR ? L"Reading ACK checksum error!"
                                                      : L"Reading ACK error!";
    SetIspError(ack, platform::FormatText(L"ExecuteRamWriteBlock: AUX writing 0x%04X ... %ls",
                                          position, what));
    return false;
}

// The frame is 0x51, 0x80 + d + 7, the three prefix bytes, d + 5, opcode 0x13, the RAM address
// (driver address plus position, wrapped to 16 bits), the data and an XOR checksum. A full block
// of 117 gives byte 1 = 0xFC and 127 bytes in all.
void ZeltAuxIsp::FormatRamWriteCmd(const uint8_t* data, uint32_t d, uint32_t position,
                                   uint8_t* message, int32_t* length) {
    const uint32_t ramAddr = (m_nDriverRamAddr + position) & 0xFFFF;
    message[0] = 0x51;
    message[1] = static_cast<uint8_t>(0x80 + d + 7);
    message[2] = 0xC2;
    message[3] = 0x00;
    message[4] = 0x00;
    message[5] = static_cast<uint8_t>(d + 5);
    message[6] = 0x13;
    message[7] = static_cast<uint8_t>(ramAddr >> 8);
    message[8] = static_cast<uint8_t>(ramAddr);
    std::memcpy(message + 9, data, d);
    message[9 + d] = XorBytes(m_byDdcAddr, message, static_cast<int32_t>(9 + d));
    *length = static_cast<int32_t>(d + 10);
}

// Only bytes 7 and 8 change here; SendIspDdcCmd adds the checksum when the command is sent.
void ZeltAuxIsp::FormatBootCmd() {
    m_byBootCmd[7] = static_cast<uint8_t>(m_nDriverBootAddr >> 8);
    m_byBootCmd[8] = static_cast<uint8_t>(m_nDriverBootAddr);
}
