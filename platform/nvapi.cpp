/*
 * Binds the driver library on the first NvAPI_Initialize and keeps the library, its query entry
 * point and whether the driver's initialize succeeded in one process-wide record guarded by a
 * mutex. Each NvAPI_ wrapper goes through NvCallInterface, which asks NvResolve for the function
 * of an interface ID. The function is called only after the last initialize succeeded. NvUnload
 * runs the driver's unload hook, frees the library and clears the record, so the next
 * NvAPI_Initialize binds it anew. NvInterfaceOf is the driver side, answering an ID from a table
 * of function pointers.
 */
#include "platform/nvapi.h"

#include <mutex>

#include "platform/module.h"

namespace platform {
namespace {

// Shared by all calls: module and query are set or null together, and initialized is true only
// while they are set.
struct Binding {
    std::mutex mutex;
    Module* module = nullptr;
    NvQueryInterfaceFn query = nullptr;
    bool initialized = false;
};

// A function-local static is built on first use, and C++ runs that construction once even with
// concurrent callers.
Binding& Bound() {
    static Binding binding;
    return binding;
}

}  // namespace

NvStatus NvAPI_Initialize() {
    Binding& b = Bound();
    std::lock_guard lock(b.mutex);
    // A later call reuses the bound library and only calls the driver's initialize again.
    if (b.module == nullptr) {
        b.module = LoadDriverModule(kNvDriverFile);
        b.query = ModuleEntryAs<NvQueryInterfaceFn>(b.module, kNvQueryInterfaceEntry);
        // A library without the entry point is freed at once, leaving the record unbound so the
        // next call tries again.
        if (b.query == nullptr) {
            FreeModule(b.module);
            b.module = nullptr;
            return kNvLibraryNotFound;
        }
    }
    const auto initialize = reinterpret_cast<NvInitializeFn>(b.query(kNvInitializeId));
    const NvStatus s = initialize != nullptr ? initialize() : kNvNoImplementation;
    // Holds the result of the latest attempt, so a failing repeat call closes NVAPI for NvResolve
    // even though the library stays bound.
    b.initialized = s == kNvOk;
    return s;
}

// Copies the query pointer under the lock and calls it after the lock is released. *fn is written
// only when initialized, and a null answer becomes kNvNoImplementation.
NvStatus NvResolve(uint32_t id, void** fn) {
    NvQueryInterfaceFn query = nullptr;
    {
        Binding& b = Bound();
        std::lock_guard lock(b.mutex);
        if (!b.initialized) {
            return kNvNotInitialized;
        }
        query = b.query;
    }
    *fn = query(id);
    return *fn != nullptr ? kNvOk : kNvNoImplementation;
}

void NvUnload() {
    Binding& b = Bound();
    std::lock_guard lock(b.mutex);
    if (b.module == nullptr) {
        return;
    }
    // The unload hook is optional and runs while the library is still loaded, before FreeModule.
    if (const auto unload = reinterpret_cast<NvUnloadFn>(b.query(kNvUnloadId))) {
        unload();
    }
    FreeModule(b.module);
    b.module = nullptr;
    b.query = nullptr;
    b.initialized = false;
}

// Each wrapper returns NvResolve's status when the function cannot be had, else whatever the
// driver's function returns.
NvStatus NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus], uint32_t* count) {
    return NvCallInterface<NvEnumPhysicalGpusFn>(kNvEnumPhysicalGpusId, gpus, count);
}

NvStatus NvAPI_GPU_GetConnectedDisplayIds(NvPhysicalGpuHandle gpu, NvDisplayIdRecord* ids,
                                          uint32_t* count, uint32_t flags) {
    return NvCallInterface<NvGetConnectedDisplayIdsFn>(kNvGetConnectedDisplayIdsId, gpu, ids, count,
                                                       flags);
}

NvStatus NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, char name[kNvShortString]) {
    return NvCallInterface<NvGetFullNameFn>(kNvGetFullNameId, gpu, name);
}

NvStatus NvAPI_SYS_GetDriverAndBranchVersion(uint32_t* version, char branch[kNvShortString]) {
    return NvCallInterface<NvGetDriverAndBranchVersionFn>(kNvGetDriverAndBranchVersionId, version,
                                                          branch);
}

NvStatus NvAPI_DISP_GetDisplayHandleFromDisplayId(uint32_t displayId, NvDisplayHandle* display) {
    return NvCallInterface<NvGetDisplayHandleFromDisplayIdFn>(kNvGetDisplayHandleFromDisplayIdId,
                                                              displayId, display);
}

NvStatus NvAPI_GetAssociatedDisplayOutputId(NvDisplayHandle display, uint32_t* outputId) {
    return NvCallInterface<NvGetAssociatedDisplayOutputIdFn>(kNvGetAssociatedDisplayOutputIdId,
                                                             display, outputId);
}

NvStatus NvAPI_GetDisplayPortInfo(NvDisplayHandle display, uint32_t outputId,
                                  NvDisplayPortInfo* info) {
    return NvCallInterface<NvGetDisplayPortInfoFn>(kNvGetDisplayPortInfoId, display, outputId,
                                                   info);
}

// An unknown ID and a table entry left null both answer null, which NvResolve reports as
// kNvNoImplementation.
void* NvInterfaceOf(const NvDriverInterfaces& driver, uint32_t id) {
    const auto entry = [](auto fn) { return reinterpret_cast<void*>(fn); };
    switch (id) {
        case kNvInitializeId:
            return entry(driver.initialize);
        case kNvEnumPhysicalGpusId:
            return entry(driver.enumPhysicalGpus);
        case kNvGetConnectedDisplayIdsId:
            return entry(driver.getConnectedDisplayIds);
        case kNvGetFullNameId:
            return entry(driver.getFullName);
        case kNvGetDriverAndBranchVersionId:
            return entry(driver.getDriverAndBranchVersion);
        case kNvGetDisplayHandleFromDisplayIdId:
            return entry(driver.getDisplayHandleFromDisplayId);
        case kNvGetAssociatedDisplayOutputIdId:
            return entry(driver.getAssociatedDisplayOutputId);
        case kNvGetDisplayPortInfoId:
            return entry(driver.getDisplayPortInfo);
        case kNvConnectorInfoId:
            return entry(driver.connectorInfo);
        case kNvTopologyQueryId:
            return entry(driver.topologyQuery);
        case kNvAuxTransactionId:
            return entry(driver.auxTransaction);
        case kNvUnloadId:
            return entry(driver.unload);
        default:
            return nullptr;
    }
}

}  // namespace platform
