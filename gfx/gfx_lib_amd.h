// The AMD back end: GfxLib over the AMD display library. Its working state (the bound library,
// the selected display, kept error) belongs to the back end, not the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"

class GfxLibAmd : public GfxLib {
  public:
    GfxLibAmd();
    // Releases the library the back end holds (any object's end does: the state is the back
    // end's).
    ~GfxLibAmd();
    GfxLibAmd(const GfxLibAmd&) = delete;
    GfxLibAmd& operator=(const GfxLibAmd&) = delete;

    void SetPort(uint32_t portId) override;
    GfxResult Init() override;
    void Close() override;
    // portId: out, the handle of the display that answered (not read on entry).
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

extern GfxLibAmd g_GfxLibAmd;

namespace gfx::amd {

// Transfers to an explicit display handle (the probe's display under test). The first failure
// is kept until ClearError.
GfxResult AdlDdcRead(uint32_t handle, uint8_t ddcAddr, uint8_t* buffer, int32_t* length);
GfxResult AdlDdcWrite(uint32_t handle, uint8_t ddcAddr, const uint8_t* data, int32_t length);
GfxResult AdlNativeAuxRead(uint32_t handle, uint32_t dpcdAddr, uint8_t* buffer, int32_t length);
GfxResult AdlNativeAuxWrite(uint32_t handle, uint32_t dpcdAddr, const uint8_t* data,
                            int32_t length);

inline constexpr int kBlockRead = 1;
inline constexpr int kBlockWrite = 2;
// One DDC block of length bytes read into or written from buffer (mode kBlockRead or
// kBlockWrite): the library's result. Another mode makes no call and gives 0.
int AdlDdcBlockAccess(uint32_t handle, uint8_t ddcAddr, int32_t length, uint8_t* buffer, int mode);
// One native AUX request (platform::adl's 36-byte record), sent again while deferred (three
// calls at most): 0 when done, else the library's result, the last status, or
// gfx::kNoAuxOutcome when the library reported none.
int32_t AdlNativeAuxTransaction(uint32_t handle, uint8_t* request);

// The memory callback the library allocates through. It remembers each block's size, so that
// what the library hands back is read only within the block it allocated.
void* AdlMemoryAlloc(int size);
// The size of a block AdlMemoryAlloc handed out and that is not yet freed; 0 for any other.
size_t AdlAllocatedSize(const void* block);
// Frees a block AdlMemoryAlloc handed out; any other pointer is not ours and is left alone.
void AdlMemoryFree(void* block);

// "DP", "HDMI-TypeA", ...; an unnamed type as its signed decimal value.
std::wstring GetAdlConnectorTypeName(int32_t type);

// Releases the library (destroying the library's context first) and returns the back end to
// its state at start: no port, no error, empty texts (tests).
void ResetAmdBackEnd();

}  // namespace gfx::amd
