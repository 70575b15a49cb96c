// The NVIDIA back end: GfxLib over NVAPI. Its working state (the selected display's handle, ID
// and topology path, the displays that answered the last scan, the kept error) belongs to the
// back end, not the object.
#pragma once

#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"

class GfxLibNvidia : public GfxLib {
  public:
    GfxLibNvidia();
    ~GfxLibNvidia();
    GfxLibNvidia(const GfxLibNvidia&) = delete;
    GfxLibNvidia& operator=(const GfxLibNvidia&) = delete;

    // Does nothing: the scan selects the display.
    void SetPort(uint32_t portId) override;
    GfxResult Init() override;
    // Does nothing: NVAPI stays open until the program ends.
    void Close() override;
    // portId: its value on entry is not used; out, the selected display's NVAPI display ID.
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

extern GfxLibNvidia g_GfxLibNvidia;

namespace gfx::nvidia {

// Names of NVAPI's GPU connector types ("DP_External", ...; "Unknown" for others) and of MST
// node connection types ("DP", "HDMI", "DVI", "VGA", "Unknown" for -1, "" for others).
std::wstring GetNvConnectorTypeName(uint32_t code);
std::wstring GetNvNodeTypeName(int32_t code);

// The back end as it was at start: no display selected or kept, no error, empty texts (tests).
// NVAPI itself is left as it is (platform::NvUnload).
void ResetNvidiaBackEnd();

}  // namespace gfx::nvidia
