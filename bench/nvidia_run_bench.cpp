// A whole three-chip ISP run (256 KiB images) through GfxLibNvidia, the simulated NVIDIA driver
// and the display topology, on the virtual clock: CPU time per run, driver calls per programmed
// KiB, and the run's virtual duration (the back end waits before each request).
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/three_chip_run.h"
#include "gfx/gfx_lib_nvidia.h"
#include "platform/clock.h"
#include "sim/nvidia_driver.h"

namespace {

void BM_FullThreeChipRunNvidia(benchmark::State& state) {
    const sim::DockConfig config = bench::ThreeChips();
    const bench::RunFiles files;
    uint64_t driverCalls = 0;
    uint64_t virtualUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<platform::VirtualClockScope> clock(std::in_place);
        auto dock = std::make_shared<sim::HubDock>(config);
        dock->SetTracing(false);
        sim::DisplayTopology topology;
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"NVIDIA GPU");
        topology.AddDock(0, 0x1000, dock);
        sim::NvidiaDriver nvidia(topology);
        nvidia.SetRecording(false);
        nvidia.Install();
        gfx::nvidia::ResetNvidiaBackEnd();
        uint32_t port = 0;
        std::wstring log;
        if (g_GfxLibNvidia.Init() != GFX_OK ||
            g_GfxLibNvidia.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log) != GFX_OK) {
            state.SkipWithError("no display selected");
            break;
        }
        const uint64_t callsBefore = nvidia.CallCount();
        const uint64_t startUs = (*clock)->ElapsedUs();
        state.ResumeTiming();
        const bool ok = bench::RunOnce(files, g_GfxLibNvidia);
        state.PauseTiming();
        driverCalls += nvidia.CallCount() - callsBefore;
        virtualUs += (*clock)->ElapsedUs() - startUs;
        nvidia.Uninstall();
        clock.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["programmed_KiB"] = files.programmedKiB;
    state.counters["driver_calls_per_KiB"] =
        static_cast<double>(driverCalls) / runs / files.programmedKiB;
    state.counters["virtual_s_per_run"] = static_cast<double>(virtualUs) / runs / 1e6;
}

BENCHMARK(BM_FullThreeChipRunNvidia)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
