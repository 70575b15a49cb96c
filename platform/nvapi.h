// NVAPI as the NVIDIA back end uses it: the calls it names, the three driver interfaces it reaches
// by 32-bit interface ID, the records they fill and the statuses they return. The driver library
// ("nvapi64.dll") is bound at run time through LoadDriverModule and hands out each function by
// interface ID through its one entry point; a real machine has none, so NvAPI_Initialize fails
// with kNvLibraryNotFound as on a PC without an NVIDIA driver.
//
// Records are laid out as the driver reads them: 32-bit little-endian fields at fixed offsets,
// a version word first (record size in the low 16 bits, structure version in the high 16).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using NvStatus = int32_t;  // 0 success, negative failure

inline constexpr NvStatus kNvOk = 0;
inline constexpr NvStatus kNvError = -1;
inline constexpr NvStatus kNvLibraryNotFound = -2;
inline constexpr NvStatus kNvNoImplementation = -3;  // the interface is not in this driver
inline constexpr NvStatus kNvNotInitialized = -4;
inline constexpr NvStatus kNvInvalidArgument = -5;
inline constexpr NvStatus kNvDeviceNotFound = -6;  // no NVIDIA adapter
inline constexpr NvStatus kNvEndEnumeration = -7;
inline constexpr NvStatus kNvInvalidHandle = -8;
inline constexpr NvStatus kNvIncompatibleVersion = -9;  // a record's version word is wrong

// Handles are 32-bit values.
using NvPhysicalGpuHandle = uint32_t;
using NvDisplayHandle = uint32_t;

inline constexpr uint32_t kNvMaxPhysicalGpus = 64;
inline constexpr size_t kNvShortString = 64;  // narrow text buffers, with their terminating zero
inline constexpr size_t kNvPathSize = 64;

constexpr uint32_t NvVersion(size_t size, uint32_t structVersion) {
    return static_cast<uint32_t>(size) | (structVersion << 16);
}

// One display of a GPU.
struct NvDisplayIdRecord {
    uint32_t version;
    uint32_t connectorType;
    uint32_t displayId;
    uint32_t flags;
};
inline constexpr uint32_t kNvDisplayIdVersion = NvVersion(16, 1);
inline constexpr uint32_t kNvDisplayMstRoot = 1u << 1;
inline constexpr uint32_t kNvDisplayConnected = 1u << 17;

// The connectors of a display output.
struct NvConnectorEntry {
    uint32_t type;
    uint32_t reserved;
};
struct NvConnectorInfo {
    uint32_t version;
    uint32_t reserved;
    uint32_t count;
    NvConnectorEntry entries[4];
};
inline constexpr uint32_t kNvConnectorInfoVersion = NvVersion(44, 1);

struct NvDisplayPortInfo {
    uint32_t version;
    uint32_t reserved[9];
    uint32_t flags;
};
inline constexpr uint32_t kNvDisplayPortInfoVersion = NvVersion(44, 2);
inline constexpr uint32_t kNvIsDisplayPort = 1u << 0;

// One node of an MST root's topology.
struct NvTopologyNode {
    uint32_t version;
    uint32_t reserved1[3];
    uint8_t path[kNvPathSize];
    uint32_t reserved2[6];
    int32_t connectionType;
    uint32_t reserved3;
};
inline constexpr uint32_t kNvTopologyNodeVersion = NvVersion(112, 1);

// One AUX request of at most 16 data bytes.
struct NvAuxRequest {
    uint32_t version;
    uint32_t displayId;
    uint32_t command;
    uint32_t address;  // native: DPCD address; I2C: the 8-bit DDC address
    uint8_t data[16];
    uint32_t length;  // data bytes minus one
    uint32_t reply;   // written by the driver
    uint8_t path[kNvPathSize];
};
inline constexpr uint32_t kNvAuxRequestVersion = NvVersion(104, 2);

enum NvAuxCommand : uint32_t {
    kNvAuxNativeWrite = 0,
    kNvAuxNativeRead = 1,
    kNvAuxI2cWriteLast = 2,
    kNvAuxI2cReadLast = 3,
    kNvAuxI2cWriteMore = 5,
    kNvAuxI2cReadMore = 6,
};
enum NvAuxReply : uint32_t { kNvAuxAck = 0, kNvAuxNack = 1, kNvAuxDefer = 2 };

static_assert(sizeof(NvDisplayIdRecord) == 16 && offsetof(NvDisplayIdRecord, displayId) == 8 &&
              offsetof(NvDisplayIdRecord, flags) == 12);
static_assert(sizeof(NvConnectorInfo) == 44 && offsetof(NvConnectorInfo, count) == 8 &&
              offsetof(NvConnectorInfo, entries) == 12 && sizeof(NvConnectorEntry) == 8);
static_assert(sizeof(NvDisplayPortInfo) == 44 && offsetof(NvDisplayPortInfo, flags) == 40);
static_assert(sizeof(NvTopologyNode) == 112 && offsetof(NvTopologyNode, path) == 16 &&
              offsetof(NvTopologyNode, connectionType) == 104);
static_assert(sizeof(NvAuxRequest) == 104 && offsetof(NvAuxRequest, displayId) == 4 &&
              offsetof(NvAuxRequest, command) == 8 && offsetof(NvAuxRequest, address) == 12 &&
              offsetof(NvAuxRequest, data) == 16 && offsetof(NvAuxRequest, length) == 32 &&
              offsetof(NvAuxRequest, reply) == 36 && offsetof(NvAuxRequest, path) == 40);

// Binds the driver library and opens NVAPI; may be called again (each call opens it again).
NvStatus NvAPI_Initialize();
NvStatus NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle gpus[kNvMaxPhysicalGpus], uint32_t* count);
// ids null: *count receives the number of the GPU's display records; else the records are
// filled (the caller sets the first one's version) and *count updated.
NvStatus NvAPI_GPU_GetConnectedDisplayIds(NvPhysicalGpuHandle gpu, NvDisplayIdRecord* ids,
                                          uint32_t* count, uint32_t flags);
NvStatus NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, char name[kNvShortString]);
NvStatus NvAPI_SYS_GetDriverAndBranchVersion(uint32_t* version, char branch[kNvShortString]);
NvStatus NvAPI_DISP_GetDisplayHandleFromDisplayId(uint32_t displayId, NvDisplayHandle* display);
NvStatus NvAPI_GetAssociatedDisplayOutputId(NvDisplayHandle display, uint32_t* outputId);
NvStatus NvAPI_GetDisplayPortInfo(NvDisplayHandle display, uint32_t outputId,
                                  NvDisplayPortInfo* info);

// Unloads the driver library (the driver saves what it keeps) and leaves NVAPI closed. The
// system never calls it, NVAPI stays open until the program ends; tests use it to start fresh.
void NvUnload();

// The driver library's one entry point hands out every function by interface ID: the three
// interfaces without a published name keep NVIDIA's IDs, the named calls have this machine's.
inline constexpr const wchar_t* kNvDriverFile = L"nvapi64.dll";
inline constexpr const char* kNvQueryInterfaceEntry = "nvapi_QueryInterface";
using NvQueryInterfaceFn = void* (*)(uint32_t id);

inline constexpr uint32_t kNvConnectorInfoId = 0x4ECA2C10;
using NvConnectorInfoFn = NvStatus (*)(NvPhysicalGpuHandle gpu, uint32_t outputId,
                                       NvConnectorInfo* info);
// nodes null: *count receives the node count; else the nodes are filled (the caller sets the
// first one's version).
inline constexpr uint32_t kNvTopologyQueryId = 0x086418CD;
using NvTopologyQueryFn = NvStatus (*)(uint32_t displayId, NvTopologyNode* nodes, uint32_t* count);
// One request; size is the record's, 104.
inline constexpr uint32_t kNvAuxTransactionId = 0x8EB56969;
using NvAuxTransactionFn = NvStatus (*)(NvDisplayHandle display, NvAuxRequest* request,
                                        uint32_t size);

inline constexpr uint32_t kNvInitializeId = 0x4E560001;
using NvInitializeFn = NvStatus (*)();
inline constexpr uint32_t kNvEnumPhysicalGpusId = 0x4E560002;
using NvEnumPhysicalGpusFn = NvStatus (*)(NvPhysicalGpuHandle* gpus, uint32_t* count);
inline constexpr uint32_t kNvGetConnectedDisplayIdsId = 0x4E560003;
using NvGetConnectedDisplayIdsFn = NvStatus (*)(NvPhysicalGpuHandle gpu, NvDisplayIdRecord* ids,
                                                uint32_t* count, uint32_t flags);
inline constexpr uint32_t kNvGetFullNameId = 0x4E560004;
using NvGetFullNameFn = NvStatus (*)(NvPhysicalGpuHandle gpu, char* name);
inline constexpr uint32_t kNvGetDriverAndBranchVersionId = 0x4E560005;
using NvGetDriverAndBranchVersionFn = NvStatus (*)(uint32_t* version, char* branch);
inline constexpr uint32_t kNvGetDisplayHandleFromDisplayIdId = 0x4E560006;
using NvGetDisplayHandleFromDisplayIdFn = NvStatus (*)(uint32_t displayId,
                                                       NvDisplayHandle* display);
inline constexpr uint32_t kNvGetAssociatedDisplayOutputIdId = 0x4E560007;
using NvGetAssociatedDisplayOutputIdFn = NvStatus (*)(NvDisplayHandle display, uint32_t* outputId);
inline constexpr uint32_t kNvGetDisplayPortInfoId = 0x4E560008;
using NvGetDisplayPortInfoFn = NvStatus (*)(NvDisplayHandle display, uint32_t outputId,
                                            NvDisplayPortInfo* info);
inline constexpr uint32_t kNvUnloadId = 0x4E560009;
using NvUnloadFn = void (*)();

// A driver library's side: the function it hands out for each interface ID (null: none).
struct NvDriverInterfaces {
    NvInitializeFn initialize;
    NvEnumPhysicalGpusFn enumPhysicalGpus;
    NvGetConnectedDisplayIdsFn getConnectedDisplayIds;
    NvGetFullNameFn getFullName;
    NvGetDriverAndBranchVersionFn getDriverAndBranchVersion;
    NvGetDisplayHandleFromDisplayIdFn getDisplayHandleFromDisplayId;
    NvGetAssociatedDisplayOutputIdFn getAssociatedDisplayOutputId;
    NvGetDisplayPortInfoFn getDisplayPortInfo;
    NvConnectorInfoFn connectorInfo;
    NvTopologyQueryFn topologyQuery;
    NvAuxTransactionFn auxTransaction;
    NvUnloadFn unload;
};
// What a driver's query entry point answers for that ID; null for an ID it does not know.
void* NvInterfaceOf(const NvDriverInterfaces& driver, uint32_t id);

// The driver's function of that ID: kNvNotInitialized before NvAPI_Initialize succeeded,
// kNvNoImplementation when the driver has none.
NvStatus NvResolve(uint32_t id, void** fn);

// Calls the driver's function of that ID, or returns why it cannot.
template <class Fn, class... Args>
NvStatus NvCallInterface(uint32_t id, Args... args) {
    void* fn = nullptr;
    if (const NvStatus s = NvResolve(id, &fn); s != kNvOk) {
        return s;
    }
    return reinterpret_cast<Fn>(fn)(args...);
}

}  // namespace platform
