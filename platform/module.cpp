#include "platform/module.h"

#include <dlfcn.h>

#include <atomic>

#include "platform/files.h"

namespace platform {

struct Module {
    void* handle;
};

namespace {
std::atomic<int> g_loaded{0};
}

Module* LoadModule(const std::wstring& folder, const std::wstring& fileName) {
    if (!IsPlainFileName(fileName)) {
        return nullptr;
    }
    std::string dir = NativePath(folder.empty() ? L"." : folder);
    if (dir.empty()) {
        dir = ".";
    }
    // A path with a '/' in it is opened as it stands; dlopen searches only bare names.
    const std::string path = dir + "/" + NativePath(fileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return nullptr;
    }
    g_loaded.fetch_add(1);
    return new Module{handle};
}

void* ModuleEntry(Module* module, const char* name) {
    if (!module || !name) {
        return nullptr;
    }
    return dlsym(module->handle, name);
}

void FreeModule(Module* module) {
    if (!module) {
        return;
    }
    dlclose(module->handle);
    delete module;
    g_loaded.fetch_sub(1);
}

int LoadedModuleCount() {
    return g_loaded.load();
}

}  // namespace platform
