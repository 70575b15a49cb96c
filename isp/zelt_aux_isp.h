// The in-system programming engine of the dock's hub chips: the Host and the two port chips
// behind its AUX forwarding. One engine per program (class-wide state), used through theIsp.
#pragma once

#include <cstdint>
#include <string>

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
};

extern ZeltAuxIsp theIsp;
