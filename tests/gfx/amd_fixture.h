// The AMD back end over the simulated AMD display library, served in this process on a topology
// the test builds, on the virtual clock; the back end starts and ends fresh (its library
// released). AmdRig is the machine alone (the contract test's fixtures build on it), AmdTest the
// same as a GoogleTest fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gfx/gfx_lib_amd.h"
#include "platform/adl.h"
#include "platform/clock.h"
#include "sim/adl_library.h"
#include "tests/gfx/backend_helpers.h"

namespace amdtest {

using Bytes = std::vector<uint8_t>;
using Call = sim::AdlLibrary::Call;
using Entry = sim::AdlLibrary::Entry;
using platform::adl::DisplayHandle;

class AmdRig {
  public:
    AmdRig() { gfx::amd::ResetAmdBackEnd(); }
    ~AmdRig() { gfx::amd::ResetAmdBackEnd(); }
    AmdRig(const AmdRig&) = delete;
    AmdRig& operator=(const AmdRig&) = delete;

    // A display on an adapter whose reads all give this reply as it stands on the wire.
    sim::Display& AddReplying(size_t adapter, Bytes reply) {
        sim::Display d{.behind = sim::Behind::BadAck};
        d.reply = std::move(reply);
        return topology.AddDisplay(adapter, std::move(d));
    }
    // Serves the library and binds it; the calls and waits so far are forgotten.
    void Open() {
        library.Install();
        ASSERT_EQ(g_GfxLibAmd.Init(), GFX_OK);
        library.ClearCalls();
        clock->ClearWaits();
    }
    // The busy-waits so far, in microseconds.
    std::vector<uint64_t> Spins() { return gfxtest::Spins(clock.clock()); }

    platform::VirtualClockScope clock;
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::AdlLibrary library{topology};
};

class AmdTest : public ::testing::Test, public AmdRig {};

}  // namespace amdtest
