// Engine runs as the update control makes them, on the virtual clock against the simulated dock,
// and what must hold of any run whatever the chips answered.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "sim/chip_types.h"

namespace fuzz {

// One fuzz run's virtual clock, its counter stepping a millisecond a read so that the engine's
// busy-waits take a few reads; the engine is fresh at both ends.
class EngineScope {
  public:
    EngineScope();
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

  private:
    platform::VirtualClockScope clock_;
};

// The chip type of each instance of the default simulated dock.
sim::ChipType DockChipType(IspPort port);
// A small image that a simulated chip of that type takes, and a driver that the chips run.
const std::vector<uint8_t>& SmallImage(sim::ChipType type);
const std::vector<uint8_t>& SimDriver();

// Hands the engine an image and a driver for the instance; false when it refused either.
bool Assign(IspPort port, const std::vector<uint8_t>& image, const std::vector<uint8_t>& driver);

// ExecuteIsp, then the checks of any run: it ends finished; the percent stays within 100 and
// reaches it exactly with success; success means at least one instance was programmed and none
// failed; the log and the error text can be read (and are shown on stderr while the environment
// variable DOCK_FUZZ_LOG is set). The run's status.
IspStatus RunIsp();

// After an instance was programmed with success: its chip's flash holds the image over the
// application part, with the application's trailer moved to the part's end or not (as the engine
// does to keep the chip's boot code); what the flash cannot hold is blank in the image.
void CheckProgrammed(std::span<const uint8_t> flash, std::span<const uint8_t> image);

}  // namespace fuzz
