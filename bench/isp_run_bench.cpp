// CPU time of a whole three-chip ISP run (256 KiB images) against the simulated dock on the
// virtual clock, how many transfers the run takes per programmed KiB and how long it takes in
// virtual time: through the test transport, and through each back end and its simulated driver
// (driver or library calls; the virtual time holds the back ends' own waits).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"
#include "gfx/gfx_lib_nvidia.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "sim/adl_library.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "sim/intel_driver.h"
#include "sim/nvidia_driver.h"
#include "tests/isp/sim_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 504;  // image bytes per block through a 512-byte mailbox window
// What the protocol asks for one block: the write command (2), its status (1), the lower half
// (1), the address and its length (2), two halves of status, two data writes and length (8),
// the ACK (2) and its clearing (2).
constexpr double kProtocolTransfersPerBlock = 18;

sim::ChipType kTypes[3] = {sim::ChipType::Sorvin, sim::ChipType::Velquin, sim::ChipType::Sorvin};

Bytes Image(sim::ChipType type, uint32_t seed) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.version = {2, 1, static_cast<uint8_t>(seed)};
    spec.contentSize = 0x3F000;  // nearly all of the 256 KiB flash
    spec.seed = seed;
    return sim::MakeFirmwareImage(spec);
}

// Image bytes in the blocks that are not blank: what the run programs.
uint64_t ProgrammedBytes(const Bytes& image) {
    uint64_t n = 0;
    for (size_t at = 0; at < image.size(); at += kBlock) {
        const size_t len = std::min<size_t>(kBlock, image.size() - at);
        if (!std::all_of(image.begin() + at, image.begin() + at + len,
                         [](uint8_t b) { return b == 0xFF; })) {
            n += len;
        }
    }
    return n;
}

bool RunOnce(const Bytes (&images)[3], const Bytes& driver, GfxLib& gfx) {
    ZeltAuxIsp fresh;
    ZeltAuxIsp::SetGfxLib(&gfx);
    ZeltAuxIsp::SetPrintTimeStamp(0);
    for (IspPort p = 0; p < 3; ++p) {
        BinInfo info;
        ZeltAuxIsp::AssignFwBuffer(p, images[p].data(), static_cast<uint32_t>(images[p].size()),
                                   info);
        ZeltAuxIsp::AssignDriverBuffer(p, driver.data(), static_cast<uint32_t>(driver.size()));
    }
    ZeltAuxIsp::ExecuteIsp();
    const bool ok = ZeltAuxIsp::GetIspStatus() == ISP_STATUS_DONE;
    ZeltAuxIsp reset;  // detaches the transport before it goes
    return ok;
}

// The run, and its virtual duration added to *virtualUs.
bool TimedRun(platform::VirtualClock& clock, const Bytes (&images)[3], const Bytes& driver,
              GfxLib& gfx, uint64_t* virtualUs) {
    const uint64_t start = clock.ElapsedUs();
    const bool ok = RunOnce(images, driver, gfx);
    *virtualUs += clock.ElapsedUs() - start;
    return ok;
}

void CountVirtualTime(benchmark::State& state, uint64_t virtualUs) {
    state.counters["virtual_s_per_run"] =
        static_cast<double>(virtualUs) / 1e6 / static_cast<double>(state.iterations());
}

// A back end's runs: the vendor calls (`name`) per programmed KiB and the virtual time per run.
void CountBackEndRuns(benchmark::State& state, const char* name, uint64_t calls,
                      double programmedKiB, uint64_t virtualUs) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["programmed_KiB"] = programmedKiB;
    state.counters[name] = static_cast<double>(calls) / runs / programmedKiB;
    CountVirtualTime(state, virtualUs);
}

sim::DockConfig ThreeChips() {
    sim::DockConfig config = sim::DockConfig::Default();
    config.host.type = kTypes[0];
    config.port1->type = kTypes[1];
    config.port2->type = kTypes[2];
    return config;
}

// A fresh dock, untraced, behind the one DisplayPort display (its ID `id`) of one adapter.
std::unique_ptr<sim::DisplayTopology> DockBehindOneDisplay(const sim::DockConfig& config,
                                                           const wchar_t* adapter, uint32_t id) {
    auto dock = std::make_shared<sim::HubDock>(config);
    dock->SetTracing(false);
    auto topology = std::make_unique<sim::DisplayTopology>();
    topology->AddAdapter(L"\\\\.\\DISPLAY1", adapter);
    topology->AddDock(0, id, dock);
    return topology;
}

struct Fixture {
    Fixture()
        : images{Image(kTypes[0], 1), Image(kTypes[1], 2), Image(kTypes[2], 3)},
          driver(sim::MakeDriverFile(sim::DriverSpec{})) {
        for (const Bytes& image : images) {
            programmedKiB += static_cast<double>(ProgrammedBytes(image)) / 1024.0;
        }
    }
    Bytes images[3];
    Bytes driver;
    double programmedKiB = 0;
};

void BM_FullThreeChipRun(benchmark::State& state) {
    platform::VirtualClockScope clock;
    const sim::DockConfig config = ThreeChips();
    const Fixture f;
    const Bytes(&images)[3] = f.images;
    const Bytes& driver = f.driver;

    // One traced run outside the timing: the transfers of the block writes alone.
    double writeTransfersPerBlock = 0;
    {
        sim::HubDock dock(config);
        isptest::SimTransport gfx(dock);
        if (!RunOnce(images, driver, gfx)) {
            state.SkipWithError("the run failed");
            return;
        }
        uint64_t inWrites = 0;
        uint64_t blocks = 0;
        bool writing = false;
        for (const sim::TraceEntry& e : dock.Trace()) {
            const bool command = e.kind == sim::TransferKind::NativeWrite && e.address == 0x20001;
            if (command && e.bytes.size() == 2) {  // block write: 03 10 13
                writing = true;
                ++blocks;
            } else if (command) {  // any other mailbox command ends the block writes
                writing = false;
            }
            inWrites += writing ? 1 : 0;
        }
        writeTransfersPerBlock = static_cast<double>(inWrites) / static_cast<double>(blocks);
    }

    uint64_t transfers = 0;
    uint64_t virtualUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::HubDock dock(config);
        dock.SetTracing(false);
        isptest::SimTransport gfx(dock);
        state.ResumeTiming();
        if (!TimedRun(clock.clock(), images, driver, gfx, &virtualUs)) {
            state.SkipWithError("the run failed");
            break;
        }
        transfers += gfx.Transfers();
    }
    const double kib = f.programmedKiB;
    const double runs = static_cast<double>(state.iterations());
    state.counters["programmed_KiB"] = kib;
    state.counters["run_transfers_per_KiB"] = static_cast<double>(transfers) / runs / kib;
    state.counters["write_transfers_per_KiB"] = writeTransfersPerBlock * 1024.0 / kBlock;
    state.counters["protocol_transfers_per_KiB"] = kProtocolTransfersPerBlock * 1024.0 / kBlock;
    CountVirtualTime(state, virtualUs);
}

BENCHMARK(BM_FullThreeChipRun)->Unit(benchmark::kMillisecond);

// How a back end's benchmark reaches the dock: through its simulated driver over the topology.
template <class Driver>
struct BackEndBench {
    GfxLib& gfx;
    const wchar_t* adapter;
    uint32_t display;          // the dock's display ID
    const char* callsCounter;  // the driver's calls per programmed KiB
    const char* notOpened;     // the error when `open` fails
    // Installs the driver and opens the back end on the dock's display; false when it could not.
    bool (*open)(Driver& driver, const sim::DockConfig& config);
    // The driver calls counted so far.
    uint64_t (*calls)(const Driver& driver);
    void (*close)(Driver& driver);
};

// The back end's runs, each on a fresh machine; only the run itself is timed.
template <class Driver>
void RunThroughBackEnd(benchmark::State& state, const BackEndBench<Driver>& b) {
    platform::VirtualClockScope clock;
    const sim::DockConfig config = ThreeChips();
    const Fixture f;
    uint64_t calls = 0;
    uint64_t virtualUs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto topology = DockBehindOneDisplay(config, b.adapter, b.display);
        Driver driver(*topology);
        if (!b.open(driver, config)) {
            state.SkipWithError(b.notOpened);
            break;
        }
        const uint64_t callsBefore = b.calls(driver);
        state.ResumeTiming();
        const bool ok = TimedRun(clock.clock(), f.images, f.driver, b.gfx, &virtualUs);
        state.PauseTiming();
        calls += b.calls(driver) - callsBefore;
        b.close(driver);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    CountBackEndRuns(state, b.callsCounter, calls, f.programmedKiB, virtualUs);
}

// Opens the back end and scans for the dock's host chip; true when a display was selected.
bool OpenAndScan(GfxLib& gfx, const sim::DockConfig& config) {
    uint32_t port = 0;
    std::wstring log;
    return gfx.Init() == GFX_OK &&
           gfx.ScanPorts(GFX_PROBE_DDC2BI, &port, config.hostAddr, &log) == GFX_OK;
}

// The same run through GfxLibIntel, the simulated Intel driver and the display topology: each
// transfer becomes driver calls of at most 16 bytes.
void BM_FullThreeChipRunIntel(benchmark::State& state) {
    RunThroughBackEnd<sim::IntelDriver>(
        state, {.gfx = g_GfxLibIntel,
                .adapter = L"Intel(R) Graphics",
                .display = 0x100,
                .callsCounter = "driver_calls_per_KiB",
                .notOpened = "no Intel driver",
                .open =
                    [](sim::IntelDriver& intel, const sim::DockConfig&) {
                        intel.Install();
                        if (g_GfxLibIntel.Init() != GFX_OK) {
                            return false;
                        }
                        g_GfxLibIntel.SetPort(0x100);
                        return true;
                    },
                .calls =
                    [](const sim::IntelDriver& intel) {
                        uint64_t n = 0;
                        for (const sim::IntelDriver::Call& c : intel.Calls()) {
                            n += c.method == sim::IntelDriver::Method::GetData ||
                                 c.method == sim::IntelDriver::Method::SetData;
                        }
                        return n;
                    },
                .close = [](sim::IntelDriver&) { g_GfxLibIntel.Close(); }});
}

BENCHMARK(BM_FullThreeChipRunIntel)->Unit(benchmark::kMillisecond);

// The same run through GfxLibAmd, the simulated AMD display library and the display topology:
// DDC/CI messages become block accesses, DPCD accesses requests of at most 16 bytes, and writes
// are paced by 700 us busy-waits.
void BM_FullThreeChipRunAmd(benchmark::State& state) {
    RunThroughBackEnd<sim::AdlLibrary>(
        state, {.gfx = g_GfxLibAmd,
                .adapter = L"AMD Radeon",
                .display = 0,
                .callsCounter = "library_calls_per_KiB",
                .notOpened = "no AMD port",
                .open =
                    [](sim::AdlLibrary& library, const sim::DockConfig& config) {
                        library.Install();
                        return OpenAndScan(g_GfxLibAmd, config);
                    },
                .calls =
                    [](const sim::AdlLibrary& library) {
                        return static_cast<uint64_t>(library.Calls().size());
                    },
                .close = [](sim::AdlLibrary&) { gfx::amd::ResetAmdBackEnd(); }});
}

BENCHMARK(BM_FullThreeChipRunAmd)->Unit(benchmark::kMillisecond);

// The same through GfxLibNvidia and the simulated NVIDIA driver: requests of at most 16 bytes,
// each paced by the back end's waits.
void BM_FullThreeChipRunNvidia(benchmark::State& state) {
    RunThroughBackEnd<sim::NvidiaDriver>(
        state, {.gfx = g_GfxLibNvidia,
                .adapter = L"NVIDIA GPU",
                .display = 0x1000,
                .callsCounter = "driver_calls_per_KiB",
                .notOpened = "no NVIDIA display",
                .open =
                    [](sim::NvidiaDriver& nvidia, const sim::DockConfig& config) {
                        nvidia.SetRecording(false);  // counted all the same
                        nvidia.Install();
                        return OpenAndScan(g_GfxLibNvidia, config);
                    },
                .calls = [](const sim::NvidiaDriver& nvidia) { return nvidia.CallCount(); },
                .close = [](sim::NvidiaDriver& nvidia) { nvidia.Uninstall(); }});
}

BENCHMARK(BM_FullThreeChipRunNvidia)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
