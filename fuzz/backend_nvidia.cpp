// The NVIDIA back end over a driver whose answers the fuzzer chooses: an "nvapi64.dll" registered
// in this process whose interfaces (possibly one left out) answer from the input: statuses,
// counts, the records they fill within their sizes, AUX replies and the bytes a read brings.
// A display's handle follows from its ID, so every AUX request must name the display its handle
// belongs to, and one the driver reported.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>

#include "fuzz/support/back_end.h"
#include "fuzz/support/check.h"
#include "fuzz/support/engine_run.h"
#include "fuzz/support/input.h"
#include "gfx/gfx_lib_nvidia.h"
#include "platform/module.h"
#include "platform/nvapi.h"

namespace {

using platform::NvStatus;

// Status picks from this table only for bytes 0xE0 and above, so most calls succeed, and the
// table's zeros add further successes.
constexpr NvStatus kStatuses[] = {0, 0, 0, 0, 0, 0, -1, -3, -5, -6, -7, -8, -9, 0x7FFFFFFF};
constexpr uint32_t kHandleOf = 0x5A000000;  // a display's handle: its ID with these bits flipped

fuzz::Input* g_in = nullptr;
uint32_t g_missing = 0;         // an interface the driver does not have (0: none)
// Cleared for each input; AuxTransaction rejects any display ID not added here.
std::set<uint32_t> g_reported;  // display IDs the driver listed this run

// Bytes below 0xE0 give kNvOk; e.g. 0xE6 is 230, 230 % 14 = 6, which picks -1.
NvStatus Status() {
    const uint8_t choice = g_in->Byte();
    return choice < 0xE0 ? platform::kNvOk : kStatuses[choice % std::size(kStatuses)];
}

// Mostly a few; now and then any value a driver could report.
uint32_t Count(uint32_t few) {
    // Below 0xF0 the count is choice % (few + 1), so 0 to few; e.g. few 2 and byte 7 give 1.
    // Otherwise a raw U32, possibly far beyond any array.
    const uint8_t choice = g_in->Byte();
    return choice < 0xF0 ? choice % (few + 1) : g_in->U32();
}

// Copies the bytes Take hands back into the field; each caller bounds size by that field's size.
void Fill(uint8_t* field, size_t size) {
    const auto bytes = g_in->Take(size);
    std::copy(bytes.begin(), bytes.end(), field);
}

NvStatus Initialize() {
    return Status();
}

// The reported count may exceed kNvMaxPhysicalGpus; only that many handles (0x100 + index) are
// written, so the back end must clip the count itself.
NvStatus EnumGpus(platform::NvPhysicalGpuHandle* gpus, uint32_t* count) {
    const NvStatus s = Status();
    *count = Count(2);
    for (uint32_t i = 0; i < std::min(*count, platform::kNvMaxPhysicalGpus); ++i) {
        gpus[i] = 0x100 + i;
    }
    return s;
}

// With null ids only a count is reported. With an array, *count on entry is its room and only
// min(room, new count) records are filled, while the count reported back may exceed the room.
NvStatus DisplayIds(platform::NvPhysicalGpuHandle, platform::NvDisplayIdRecord* ids,
                    uint32_t* count, uint32_t) {
    if (ids == nullptr) {
        const NvStatus s = Status();
        *count = Count(3);
        return s;
    }
    // The caller must set the version on the first record before the filling call.
    FUZZ_CHECK(ids[0].version == platform::kNvDisplayIdVersion);
    const uint32_t room = *count;
    const NvStatus s = Status();
    *count = Count(3);
    for (uint32_t i = 0; i < std::min(room, *count); ++i) {
        const uint8_t choice = g_in->Byte();
        // Most IDs fall in 0x1000 to 0x1007, so repeats across GPUs are common; otherwise any U32.
        ids[i].displayId = choice < 0xC0 ? 0x1000 + (choice & 7) : g_in->U32();
        const uint8_t flags = g_in->Byte();
        // Zero: a connected display that is no MST root.
        ids[i].flags = ((flags & 1) ? 0 : platform::kNvDisplayConnected) |
                       ((flags & 2) ? platform::kNvDisplayMstRoot : 0) |
                       (flags & 0x80u ? 0xF00u : 0);
        // Every written ID is recorded whatever its flags, so AUX to a disconnected or MST root
        // display still passes the check.
        g_reported.insert(ids[i].displayId);
    }
    return s;
}

NvStatus FullName(platform::NvPhysicalGpuHandle, char* name) {
    const NvStatus s = Status();
    Fill(reinterpret_cast<uint8_t*>(name), g_in->Upto(platform::kNvShortString));
    return s;
}

NvStatus DriverVersion(uint32_t* version, char* branch) {
    const NvStatus s = Status();
    *version = g_in->U32();
    Fill(reinterpret_cast<uint8_t*>(branch), g_in->Upto(platform::kNvShortString));
    return s;
}

// The handle is the ID XOR kHandleOf, so AuxTransaction can recover the ID; it is written even
// when the status fails.
NvStatus DisplayHandle(uint32_t displayId, platform::NvDisplayHandle* display) {
    const NvStatus s = Status();
    *display = displayId ^ kHandleOf;
    return s;
}

NvStatus OutputId(platform::NvDisplayHandle, uint32_t* outputId) {
    const NvStatus s = Status();
    *outputId = 1u << (g_in->Byte() & 31);
    return s;
}

NvStatus ConnectorInfo(platform::NvPhysicalGpuHandle, uint32_t, platform::NvConnectorInfo* info) {
    FUZZ_CHECK(info->version == platform::kNvConnectorInfoVersion);
    const NvStatus s = Status();
    const uint8_t choice = g_in->Byte();
    // Counts 1 to 4 mostly, 0 for byte 0xF0, any U32 above; every entry's type is filled
    // regardless of the count.
    info->count = choice < 0xF0 ? 1 + choice % 4 : (choice == 0xF0 ? 0 : g_in->U32());
    for (platform::NvConnectorEntry& entry : info->entries) {
        entry.type = g_in->Byte();
    }
    return s;
}

NvStatus DisplayPortInfo(platform::NvDisplayHandle, uint32_t, platform::NvDisplayPortInfo* info) {
    FUZZ_CHECK(info->version == platform::kNvDisplayPortInfoVersion);
    const NvStatus s = Status();
    info->flags = g_in->Byte() ^ platform::kNvIsDisplayPort;  // zero: DisplayPort
    return s;
}

// With null nodes the count is 1 + Count(2), usually 1 to 3 but possibly a wrapped U32. With
// nodes, at most room nodes are filled and *count is left as the caller set it.
NvStatus Topology(uint32_t, platform::NvTopologyNode* nodes, uint32_t* count) {
    if (nodes == nullptr) {
        const NvStatus s = Status();
        *count = 1 + Count(2);
        return s;
    }
    FUZZ_CHECK(nodes[0].version == platform::kNvTopologyNodeVersion);
    const uint32_t room = *count;
    const NvStatus s = Status();
    const uint32_t n = std::min<uint32_t>(room, 1 + g_in->Upto(2));
    for (uint32_t i = 0; i < n; ++i) {
        Fill(nodes[i].path, g_in->Upto(platform::kNvPathSize));
        nodes[i].connectionType = static_cast<int8_t>(g_in->Byte());
    }
    return s;
}

NvStatus AuxTransaction(platform::NvDisplayHandle display, platform::NvAuxRequest* request,
                        uint32_t size) {
    // The request must be full-size and versioned, its length must leave room for length + 1 data
    // bytes, and the handle must belong to the display ID it names.
    FUZZ_CHECK(size == sizeof *request && request->version == platform::kNvAuxRequestVersion);
    FUZZ_CHECK(request->length < sizeof request->data);
    FUZZ_CHECK((display ^ kHandleOf) == request->displayId);
    FUZZ_CHECK(g_reported.count(request->displayId) != 0);
    const NvStatus s = Status();
    const uint8_t reply = g_in->Byte();
    // Most replies ACK; 0xD0 to 0xDF NACK, 0xE0 to 0xEF DEFER, and above that any U32.
    request->reply = reply < 0xD0   ? platform::kNvAuxAck
                     : reply < 0xE0 ? platform::kNvAuxNack
                     : reply < 0xF0 ? platform::kNvAuxDefer
                                    : g_in->U32();
    const uint32_t command = request->command;
    if (command == platform::kNvAuxNativeRead || command == platform::kNvAuxI2cReadLast ||
        command == platform::kNvAuxI2cReadMore) {
        // Reads bring up to length + 1 bytes, which the length check above keeps inside data.
        const auto bytes = g_in->Take(request->length + 1);
        std::copy(bytes.begin(), bytes.end(), request->data);
        // A helpful driver echoes the DDC address first.
        if (command != platform::kNvAuxNativeRead && !bytes.empty() && (bytes[0] & 1)) {
            request->data[0] = static_cast<uint8_t>(request->address);
        }
    }
    return s;
}

void Unload() {}

constexpr platform::NvDriverInterfaces kInterfaces{
    &Initialize, &EnumGpus,        &DisplayIds,    &FullName, &DriverVersion,  &DisplayHandle,
    &OutputId,   &DisplayPortInfo, &ConnectorInfo, &Topology, &AuxTransaction, &Unload,
};
// Candidates for the left-out interface, picked by shape % 11, so Unload is never left out.
constexpr uint32_t kIds[] = {
    platform::kNvInitializeId,
    platform::kNvEnumPhysicalGpusId,
    platform::kNvGetConnectedDisplayIdsId,
    platform::kNvGetFullNameId,
    platform::kNvGetDriverAndBranchVersionId,
    platform::kNvGetDisplayHandleFromDisplayIdId,
    platform::kNvGetAssociatedDisplayOutputIdId,
    platform::kNvGetDisplayPortInfoId,
    platform::kNvConnectorInfoId,
    platform::kNvTopologyQueryId,
    platform::kNvAuxTransactionId,
};

void* QueryInterface(uint32_t id) {
    return id == g_missing ? nullptr : platform::NvInterfaceOf(kInterfaces, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    g_in = &in;
    // Mostly every interface; now and then one left out, or no entry point at all.
    const uint8_t shape = in.Byte();
    // Bytes below 0xE0 keep every interface; e.g. 0xE3 is 227, 227 % 11 = 7, which leaves out
    // kNvGetDisplayPortInfoId.
    g_missing = shape < 0xE0 ? 0 : kIds[shape % std::size(kIds)];
    // For 0xFF the module is still registered but exports no QueryInterface entry.
    const bool exported = shape != 0xFF;
    g_reported.clear();
    platform::RegisterModule(platform::kNvDriverFile, [exported](const char* name) -> void* {
        return exported && std::strcmp(name, platform::kNvQueryInterfaceEntry) == 0
                   ? reinterpret_cast<void*>(&QueryInterface)
                   : nullptr;
    });
    // Taken before the back end runs; after NvUnload the count must be back to this value, so any
    // module load left open fails the check.
    const int loaded = platform::LoadedModuleCount();
    const fuzz::EngineScope scope;
    // Reset before and after the run, so each input starts and ends with no back-end state from
    // another.
    gfx::nvidia::ResetNvidiaBackEnd();

    fuzz::ExerciseBackEnd(g_GfxLibNvidia, in);

    gfx::nvidia::ResetNvidiaBackEnd();
    platform::NvUnload();
    FUZZ_CHECK(platform::LoadedModuleCount() == loaded);
    platform::UnregisterModule(platform::kNvDriverFile);
    g_in = nullptr;
    return 0;
}
