// The audio part, read and written through the vendor library RvcLib.dll that staging put into
// the current folder. Each read or write loads the library, uses it and releases it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/module.h"
#include "platform/rvclib.h"
#include "update/progress.h"

namespace update {

// The loaded library and its entry points; a missing entry point is null. Owned by one read or
// write; released on destruction.
struct RvcLibModule {
    platform::Module* module = nullptr;
    platform::rvclib::InitializeFn RvcLib_Initialize = nullptr;
    platform::rvclib::UnInitializeFn RvcLib_UnInitialize = nullptr;
    platform::rvclib::OpenFn UVC_Open = nullptr;
    platform::rvclib::CloseFn UVC_Close = nullptr;
    platform::rvclib::GetCountFn UVC_GetCount = nullptr;
    platform::rvclib::GetFWVersionFromDeviceFn UVC_GetFWVersionFromDevice = nullptr;
    platform::rvclib::GetFWVersionFromBinaryFn UVC_GetFWVersionFromBinary = nullptr;
    platform::rvclib::EEPROMWrite2Fn EEPROMWrite2 = nullptr;
    platform::rvclib::CheckDeviceRevNameFn CheckDeviceRevName = nullptr;

    RvcLibModule() = default;
    ~RvcLibModule();
    RvcLibModule(const RvcLibModule&) = delete;
    RvcLibModule& operator=(const RvcLibModule&) = delete;

    // Releases what is loaded, then loads RvcLib.dll from the current folder only.
    bool LoadRvcLib();
    // Looks up the nine entry points by name; always true.
    bool ResolveRvcLibExports();
    // Releases the library and clears every entry point with it.
    void UnloadRvcLib();
};

// Progress callbacks of the current update run; the library may call from its own thread.
extern std::atomic<uint32_t> m_nEepromProgressCount;

// Sets Audio of g_currentVersions when a device answers; otherwise leaves it as it was.
void ReadRealtekVersion();

// What an EEPROM write came to.
enum class EepromWrite {
    NoLibrary,  // RvcLib.dll did not load: nothing was tried
    Failed,     // the library loaded, but the write was not made or did not succeed
    Written,
};

// Writes the 64 KiB image (the Realtek_File's bytes, then 0xFF) to the chosen device, reporting
// position 1 of 100 just before the write. Once the library loaded, the image is taken before
// any call of it: Failed, with a run-log line naming the file, when staging refuses the name or
// the file cannot be read, is empty (that would erase the part) or is larger than 64 KiB. Failed
// too when the library lacks an entry point the write calls or EEPROMWrite2 fails.
EepromWrite WriteRealtekEeprom(const ProgressFn& progress = {});

// The callback handed to EEPROMWrite2: a carriage return on the console, one more count.
int OnEepromWriteProgress(int percent, void* context);

}  // namespace update
