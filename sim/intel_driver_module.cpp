// The simulated Intel driver as a module of the machine's system folder: "Igfxext.CUIExternal"
// over the machine's displays. The topology and the dock's state are loaded when an instance is
// created while none lives, and the dock's state is saved when the last one is released, so a
// second program run sees what the first one programmed. It keeps the loading program's time.
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "sim/intel_driver.h"

namespace {

struct Machine {
    std::mutex mutex;
    std::string folder;
    std::unique_ptr<sim::DisplayTopology> topology;
    std::unique_ptr<sim::IntelDriver> driver;
};

// Never destroyed: the back end releases an instance it still holds as the program ends, after
// this module's own statics would be gone.
Machine& TheMachine() {
    static Machine* m = new Machine;
    return *m;
}

}  // namespace

// The dock's timing follows the loading program's clock.
extern "C" __attribute__((visibility("default"))) void DockModuleUseClock(
    platform::ClockSource source) {
    platform::UseClockOf(source);
}

extern "C" __attribute__((visibility("default"))) platform::HResult DockComCreateInstance(
    const platform::Guid* classId, const platform::Guid* iid, void** object) {
    if (!(*classId == sim::kCuiClassId)) {
        return platform::kComClassNotRegistered;
    }
    Machine& m = TheMachine();
    std::lock_guard lock(m.mutex);
    if (!m.driver || m.driver->LiveInstances() == 0) {
        m.driver.reset();
        m.folder = platform::SimulatedMachineFolder();
        m.topology = sim::LoadTopology(m.folder);
        if (!m.topology) {
            *object = nullptr;
            return platform::kComFail;
        }
        m.driver = std::make_unique<sim::IntelDriver>(*m.topology);
        m.driver->OnLastRelease([&m] { sim::SaveDock(*m.topology, m.folder); });
    }
    return m.driver->Create(*iid, object);
}
