// A whole three-chip ISP run (256 KiB images) through GfxLibNvidia, the simulated NVIDIA driver
// and the display topology, on the virtual clock: CPU time per run, driver calls per programmed
// KiB, and the run's virtual duration (the waits the back end makes before each request).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "gfx/gfx_lib_nvidia.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "sim/nvidia_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 504;  // image bytes per block through a 512-byte mailbox window
const sim::ChipType kTypes[3] = {sim::ChipType::Sorvin, sim::ChipType::Velquin,
                                 sim::ChipType::Sorvin};

Bytes Image(sim::ChipType type, uint32_t seed) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.version = {2, 1, static_cast<uint8_t>(seed)};
    spec.contentSize = 0x3F000;  // nearly all of the 256 KiB flash
    spec.seed = seed;
    return sim::MakeFirmwareImage(spec);
}

// Image bytes in the blocks that are not blank: what the run programs.
double ProgrammedKiB(const Bytes& image) {
    uint64_t n = 0;
    for (size_t at = 0; at < image.size(); at += kBlock) {
        const size_t len = std::min<size_t>(kBlock, image.size() - at);
        if (!std::all_of(image.begin() + at, image.begin() + at + len,
                         [](uint8_t b) { return b == 0xFF; })) {
            n += len;
        }
    }
    return static_cast<double>(n) / 1024.0;
}

bool RunOnce(const Bytes (&images)[3], const Bytes& driver) {
    ZeltAuxIsp fresh;
    ZeltAuxIsp::SetGfxLib(&g_GfxLibNvidia);
    ZeltAuxIsp::SetPrintTimeStamp(0);
    for (IspPort p = 0; p < 3; ++p) {
        BinInfo info;
        ZeltAuxIsp::AssignFwBuffer(p, images[p].data(), static_cast<uint32_t>(images[p].size()),
                                   info);
        ZeltAuxIsp::AssignDriverBuffer(p, driver.data(), static_cast<uint32_t>(driver.size()));
    }
    ZeltAuxIsp::ExecuteIsp();
    const bool ok = ZeltAuxIsp::GetIspStatus() == ISP_STATUS_DONE;
    ZeltAuxIsp reset;  // detaches the back end
    return ok;
}

void BM_FullThreeChipRunNvidia(benchmark::State& state) {
    sim::DockConfig config = sim::DockConfig::Default();
    config.host.type = kTypes[0];
    config.port1->type = kTypes[1];
    config.port2->type = kTypes[2];
    const Bytes images[3] = {Image(kTypes[0], 1), Image(kTypes[1], 2), Image(kTypes[2], 3)};
    const Bytes driverFile = sim::MakeDriverFile(sim::DriverSpec{});
    double programmedKiB = 0;
    for (const Bytes& image : images) {
        programmedKiB += ProgrammedKiB(image);
    }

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
        const bool ok = RunOnce(images, driverFile);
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
    state.counters["programmed_KiB"] = programmedKiB;
    state.counters["driver_calls_per_KiB"] =
        static_cast<double>(driverCalls) / runs / programmedKiB;
    state.counters["virtual_s_per_run"] = static_cast<double>(virtualUs) / runs / 1e6;
}

BENCHMARK(BM_FullThreeChipRunNvidia)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
