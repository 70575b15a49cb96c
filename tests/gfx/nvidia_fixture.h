// The NVIDIA back end over the simulated NVIDIA driver: one GPU, the virtual clock; the back end
// and NVAPI start and end fresh. NvidiaRig is the machine alone (the contract test's fixtures
// build on it), NvidiaTest the same as a GoogleTest fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/gfx_lib_nvidia.h"
#include "platform/clock.h"
#include "platform/nvapi.h"
#include "sim/nvidia_driver.h"
#include "tests/gfx/backend_helpers.h"

namespace nvidiatest {

using Bytes = std::vector<uint8_t>;
using Call = sim::NvidiaDriver::Call;
using Fn = sim::NvidiaDriver::Fn;

inline constexpr uint32_t kDockDisplay = 0x1000;
inline constexpr const wchar_t* kGpuName = L"NVIDIA GeForce RTX 3060";

class NvidiaRig {
  public:
    NvidiaRig() {
        gfx::nvidia::ResetNvidiaBackEnd();
        topology.AddAdapter(L"\\\\.\\DISPLAY1", kGpuName);
        driver.Install();
    }
    ~NvidiaRig() {
        driver.Uninstall();
        gfx::nvidia::ResetNvidiaBackEnd();
    }
    NvidiaRig(const NvidiaRig&) = delete;
    NvidiaRig& operator=(const NvidiaRig&) = delete;

    // Opens the back end and scans for the hub chip at 0x6E; the scan's result.
    GfxResult Scan() {
        EXPECT_EQ(g_GfxLibNvidia.Init(), GFX_OK);
        port = 0;
        return g_GfxLibNvidia.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log);
    }
    // A dock display scanned and selected; the calls and waits so far forgotten.
    void Select(uint32_t id = kDockDisplay) {
        topology.AddDock(0, id, dock);
        ASSERT_EQ(Scan(), GFX_OK) << log;
        driver.ClearCalls();
        clock->ClearWaits();
        dock->ClearTrace();
    }
    // The selected display answers every read with this reply from now on.
    void Replying(Bytes reply) {
        sim::Display& d = topology.Adapters()[0].displays.back();
        d.behind = sim::Behind::BadAck;
        d.reply = std::move(reply);
    }
    std::vector<uint64_t> Spins() { return gfxtest::Spins(clock.clock()); }
    std::vector<uint64_t> SleepsMs() { return gfxtest::SleepsMs(clock.clock()); }

    platform::VirtualClockScope clock;
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::NvidiaDriver driver{topology};
    uint32_t port = 0;
    std::wstring log = L"old";
};

class NvidiaTest : public ::testing::Test, public NvidiaRig {};

}  // namespace nvidiatest
