// The in-system programming engine of the dock's hub chips: the Host and the two port chips
// behind its AUX forwarding. One engine per program (class-wide state), used through theIsp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "isp/gfx_lib.h"

// Chip instance number; the names are GetPortName's.
using IspPort = int32_t;
inline constexpr IspPort ISP_PORT_HOST = 0;
inline constexpr IspPort ISP_PORT_1 = 1;
inline constexpr IspPort ISP_PORT_2 = 2;

// Status of the run and of each instance. Bit 7 set means finished (0xE0: instance only).
enum IspStatus : uint32_t {
    ISP_STATUS_IDLE = 0,
    ISP_STATUS_RUNNING = 1,
    ISP_STATUS_DONE = 0xFF,
    ISP_STATUS_FAILED = 0x81,
    ISP_STATUS_NOT_SELECTED = 0xE0,
};

// The engine's own error codes besides the GfxResult values it passes through.
enum IspErrorCode : int32_t {
    ISP_CHECKSUM_ERROR = 8,
    ISP_NACK = 11,
    ISP_DEFER = 12,
};

enum ChipType : uint32_t {
    CHIP_NONE = 0,
    CHIP_KIVRAT_4917 = 1,
    CHIP_KIVRAT_4953 = 2,
    CHIP_SORVIN = 3,
    CHIP_VELQUIN = 4,
    CHIP_OSTREL = 5,
};

enum RunningImage : uint32_t {
    IMAGE_NONE = 0,
    IMAGE_IROM = 1,
    IMAGE_BOOT_CODE = 2,
    IMAGE_APP = 3,
};

enum UpdateMode : uint32_t {
    UPDATE_FULL = 0,
    UPDATE_APP_ONLY = 1,
    UPDATE_BOOT_AND_APP = 2,
};

// What a chip reports about itself.
struct ChipInfo {
    ChipType type = CHIP_NONE;
    uint16_t hwRevision = 0;
    uint8_t branchId[6] = {};  // not terminated
    RunningImage runningImage = IMAGE_NONE;
    uint16_t bootCodeVersion = 0;
    uint32_t fwVersion = 0;
    uint32_t subVersion = 0;
};

// What a firmware file's trailer names.
struct BinInfo {
    ChipType type = CHIP_NONE;
    uint16_t bootCodeVersion = 0;  // 0: no boot-code block
    uint32_t fwVersion = 0;
    uint32_t subVersion = 0;
};

class ZeltAuxIsp {
  public:
    // Sets the class-wide defaults (another object resets the one engine to them).
    ZeltAuxIsp();

    // Configuration; each call simply overwrites. A port outside 0..2 is ignored.
    static void SetDdc2biAddr(IspPort port, uint8_t addr);
    static void SetFlashEraseTime(uint16_t ms);  // held within 300..30000
    static void SetNextIspDelay(uint16_t ms);    // taken only above 500
    static void SetProgBootCode(IspPort port, uint8_t flag);
    static void SetPrintTimeStamp(uint8_t flag);
    // Attaches the back end; null gives false and keeps the one attached before.
    static bool SetGfxLib(GfxLib* gfx);

    // Identifies one instance; port chips are reached through the Host's AUX forwarding.
    static bool GetChipInfo(IspPort port, ChipInfo& info);
    // Copies an image for the next run; the caller keeps its own buffer.
    static bool AssignFwBuffer(IspPort port, const uint8_t* image, uint32_t length, BinInfo& info);
    static bool AssignDriverBuffer(IspPort port, const uint8_t* image, uint32_t length);

    // The whole run, on the worker thread; the outcome is read through GetIspStatus.
    static void ExecuteIsp();

    // Safe to call from a polling thread while the run goes on.
    static IspStatus GetIspStatus();
    static IspStatus GetPortStatus(IspPort port);
    static uint8_t GetProgressPercent();
    static bool GetNextLogLine(std::wstring& line);
    // The first error; read once the run status is finished.
    static int32_t GetIspErrorCode();
    static std::wstring GetIspErrorText();
    // With error code GFX_LIB_ERROR: the back end's own code and text as they were when the
    // engine recorded it (the back end's record may have changed by the end of the run).
    static int32_t GetGfxErrorCode();
    static std::wstring GetGfxErrorText();

    // Texts of the numbers in ChipInfo and BinInfo, and of the instances.
    static std::wstring GetChipName(ChipType type);
    static std::wstring GetPortName(IspPort port);
    static std::wstring GetFwVersionString(ChipType type, uint32_t version);
    static std::wstring GetSubVersionString(ChipType type, uint32_t subVersion);
    static std::wstring GetHwRevString(ChipType type, uint16_t revision);
    static std::wstring GetBootCodeVersionString(uint16_t version);

  protected:
    // Everything below is the engine's own; protected so tests can reach single steps.
    static constexpr int kBufSize = 512;
    static constexpr uint8_t kForwardingAddr = 0x60;  // the Host takes forwarding switches here

    struct IspPortRecord {
        uint8_t ddcAddr = 0x6E;
        std::unique_ptr<uint8_t[]> driver;
        std::unique_ptr<uint8_t[]> fw;
        std::unique_ptr<uint8_t[]> bootCode;
        ChipType chipType = CHIP_NONE;      // detected at the start of the run
        ChipType fileChipType = CHIP_NONE;  // named by the firmware file
        uint8_t progBootCode = 1;
        uint16_t onBoardBootCodeVersion = 0;
        uint16_t fileBootCodeVersion = 0;
        uint16_t driverSize = 0;
        uint32_t fwLength = 0;
        UpdateMode updateMode = UPDATE_FULL;
        std::atomic<uint32_t> status{ISP_STATUS_IDLE};
    };

    // How one mailbox ACK poll waits (ms) and how long it goes on.
    struct AckPoll {
        uint16_t limit;
        uint16_t waitAfterZero;
        uint16_t waitAfterFail;
        uint16_t waitBeforeAck;
    };

    // Run and state.
    static void SetDefaults();
    static void ResetIspState();
    static void FreeBuffers();
    static bool ExecutePortIsp(IspPort port);
    static void SetIspError(int32_t code, std::wstring_view text);
    static void ClearIspError();
    static void AddLogLine(std::wstring_view text);
    static void DelayMs(uint16_t ms);
    static void WaitHostReboot();
    static void SetChipParams(ChipType type);
    static void AddProgress(uint32_t units);
    static GfxResult IspDdcRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length);
    static GfxResult IspDdcWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length);
    static GfxResult IspAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length);
    static GfxResult IspAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length);

    // DDC/CI channel. Fixed messages carry a checksum placeholder, filled at sending.
    static constexpr uint8_t kEnterIspCmd[8] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x00};
    static constexpr uint8_t kLeaveIspCmd[8] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x00};
    static constexpr uint8_t kIspInitCmd[9] = {0x51, 0x86, 0xC2, 0x00, 0x00,
                                               0x04, 0x20, 0x00, 0x00};
    static uint8_t XorBytes(uint8_t seed, const uint8_t* data, int32_t count);
    static void ClearReplyBuf();
    static int32_t SendDdcCmd(const uint8_t* cmd);  // cmd: k, then k command bytes
    static bool SendIspDdcCmd(const uint8_t* message);
    static int32_t ReadDdcOnce(int32_t* length);
    static int32_t ReadDdcAck(bool waitFirst);
    // *payloadLength := 0 for a reply that carries no payload this caller can take.
    static int32_t ReadDdcReply(uint8_t* payload, int32_t capacity, int32_t* payloadLength);
    static uint32_t ExecuteRegisterRead(uint16_t reg);
    static bool FormatRamReadCmd(uint32_t address, uint32_t count, uint8_t* buffer);
    static bool ReadChipMemory(uint32_t address, uint8_t* buffer, uint32_t count);
    static bool EnableAuxForwarding(IspPort port);
    static bool CancelAuxForwarding(IspPort port);
    static bool SwitchAuxForwarding(IspPort port, uint8_t opcode, const wchar_t* verb);

    // Driver upload and session start.
    static bool InitIsp();
    static bool ExecuteRamWriteBlock();
    static bool SendRamWriteBlock(uint32_t position, uint32_t d);
    static void FormatRamWriteCmd(const uint8_t* data, uint32_t d, uint32_t position,
                                  uint8_t* message, int32_t* length);
    static void FormatBootCmd();

    // DPCD mailbox.
    static bool GetDpcdBufferInfo();
    static void ParseDpcdBufferInfo(const uint8_t* info, int32_t count);
    static GfxResult SendAuxCmd(const uint8_t* cmd, uint32_t dpcdAddr);
    static GfxResult ClearAuxAck();
    static GfxResult WaitAuxAck();
    // How an ACK poll ended; with ACK_READ_FAILED *failedRead holds the read's code.
    // eraseCount: the erase's own progress steps, counted after each poll.
    enum AckOutcome { ACK_OK, ACK_READ_FAILED, ACK_WRONG, ACK_NONE };
    static AckOutcome PollAuxAck(const AckPoll& poll, GfxResult* failedRead, uint32_t* eraseCount);
    static bool IsFwBufferFree(uint8_t status);
    static GfxResult IspAuxReadGuarded(uint32_t dpcdAddr, uint8_t* buffer, int32_t count);
    static void FormatFwAddrHeader(uint32_t offset, uint32_t count);
    static GfxResult SendFwAddress();
    static GfxResult SendFwPayload(const uint8_t* frame, int32_t count, const wchar_t*& reason);

    // Flash.
    static bool GetFlashID(uint8_t* id);
    static bool EraseSpiFlash();
    static bool ExecuteErase(uint16_t area);
    static bool EraseFlash(uint16_t area);
    static void FormatEraseCmd(uint16_t area);
    static bool WriteFw();
    static bool ExecuteFwWriteBlock(const uint8_t* source, uint32_t count, uint32_t offset);
    static bool FormatFwBlock(const uint8_t* source, uint32_t n, uint8_t* frame,
                              uint32_t* frameLength, bool* write);
    static uint16_t CalcCrc16(const uint8_t* data, uint32_t count);
    static bool SendReset1Cmd();

    // Chip identification.
    static bool ReadChipInfo(ChipInfo& info);
    static ChipType ProbeChipType();
    static uint16_t ReadOnBoardBootCodeVersion(ChipType type);
    static bool ReadFlashMemory(uint32_t offset, uint8_t* buffer, uint32_t count);

    // Image intake.
    static bool ParseBinTrailer(const uint8_t* image, uint32_t length, BinInfo& info);
    static bool AssignBootCodeBuffer(IspPort port, const uint8_t* image, uint32_t length);
    static bool IsChipTypeMatched(ChipType fileType, ChipType chipType);
    static void SelectUpdateMode(IspPort port);
    static bool MoveAppTrailer(uint8_t* image, uint32_t length);
    static int32_t EstimateProgress(IspPort port);
    static uint32_t FindFwEnd(const uint8_t* image, uint32_t region, uint32_t block);

    // Texts.
    static void LogBootCodeVersions(IspPort port);

    static GfxLib* m_pGfxLib;
    static uint8_t m_byDdcAddr;
    static IspPortRecord m_aPort[3];
    static std::atomic<uint32_t> m_nIspStatus;
    static int32_t m_nIspErrorCode;
    static std::wstring m_strIspErrorText;
    static int32_t m_nGfxErrorCode;  // the back end's record when code 6 was recorded
    static std::wstring m_strGfxErrorText;
    static std::mutex m_logMutex;
    static std::vector<std::wstring> m_vecLog;
    static uint16_t m_nLogIndex;
    static std::atomic<uint32_t> m_nProgressTotal;
    static std::atomic<uint32_t> m_nProgressDone;
    static uint8_t m_bPrintTimeStamp;
    static uint16_t m_nFlashEraseTime;
    static uint16_t m_nNextIspDelay;
    static uint16_t m_nDriverRamAddr;
    static uint16_t m_nDriverBootAddr;
    static uint32_t m_nFlashBase;
    static uint16_t m_nBootWait;
    static const uint8_t* m_pCurDriver;
    static const uint8_t* m_pCurDriverData;
    static uint16_t m_nCurDriverSize;
    static const uint8_t* m_pCurFw;
    static uint32_t m_nCurFwLength;
    static const uint8_t* m_pCurBootCode;
    static UpdateMode m_nCurUpdateMode;
    static ChipType m_nCurChipType;
    static uint8_t m_byReplyBuf[kBufSize];
    static uint8_t m_byWorkBuf[kBufSize];
    static uint8_t m_byBootCmd[10];
    static uint8_t m_byEraseCmd[5];
    static uint8_t m_byFwAddrHeader[8];
    static uint32_t m_nCmdWinAddr;
    static uint16_t m_nCmdWinSize;
    static uint32_t m_nAckAddr;
    static uint16_t m_nAckSize;
    static uint32_t m_nHalfStatusAddr[2];
    static uint16_t m_nEraseEstimate;
};

extern ZeltAuxIsp theIsp;
