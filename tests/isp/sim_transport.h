// A graphics back end for tests that carries the engine's transfers to the simulated dock,
// checking DDC/CI replies as every back end does before it hands them over. Like the Intel and
// NVIDIA back ends it starts every transfer with a cleared error record.
#pragma once

#include <cstdint>
#include <string>

#include "sim/hub_dock.h"
#include "tests/isp/test_gfx.h"

namespace isptest {

class SimTransport : public TestGfx {
  public:
    explicit SimTransport(sim::HubDock& dock) : dock_(dock) {}

    // Transfers carried, by kind (DDC writes, DDC reads, native reads, native writes).
    uint64_t counts[4] = {};
    uint64_t Transfers() const { return counts[0] + counts[1] + counts[2] + counts[3]; }

    GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) override;
    GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) override;
    GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) override;
    GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) override;

  private:
    GfxResult Outcome(const sim::Transfer& t, const wchar_t* what);

    sim::HubDock& dock_;
};

}  // namespace isptest
