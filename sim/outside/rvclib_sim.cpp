// The audio library stand-in, RvcLib.dll: a shared object with the entry points the update
// control looks up. It presents the devices of dock/realtek.txt, journals every call, and keeps
// what EEPROMWrite2 accepted in dock/realtek_eeprom.bin and the new version in dock/realtek.txt.
// Built once whole and once per entry point without it (RVC_OMIT_<name>).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rvclib.h"
#include "sim/outside/dock_state.h"

namespace so = sim::outside;
namespace rvc = platform::rvclib;

// extern "C" keeps the exported names unmangled so a lookup by plain name finds them, and default
// visibility exports them even if the rest is built with hidden symbols.
#define RVC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Device handles are addresses inside this table, one per index.
constexpr int kMaxDevices = 64;
// Only the addresses of these bytes matter: UVC_Open hands out &g_devices[index] and IndexOf
// recovers the index by pointer difference, so index 3 goes out as g_devices + 3 and journals as
// "device3".
char g_devices[kMaxDevices];

// Without a machine folder the call is not recorded but still runs.
void Journal(const std::vector<std::string>& call) {
    const auto machine = so::MachineFolder();
    if (!machine.empty()) {
        so::AppendJournal(machine, "RvcLib.dll", "-", call);
    }
}

// dock/realtek.txt is read again on every call, so a test can change the device between calls;
// with no machine folder no devices exist (count 0, nothing opens) and every device call fails.
so::RealtekState State() {
    const auto machine = so::MachineFolder();
    so::RealtekState none;
    none.count = 0;
    none.opens.clear();
    return machine.empty() ? none : so::ReadRealtekState(machine);
}

// An index must be listed in opens and also fit the handle table, so 64 or a negative index never
// opens even if listed.
bool Opens(const so::RealtekState& s, int index) {
    return index >= 0 && index < kMaxDevices &&
           std::find(s.opens.begin(), s.opens.end(), index) != s.opens.end();
}

int IndexOf(void* device) {
    const char* p = static_cast<const char*>(device);
    return (p >= g_devices && p < g_devices + kMaxDevices) ? static_cast<int>(p - g_devices) : -1;
}

// Journals when the library is mapped and when it is really gone again.
struct LoadMarker {
    LoadMarker() { Journal({"(load)"}); }
    ~LoadMarker() { Journal({"(unload)"}); }
} g_loadMarker;

// A pointer not from the table, null aside, journals as "device-1".
std::string Ptr(void* p) {
    return p ? "device" + std::to_string(IndexOf(p)) : "null";
}

}  // namespace

#ifndef RVC_OMIT_RvcLib_Initialize
RVC_EXPORT int RvcLib_Initialize(int a, int b) {
    Journal({"RvcLib_Initialize", std::to_string(a), std::to_string(b)});
    return 0;
}
// Each export is checked against the function-pointer type its caller uses, so a signature change
// on either side stops the build.
static_assert(std::is_same_v<decltype(&RvcLib_Initialize), rvc::InitializeFn>);
#endif

#ifndef RVC_OMIT_RvcLib_UnInitialize
RVC_EXPORT int RvcLib_UnInitialize(int a) {
    Journal({"RvcLib_UnInitialize", std::to_string(a)});
    return 0;
}
static_assert(std::is_same_v<decltype(&RvcLib_UnInitialize), rvc::UnInitializeFn>);
#endif

#ifndef RVC_OMIT_UVC_Open
RVC_EXPORT void* UVC_Open(int index) {
    Journal({"UVC_Open", std::to_string(index)});
    return Opens(State(), index) ? &g_devices[index] : nullptr;
}
static_assert(std::is_same_v<decltype(&UVC_Open), rvc::OpenFn>);
#endif

#ifndef RVC_OMIT_UVC_Close
RVC_EXPORT int UVC_Close(void* device) {
    Journal({"UVC_Close", Ptr(device)});
    // The state is not consulted here: any handle from the table closes with 0, whether or not its
    // index opens now.
    return IndexOf(device) >= 0 ? 0 : -1;
}
static_assert(std::is_same_v<decltype(&UVC_Close), rvc::CloseFn>);
#endif

#ifndef RVC_OMIT_UVC_GetCount
RVC_EXPORT int UVC_GetCount() {
    Journal({"UVC_GetCount"});
    return State().count;
}
static_assert(std::is_same_v<decltype(&UVC_GetCount), rvc::GetCountFn>);
#endif

#ifndef RVC_OMIT_UVC_GetFWVersionFromDevice
// A version of 128 characters or more fills the buffer with no zero byte after it.
RVC_EXPORT int UVC_GetFWVersionFromDevice(void* device, char* text) {
    Journal({"UVC_GetFWVersionFromDevice", Ptr(device)});
    // Checked against the state read now, so a handle opened earlier fails once its index leaves
    // opens.
    const auto state = State();
    if (!text || !Opens(state, IndexOf(device))) {
        return -1;
    }
    const std::size_t n = std::min(state.version.size(), rvc::kVersionTextSize);
    std::memcpy(text, state.version.data(), n);
    if (n < rvc::kVersionTextSize) {
        text[n] = '\0';
    }
    return 0;
}
static_assert(std::is_same_v<decltype(&UVC_GetFWVersionFromDevice), rvc::GetFWVersionFromDeviceFn>);
#endif

#ifndef RVC_OMIT_UVC_GetFWVersionFromBinary
RVC_EXPORT int UVC_GetFWVersionFromBinary(const unsigned char* image, unsigned int length,
                                          char* text) {
    Journal({"UVC_GetFWVersionFromBinary", std::to_string(length)});
    const auto version = so::RealtekImageVersion(image, length);
    if (!version || !text) {
        return -1;
    }
    // snprintf cuts a longer version to one less than the buffer size and always ends it with a
    // zero byte.
    std::snprintf(text, rvc::kVersionTextSize, "%s", version->c_str());
    return 0;
}
static_assert(std::is_same_v<decltype(&UVC_GetFWVersionFromBinary), rvc::GetFWVersionFromBinaryFn>);
#endif

#ifndef RVC_OMIT_EEPROMWrite2
RVC_EXPORT int EEPROMWrite2(int mode, int index, unsigned int length, const unsigned char* image,
                            rvc::ProgressCallback progress, void* context) {
    Journal({"EEPROMWrite2", std::to_string(mode), std::to_string(index), std::to_string(length)});
    const auto machine = so::MachineFolder();
    auto state = State();
    // The call is already journalled, so refused writes still show; only mode 2 with exactly
    // kEepromSize bytes to an index that opens gets past here.
    if (machine.empty() || mode != 2 || length != rvc::kEepromSize || !image ||
        !Opens(state, index)) {
        return -1;
    }
    // A configured failure returns before any callback or file write, so the stored image and
    // version stay as they were.
    if (state.writeResult != 0) {
        return state.writeResult;
    }
    // Progress climbs to 100 in equal steps: 10 calls report 10, 20, ... 100; 3 calls report 33,
    // 66, 100. A count of 0 or less makes no calls and no division.
    for (int k = 1; k <= state.progressCalls; ++k) {
        if (progress) {
            progress(k * 100 / state.progressCalls, context);
        }
    }
    // The stored image is replaced whatever it holds; dock/realtek.txt changes only when a version
    // can be read from it.
    std::ofstream(so::RealtekEepromFile(machine), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image), length);
    if (const auto version = so::RealtekImageVersion(image, length)) {
        state.version = *version;
        so::WriteRealtekState(machine, state);
    }
    return 0;
}
static_assert(std::is_same_v<decltype(&EEPROMWrite2), rvc::EEPROMWrite2Fn>);
#endif

#ifndef RVC_OMIT_CheckDeviceRevName
RVC_EXPORT int CheckDeviceRevName(void* device, const char* name) {
    // A null name is journalled as an empty field; the check always passes.
    Journal({"CheckDeviceRevName", Ptr(device), name ? name : ""});
    return 0;
}
static_assert(std::is_same_v<decltype(&CheckDeviceRevName), rvc::CheckDeviceRevNameFn>);
#endif
