// What the test back ends share: no adapter to open or scan, the 131-byte transfer size of
// every back end, and one error record kept as the back ends keep theirs.
#pragma once

#include <cstdint>
#include <string>

#include "isp/gfx_lib.h"

namespace isptest {

class TestGfx : public GfxLib {
  public:
    void SetPort(uint32_t) override {}
    GfxResult Init() override { return GFX_OK; }
    void Close() override {}
    GfxResult ScanPorts(GfxProbeMode, uint32_t*, uint8_t, std::wstring*) override { return GFX_OK; }
    uint16_t GetMaxTransferSize() override { return 131; }
    void ClearError() override {
        errorCode = 0;
        errorText.clear();
    }
    int32_t GetErrorCode() override { return errorCode; }
    std::wstring GetErrorText() override { return errorText; }

    // A vendor failure: recorded while no other is, and GFX_LIB_ERROR.
    GfxResult VendorFailure(int32_t code, const std::wstring& text) {
        if (errorCode == 0) {
            errorCode = code;
            errorText = text;
        }
        return GFX_LIB_ERROR;
    }

    int32_t errorCode = 0;
    std::wstring errorText;
};

}  // namespace isptest
