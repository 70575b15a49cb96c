// A graphics transport to the simulated dock whose answers the fuzzer chooses. Before each
// transfer it takes one choice from the input: the dock's own answer goes through (and so do the
// next few transfers), the transfer fails with a result the fuzzer picks, a read hands back bytes
// of the fuzzer's own (a DDC/CI reply framed with its checksum right, or one raw), a byte of the
// dock's answer is bent, or a read brings the null reply (zeros from DPCD) while a write is lost
// on the way and reported done. With the input used up every answer goes through. Whatever it
// hands back keeps the transport's contract: at most GetMaxTransferSize bytes of a DDC/CI reply,
// whose length byte gives the length, and exactly the bytes asked of DPCD.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/support/input.h"
#include "isp/gfx_lib.h"
#include "sim/hub_dock.h"

namespace fuzz {

class ChosenGfx : public GfxLib {
  public:
    ChosenGfx(sim::HubDock& dock, Input& in) : dock_(dock), in_(in) {}

    void SetPort(uint32_t) override {}
    GfxResult Init() override { return GFX_OK; }
    void Close() override {}
    GfxResult ScanPorts(GfxProbeMode, uint32_t*, uint8_t, std::wstring*) override { return GFX_OK; }
    uint16_t GetMaxTransferSize() override { return kMaxTransfer; }
    GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) override;
    GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) override;
    GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) override;
    GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) override;
    void ClearError() override;
    int32_t GetErrorCode() override { return errorCode_; }
    std::wstring GetErrorText() override { return errorText_; }

    static constexpr uint16_t kMaxTransfer = 131;

  private:
    enum class Choice { Pass, Fail, Replace, Bend, Nothing };
    Choice Next();
    // The failure the fuzzer picks; a vendor failure is kept as a back end keeps it.
    GfxResult ChosenFailure();
    GfxResult Outcome(const sim::Transfer& t);
    GfxResult Write(bool ddc, uint32_t address, const uint8_t* data, int32_t length);

    sim::HubDock& dock_;
    Input& in_;
    uint32_t passing_ = 0;  // transfers still to let through without a choice
    int32_t errorCode_ = 0;
    std::wstring errorText_;
};

}  // namespace fuzz
