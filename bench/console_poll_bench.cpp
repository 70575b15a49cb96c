// The console's progress poll on the real clock: the share of a core that the main thread takes
// while the engine programs the simulated dock's three hub chips at the dock's own transfer
// timing (a run of some seconds), measured on the main thread's CPU clock.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "console/console_program.h"
#include "console/update_run_console.h"
#include "gfx/gfx_adapter.h"
#include "isp/zelt_aux_isp.h"
#include "platform/screen_buffer.h"
#include "platform/text.h"
#include "sim/dock_state.h"
#include "sim/hub_dock.h"
#include "sim/machine.h"
#include "sim/outside/dock_state.h"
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

// The tool's file in the made machine's RZ3 folder, as Config.ini would name it.
std::wstring Rz3(const char* file) {
    return L"RZ3\\" + platform::Utf8ToWide(file);
}

void BM_ConsolePollCpuShareRealClock(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "dock_console_poll_bench";
    sim::MachineSpec spec;
    spec.outsideFolder = SIM_OUTSIDE_DIR;
    spec.driverInstalled = false;
    std::string error;
    if (!sim::MakeMachine(folder.string(), spec, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto onDock = sim::LoadDockState(sim::outside::DockFolder(folder).string());
    const fs::path previous = fs::current_path();
    fs::current_path(folder / sim::kProgramFolder);

    clockid_t mainCpu{};
    pthread_getcpuclockid(pthread_self(), &mainCpu);
    double pollCpu = 0;
    double ispWall = 0;
    for (auto _ : state) {
        console::ResetConsoleState();
        sim::HubDock dock(*onDock);
        dock.SetTracing(false);
        isptest::SimTransport gfx(dock);
        g_pGfxLib = &gfx;
        update::g_strLogFileName = L"run.log";
        update::g_config.m_nHubFwFileCount = 3;
        update::g_config.m_strFwPath = {Rz3(sim::kSorvinFile), Rz3(sim::kKivratFile),
                                        Rz3(sim::kSorvinFile)};
        update::g_config.m_strDriverPath = {
            Rz3(sim::kSorvinDriverFile), Rz3(sim::kKivratDriverFile), Rz3(sim::kSorvinDriverFile)};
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
