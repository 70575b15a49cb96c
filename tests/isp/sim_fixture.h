// Whole engine runs against the simulated dock: the dock, the test transport to it and the
// images the runs program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/isp/isp_fixture.h"
#include "tests/isp/sim_transport.h"

namespace isptest {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::wstring>;

inline sim::Unit UnitOf(IspPort port) {
    return static_cast<sim::Unit>(port);
}

// A firmware image for a chip type, as the fixture makers lay it out.
Bytes SimImage(sim::ChipType type, sim::VersionBytes version, uint16_t bootVersion,
               uint32_t content = 0x9000, uint32_t seed = 1);
// An ISP driver file the simulated chips accept.
Bytes SimDriver();

class SimRunTest : public ::testing::Test {
  protected:
    SimRunTest() { MakeDock(sim::DockConfig::Default()); }
    ~SimRunTest() override { Engine fresh; }

    void MakeDock(const sim::DockConfig& config);
    // Hands the engine a firmware image (and the driver) for a port; the image's BinInfo.
    BinInfo Assign(IspPort port, const Bytes& image);
    Lines Log();
    // The same chip information as the update control reads after a run.
    ChipInfo ReadChip(IspPort port);

    platform::VirtualClockScope clock;
    Engine engine;
    std::unique_ptr<sim::HubDock> dock;
    std::unique_ptr<SimTransport> gfx;
};

}  // namespace isptest
