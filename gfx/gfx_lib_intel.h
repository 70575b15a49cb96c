// The Intel back end: GfxLib over the Intel graphics driver's COM interface. Its working state
// (COM instance, selected display ID, kept error) belongs to the back end, not the object.
#pragma once

#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"

class GfxLibIntel : public GfxLib {
  public:
    GfxLibIntel();
    ~GfxLibIntel();
    GfxLibIntel(const GfxLibIntel&) = delete;
    GfxLibIntel& operator=(const GfxLibIntel&) = delete;

    void SetPort(uint32_t portId) override;
    GfxResult Init() override;
    void Close() override;
    // portId: the configured display ID (0: none; 12..15: an LS-PCON port) in, the selected out.
    GfxResult ScanPorts(GfxProbeMode mode, uint32_t* portId, uint8_t ddc2biAddr,
                        std::wstring* log) override;
    uint16_t GetMaxTransferSize() override;
    GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) override;
    GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) override;
    GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) override;
    GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) override;
    void ClearError() override;
    int32_t GetErrorCode() override;
    std::wstring GetErrorText() override;
};

extern GfxLibIntel g_GfxLibIntel;

namespace gfx::intel {

// The CUI status's name, by its low 16 bits ("AUX defer", or "Err code: 0x1234").
std::wstring GetCuiErrorName(int32_t code);
// The name of a display type the driver reports ("DP", "HDMI", "External FP", ...).
std::wstring GetCuiDisplayTypeName(uint32_t type);
// The driver's "AUX defer" status.
inline constexpr uint32_t kCuiDefer = 70;

// The back end as it was at start: no instance (one still held is forgotten, not released), no
// port, no error, empty texts (tests).
void ResetIntelBackEnd();

}  // namespace gfx::intel
