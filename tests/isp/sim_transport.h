// A graphics back end for tests that carries the engine's transfers to the simulated dock,
// checking DDC/CI replies as every back end does before it hands them over.
#pragma once

#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"
#include "sim/hub_dock.h"

namespace isptest {

class SimTransport : public GfxLib {
  public:
    explicit SimTransport(sim::HubDock& dock) : dock_(dock) {}

    // Transfers carried, by kind (DDC writes, DDC reads, native reads, native writes).
    uint64_t counts[4] = {};
    uint64_t Transfers() const { return counts[0] + counts[1] + counts[2] + counts[3]; }

    void SetPort(uint32_t) override {}
    GfxResult Init() override { return GFX_OK; }
    void Close() override {}
    GfxResult ScanPorts(GfxProbeMode, uint32_t*, uint8_t, std::wstring*) override { return GFX_OK; }
    uint16_t GetMaxTransferSize() override { return 131; }
    GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) override;
    GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) override;
    GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) override;
    GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) override;
    // Like the Intel and NVIDIA back ends: every transfer starts with a cleared record.
    void ClearError() override {
        errorCode_ = 0;
        errorText_.clear();
    }
    int32_t GetErrorCode() override { return errorCode_; }
    std::wstring GetErrorText() override { return errorText_; }

  private:
    GfxResult Outcome(const sim::Transfer& t, const wchar_t* what);

    sim::HubDock& dock_;
    int32_t errorCode_ = 0;
    std::wstring errorText_;
};

}  // namespace isptest
