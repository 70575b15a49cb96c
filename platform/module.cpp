/*
 * Loads libraries either from a registry of in-process entry functions or with dlopen from a named
 * folder, checking the registry first by file name. A Module holds one of the two: a non-null
 * handle means lookups go to dlsym, and a null handle means the registered function answers them.
 * Every Module made goes through Counted and every freed one decrements the same counter, so
 * LoadedModuleCount tracks unreleased loads. Registered entries are copied into the Module, so a
 * later UnregisterModule leaves modules already loaded working.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace platform {

struct Module {
    void* handle;           // a loaded file, or
    ModuleEntries entries;  // a library registered in this process
};

namespace {

std::atomic<int> g_loaded{0};

struct Registry {
    std::mutex mutex;
    std::map<std::wstring, ModuleEntries> modules;
};

Registry& Registered() {
    static Registry registry;
    return registry;
}

Module* Counted(Module* module) {
    g_loaded.fetch_add(1);
    return module;
}

Module* LoadRegistered(const std::wstring& fileName) {
    Registry& r = Registered();
    std::lock_guard lock(r.mutex);
    const auto it = r.modules.find(fileName);
    // Matched by exact, case-sensitive file name, under the registry lock.
    return it == r.modules.end() ? nullptr : Counted(new Module{nullptr, it->second});
}

}  // namespace

Module* LoadModule(const std::wstring& folder, const std::wstring& fileName) {
    if (!IsPlainFileName(fileName)) {
        return nullptr;
    }
    if (Module* registered = LoadRegistered(fileName)) {
        return registered;
    }
    std::string dir = NativePath(folder.empty() ? L"." : folder);
    if (dir.empty()) {
        // An empty native folder falls back to the current folder.
        dir = ".";
    }
    // A path with a '/' in it is opened as it stands; dlopen searches only bare names.
    const std::string path = dir + "/" + NativePath(fileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return nullptr;
    }
    return Counted(new Module{handle, {}});
}

void* ModuleEntry(Module* module, const char* name) {
    if (!module || !name) {
        return nullptr;
    }
    if (module->handle) {
        return dlsym(module->handle, name);
    }
    // A registered module with an empty entry function finds nothing.
    return module->entries ? module->entries(name) : nullptr;
}

void FreeModule(Module* module) {
    if (!module) {
        return;
    }
    if (module->handle) {
        dlclose(module->handle);
    }
    delete module;
    g_loaded.fetch_sub(1);
}

std::wstring FileNameHolding(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return L"";
    }
    const std::string path = info.dli_fname;
    // Keeps what follows the last '/'. A path with no '/' is kept whole, since npos + 1 is 0.
    return SystemPath(path.substr(path.rfind('/') + 1));
}

int LoadedModuleCount() {
    return g_loaded.load();
}

void RegisterModule(const std::wstring& fileName, ModuleEntries entries) {
    Registry& r = Registered();
    std::lock_guard lock(r.mutex);
    r.modules[fileName] = std::move(entries);
}

void UnregisterModule(const std::wstring& fileName) {
    Registry& r = Registered();
    std::lock_guard lock(r.mutex);
    r.modules.erase(fileName);
}

Module* LoadDriverModule(const std::wstring& fileName) {
    if (!IsPlainFileName(fileName)) {
        return nullptr;
    }
    if (Module* registered = LoadRegistered(fileName)) {
        return registered;
    }
    const std::wstring folder = DriverFolder();
    Module* module = folder.empty() ? nullptr : LoadModule(folder, fileName);
    // A null module gives a null entry, so nothing is called. Registered modules are asked for
    // this entry as well.
    if (const auto useClock = ModuleEntryAs<void (*)(ClockSource)>(module, kModuleUseClockEntry)) {
        useClock(&CurrentClock);
    }
    return module;
}

}  // namespace platform
