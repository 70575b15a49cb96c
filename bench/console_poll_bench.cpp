// The console's progress poll on the real clock: the share of a core that the main thread takes
// while the engine programs the simulated dock's three hub chips at the dock's own transfer
// timing (a run of some seconds), measured on the main thread's CPU clock.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/console_program.h"
#include "console/update_run_console.h"
#include "gfx/gfx_adapter.h"
#include "isp/zelt_aux_isp.h"
#include "platform/screen_buffer.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/e2e/demo_machine.h"
#include "tests/isp/sim_transport.h"
#include "update/config_settings.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace {

namespace fs = std::filesystem;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void BM_ConsolePollCpuShareRealClock(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "dock_console_poll_bench";
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    WriteFile("isp.bin", sim::MakeDriverFile({}));
    WriteFile("host.bin", e2e::SorvinImage(e2e::kNewSet));
    WriteFile("port1.bin", e2e::KivratImage(e2e::kNewSet));

    clockid_t mainCpu{};
    pthread_getcpuclockid(pthread_self(), &mainCpu);
    double pollCpu = 0;
    double ispWall = 0;
    for (auto _ : state) {
        console::ResetConsoleState();
        sim::HubDock dock(e2e::OnDockHubChips());
        dock.SetTracing(false);
        isptest::SimTransport gfx(dock);
        g_pGfxLib = &gfx;
        update::g_strLogFileName = L"run.log";
        update::g_config.m_nHubFwFileCount = 3;
        update::g_config.m_strFwPath = {L"host.bin", L"port1.bin", L"host.bin"};
        update::g_config.m_strDriverPath = {L"isp.bin", L"isp.bin", L"isp.bin"};
        update::m_bHDMI_Connected = true;
        ZeltAuxIsp::SetDdc2biAddr(ISP_PORT_HOST, 0x60);  // the port mode's Host address
        update::m_bUpdateRequired_Quenra_Host = update::m_bUpdateRequired_Quenra_Port1 =
            update::m_bUpdateRequired_Quenra_Port2 = true;

        // Samples the main thread's CPU clock when the engine's run starts and when it ends.
        std::atomic<bool> stop{false};
        std::thread watch([&] {
            while (!stop && theIsp.GetIspStatus() != ISP_STATUS_RUNNING) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const double cpu0 = Seconds(mainCpu);
            const double wall0 = Seconds(CLOCK_MONOTONIC);
            while (!stop && theIsp.GetIspStatus() == ISP_STATUS_RUNNING) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            pollCpu += Seconds(mainCpu) - cpu0;
            ispWall += Seconds(CLOCK_MONOTONIC) - wall0;
        });
        platform::GridConsole grid(80, 400);
        {
            platform::ConsoleScope onGrid(grid);
            console::RunUpdateConsole();
        }
        stop = true;
        watch.join();
        if (console::m_nExitCode != console::EXIT_OK) {
            state.SkipWithError("the update failed");
            break;
        }
        console::ResetConsoleState();
    }
    fs::current_path(previous);
    fs::remove_all(folder);
    state.counters["isp_run_s"] = ispWall / static_cast<double>(state.iterations());
    state.counters["poll_cpu_s"] = pollCpu / static_cast<double>(state.iterations());
    state.counters["poll_core_share_pct"] = ispWall > 0 ? 100.0 * pollCpu / ispWall : 0;
}

BENCHMARK(BM_ConsolePollCpuShareRealClock)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
