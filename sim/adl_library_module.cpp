// The simulated AMD display library as a module of the machine's system folder, over the
// machine's displays. Create loads the topology and the dock's state (it fails without
// displays.txt); Destroy saves the dock's state, so a second program run sees what the first
// one programmed. The outside journal gets a line when the module is mapped ("(load)") and
// really released ("(unload)") and for each Create and Destroy, under the module's own file
// name. Built once whole and once per entry point without it (ADL_OMIT_<export name>).
#include <memory>
#include <string>
#include <type_traits>

#include "platform/adl.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/module.h"
#include "platform/text.h"
#include "sim/adl_library.h"
#include "sim/outside/dock_state.h"

#define ADL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace adl = platform::adl;

struct Machine {
    std::string folder;
    std::unique_ptr<sim::DisplayTopology> topology;
    std::unique_ptr<sim::AdlLibrary> library;
};

// Between Create and Destroy. A plain pointer, not an object with a destructor: the back end
// may destroy the context as the process ends, after this module's own statics are gone.
Machine* g_machine = nullptr;

std::string OwnFileName() {
    return platform::WideToUtf8(platform::FileNameHolding(reinterpret_cast<void*>(&OwnFileName)));
}

void Journal(const char* what) {
    const std::string machine = platform::SimulatedMachineFolder();
    if (!machine.empty()) {
        sim::outside::AppendJournal(machine, OwnFileName(), "-", {what});
    }
}

// Run when the module is mapped and when it is unmapped: at its release, or at the program's
// end after every exit handler (the back end's end among them), unlike a static object's
// destructor.
__attribute__((constructor)) void Loaded() {
    Journal("(load)");
}
__attribute__((destructor)) void Unloaded() {
    Journal("(unload)");
}

}  // namespace

// The dock's timing follows the loading program's clock.
ADL_EXPORT void DockModuleUseClock(platform::ClockSource source) {
    platform::UseClockOf(source);
}

#ifndef ADL_OMIT_ADL_Main_Control_Create
ADL_EXPORT int ADL_Main_Control_Create(adl::MallocCallback callback, int connectedOnly) {
    Journal(adl::kMainControlCreate);
    if (g_machine == nullptr) {
        auto m = std::make_unique<Machine>();
        m->folder = platform::SimulatedMachineFolder();
        m->topology = sim::LoadTopology(m->folder);
        if (!m->topology) {
            return sim::kAdlError;
        }
        m->library = std::make_unique<sim::AdlLibrary>(*m->topology);
        sim::SetCurrentAdl(m->library.get());
        g_machine = m.release();
    }
    return sim::adl_entry::MainControlCreate(callback, connectedOnly);
}
static_assert(std::is_same_v<decltype(&ADL_Main_Control_Create), adl::MainControlCreateFn>);
#endif

#ifndef ADL_OMIT_ADL_Main_Control_Destroy
ADL_EXPORT int ADL_Main_Control_Destroy() {
    Journal(adl::kMainControlDestroy);
    if (g_machine == nullptr) {
        return sim::kAdlNotCreated;
    }
    const int r = sim::adl_entry::MainControlDestroy();
    sim::SaveDock(*g_machine->topology, g_machine->folder);
    sim::SetCurrentAdl(nullptr);
    delete g_machine;
    g_machine = nullptr;
    return r;
}
static_assert(std::is_same_v<decltype(&ADL_Main_Control_Destroy), adl::MainControlDestroyFn>);
#endif

#ifndef ADL_OMIT_ADL_Adapter_NumberOfAdapters_Get
ADL_EXPORT int ADL_Adapter_NumberOfAdapters_Get(int* count) {
    return sim::adl_entry::NumberOfAdaptersGet(count);
}
static_assert(
    std::is_same_v<decltype(&ADL_Adapter_NumberOfAdapters_Get), adl::NumberOfAdaptersGetFn>);
#endif

#ifndef ADL_OMIT_ADL_Adapter_AdapterInfo_Get
ADL_EXPORT int ADL_Adapter_AdapterInfo_Get(uint8_t* records, int size) {
    return sim::adl_entry::AdapterInfoGet(records, size);
}
static_assert(std::is_same_v<decltype(&ADL_Adapter_AdapterInfo_Get), adl::AdapterInfoGetFn>);
#endif

#ifndef ADL_OMIT_ADL_Display_DisplayInfo_Get
ADL_EXPORT int ADL_Display_DisplayInfo_Get(int adapter, int* count, uint8_t** records,
                                           int forceDetect) {
    return sim::adl_entry::DisplayInfoGet(adapter, count, records, forceDetect);
}
static_assert(std::is_same_v<decltype(&ADL_Display_DisplayInfo_Get), adl::DisplayInfoGetFn>);
#endif

#ifndef ADL_OMIT_ADL_Adapter_Active_Get
ADL_EXPORT int ADL_Adapter_Active_Get(int adapter, int* active) {
    return sim::adl_entry::AdapterActiveGet(adapter, active);
}
static_assert(std::is_same_v<decltype(&ADL_Adapter_Active_Get), adl::AdapterActiveGetFn>);
#endif

#ifndef ADL_OMIT_ADL_Display_NativeAUXChannel_Access
ADL_EXPORT int ADL_Display_NativeAUXChannel_Access(int adapter, int display, uint8_t* request) {
    return sim::adl_entry::NativeAuxChannelAccess(adapter, display, request);
}
static_assert(
    std::is_same_v<decltype(&ADL_Display_NativeAUXChannel_Access), adl::NativeAuxChannelAccessFn>);
#endif

#ifndef ADL_OMIT_ADL_Display_DDCBlockAccess_Get
ADL_EXPORT int ADL_Display_DDCBlockAccess_Get(int adapter, int display, int option,
                                              int commandIndex, int sendSize, uint8_t* send,
                                              int* receiveSize, uint8_t* receive) {
    return sim::adl_entry::DdcBlockAccessGet(adapter, display, option, commandIndex, sendSize, send,
                                             receiveSize, receive);
}
static_assert(std::is_same_v<decltype(&ADL_Display_DDCBlockAccess_Get), adl::DdcBlockAccessGetFn>);
#endif
