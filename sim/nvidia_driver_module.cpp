// The simulated NVIDIA driver as a module of the machine's system folder ("nvapi64.dll") over
// the machine's displays. The topology and the dock's state are loaded when NVAPI first asks for
// a function; the dock's state is saved when NVAPI unloads the driver and when the program ends,
// so a second program run sees what the first one programmed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "sim/nvidia_driver.h"

namespace {

struct Machine {
    std::mutex mutex;
    std::string folder;
    std::unique_ptr<sim::DisplayTopology> topology;
    std::unique_ptr<sim::NvidiaDriver> driver;

    void Load() {
        std::lock_guard lock(mutex);
        if (driver) {
            return;
        }
        folder = platform::SimulatedMachineFolder();
        topology = sim::LoadTopology(folder);
        if (!topology) {
            topology = std::make_unique<sim::DisplayTopology>();  // no adapter: no NVIDIA GPU
        }
        driver = std::make_unique<sim::NvidiaDriver>(*topology);
        sim::SetCurrentNvidiaDriver(driver.get());
    }
    // Saves the dock and forgets the machine; the next use loads it anew.
    void Release() {
        std::lock_guard lock(mutex);
        if (!driver) {
            return;
        }
        sim::SaveDock(*topology, folder);
        sim::SetCurrentNvidiaDriver(nullptr);
        driver.reset();
        topology.reset();
    }
    ~Machine() { Release(); }
};

Machine& TheMachine() {
    static Machine m;
    return m;
}

void Unload() {
    TheMachine().Release();
}

}  // namespace

// The dock's timing follows the loading program's clock.
extern "C" __attribute__((visibility("default"))) void DockModuleUseClock(
    platform::ClockSource source) {
    platform::UseClockOf(source);
}

extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(uint32_t id) {
    if (id == platform::kNvUnloadId) {
        return reinterpret_cast<void*>(&Unload);
    }
    TheMachine().Load();
    return sim::NvidiaQueryInterface(id);
}
