// Run-time libraries: the stand-in for loading a library, looking up its entry points and
// releasing it. A library is loaded by its file name from a folder the caller names; there is no
// implicit search (not the current folder, not the loader's path), so a planted library elsewhere
// is never picked up.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct Module;

// Loads `fileName` from `folder` (system form; L"." is the current folder). Null when the name
// holds a path separator or a drive, the file is not there, or it does not load.
Module* LoadModule(const std::wstring& folder, const std::wstring& fileName);

// The entry point of that name, or null when the library does not export it.
void* ModuleEntry(Module* module, const char* name);

// The entry point as a function pointer of the caller's prototype.
template <class Fn>
Fn ModuleEntryAs(Module* module, const char* name) {
    return reinterpret_cast<Fn>(ModuleEntry(module, name));
}

// Releases a library; null is ignored.
void FreeModule(Module* module);

// The file name, without its folder, of the loaded library (or program) whose code holds the
// address: how a library names itself. Empty when the address is in none.
std::wstring FileNameHolding(const void* address);

// Libraries loaded and not yet released, process-wide (tests check the balance).
int LoadedModuleCount();

// A library that lives in this process (a test's simulated driver): its entry points by name.
using ModuleEntries = std::function<void*(const char* name)>;
// While registered, LoadModule of this file name binds it in place of a file, from any folder.
void RegisterModule(const std::wstring& fileName, ModuleEntries entries);
void UnregisterModule(const std::wstring& fileName);

// A graphics vendor's driver library, as the vendor stand-ins bind it: one registered in this
// process, else the file from the simulated machine's driver folder (DriverFolder()); null on a
// real machine, which has no such drivers, as on a PC without that adapter. A file that exports
// kModuleUseClockEntry (void(ClockSource), platform/clock.h) is handed this program's clock.
Module* LoadDriverModule(const std::wstring& fileName);
inline constexpr const char* kModuleUseClockEntry = "DockModuleUseClock";

}  // namespace platform
