// The Intel back end over the simulated Intel driver: one adapter, the virtual clock; the back
// end starts and ends fresh. IntelRig is the machine alone (the contract test's fixtures build
// on it), IntelTest the same as a GoogleTest fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gfx/gfx_lib_intel.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "sim/intel_driver.h"
#include "tests/gfx/backend_helpers.h"

namespace inteltest {

using Bytes = std::vector<uint8_t>;
using Call = sim::IntelDriver::Call;
using Method = sim::IntelDriver::Method;

inline constexpr uint32_t kDockDisplay = 0x100;

class IntelRig {
  public:
    IntelRig() {
        gfx::intel::ResetIntelBackEnd();
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) Graphics One");
        driver.Install();
    }
    ~IntelRig() {
        g_GfxLibIntel.Close();
        gfx::intel::ResetIntelBackEnd();
    }
    IntelRig(const IntelRig&) = delete;
    IntelRig& operator=(const IntelRig&) = delete;

    // A display of this ID on adapter 0 with a fixed reply behind it.
    sim::Display& AddReplying(uint32_t id, Bytes reply) {
        sim::Display d{.id = id, .behind = sim::Behind::BadAck};
        d.reply = std::move(reply);
        return topology.AddDisplay(0, std::move(d));
    }
    // Opens the back end and points it at a display, as a scan would.
    void Open(uint32_t display) {
        ASSERT_EQ(g_GfxLibIntel.Init(), GFX_OK);
        g_GfxLibIntel.SetPort(display);
        driver.ClearCalls();
    }
    // The get and set calls the driver saw.
    std::vector<Call> Requests() const {
        std::vector<Call> out;
        for (const Call& c : driver.Calls()) {
            if (c.method == Method::GetData || c.method == Method::SetData) {
                out.push_back(c);
            }
        }
        return out;
    }

    platform::VirtualClockScope clock;
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::IntelDriver driver{topology};
};

class IntelTest : public ::testing::Test, public IntelRig {};

}  // namespace inteltest
