// The AMD back end over a display library whose answers the fuzzer chooses: registered in this
// process under one of its two file names, its entry points (possibly one left out) answer from
// the input: results, counts, the adapter and display records within their sizes (the display
// records allocated through the back end's callback), AUX statuses and the bytes a read brings.
// Every transfer must address a DisplayPort display the library reported, and each Init's
// context be destroyed and the library released by the back end's reset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "fuzz/support/back_end.h"
#include "fuzz/support/check.h"
#include "fuzz/support/engine_run.h"
#include "fuzz/support/input.h"
#include "gfx/gfx_lib_amd.h"
#include "platform/adl.h"
#include "platform/module.h"

namespace {

namespace adl = platform::adl;

constexpr int kResults[] = {0, 0, 0, 0, 0, -1, -3, -5, 1, 0x7FFFFFFF};
constexpr int32_t kAuxStatuses[] = {adl::kAuxDone, adl::kAuxDefer, 0, 2, -1};

fuzz::Input* g_in = nullptr;
std::string g_missing;                     // an entry point the library does not export
adl::MallocCallback g_alloc = nullptr;     // from the live context
int g_contexts = 0;                        // created and not yet destroyed
std::set<std::pair<int, int>> g_reported;  // (adapter, display) of the DP displays listed

int Result() {
    const uint8_t choice = g_in->Byte();
    return choice < 0xE0 ? 0 : kResults[choice % std::size(kResults)];
}

// Mostly a few; now and then any value a library could report.
int Count(int few) {
    const uint8_t choice = g_in->Byte();
    return choice < 0xF0 ? choice % (few + 1) : static_cast<int>(g_in->U32());
}

// Mostly the given index; now and then any value.
int32_t Index(int32_t usual) {
    const uint8_t choice = g_in->Byte();
    return choice < 0xE0 ? usual : choice < 0xF0 ? -1 : static_cast<int32_t>(g_in->U32());
}

int Create(adl::MallocCallback callback, int connectedOnly) {
    FUZZ_CHECK(callback != nullptr && connectedOnly == 1);
    const int r = Result();
    if (r == 0) {
        g_alloc = callback;
        ++g_contexts;
    }
    return r;
}

int Destroy() {
    FUZZ_CHECK(g_contexts > 0);
    --g_contexts;
    return Result();
}

int NumberOfAdapters(int* count) {
    const int r = Result();
    *count = Count(2);
    return r;
}

int AdapterInfo(uint8_t* records, int size) {
    FUZZ_CHECK(size > 0 && size % static_cast<int>(adl::kAdapterInfoSize) == 0);
    const int r = Result();
    for (int i = 0; i < size / static_cast<int>(adl::kAdapterInfoSize); ++i) {
        uint8_t* record = records + static_cast<size_t>(i) * adl::kAdapterInfoSize;
        adl::PutInt(record, adl::kAdapterSizeAt, static_cast<int32_t>(adl::kAdapterInfoSize));
        adl::PutInt(record, adl::kAdapterIndexAt, Index(i));
        const auto name = g_in->Take(g_in->Upto(adl::kAdapterNameSize));
        std::copy(name.begin(), name.end(), record + adl::kAdapterNameAt);
    }
    return r;
}

int AdapterActive(int, int* active) {
    const int r = Result();
    *active = g_in->Byte() < 0xE0;
    return r;
}

int DisplayInfo(int adapter, int* count, uint8_t** records, int forceDetect) {
    FUZZ_CHECK(forceDetect == 0 && g_alloc != nullptr);
    const int r = Result();
    // Records also come with a failure now and then; the caller frees them all the same.
    if (r != 0 && g_in->Bit()) {
        return r;
    }
    const int n = static_cast<int>(g_in->Upto(3));
    uint8_t* d = static_cast<uint8_t*>(g_alloc(n * static_cast<int>(adl::kDisplayInfoSize)));
    FUZZ_CHECK(d != nullptr || n == 0);
    for (int j = 0; j < n; ++j) {
        uint8_t* record = d + static_cast<size_t>(j) * adl::kDisplayInfoSize;
        std::memset(record, 0, adl::kDisplayInfoSize);
        const int32_t logical = Index(j);
        const uint8_t kind = g_in->Byte();
        // Zero: a connected and mapped DisplayPort display.
        const int32_t connector = kind < 0xC0   ? adl::kConnectorDp
                                  : kind < 0xD0 ? adl::kConnectorEdp
                                                : static_cast<int32_t>(g_in->Byte()) - 8;
        const int32_t value = (adl::kDisplayConnected | adl::kDisplayMapped) ^ (g_in->Byte() & 3);
        adl::PutInt(record, adl::kDisplayLogicalIndexAt, logical);
        adl::PutInt(record, adl::kDisplayConnectorAt, connector);
        adl::PutInt(record, adl::kDisplayInfoValueAt, value);
        if (connector == adl::kConnectorDp || connector == adl::kConnectorEdp) {
            g_reported.insert({adapter, logical});
        }
    }
    *count = n;
    *records = d;
    return r;
}

void CheckAddressed(int adapter, int display) {
    FUZZ_CHECK(g_contexts > 0);
    FUZZ_CHECK(g_reported.count({adapter, display}) != 0);
}

int NativeAux(int adapter, int display, uint8_t* request) {
    CheckAddressed(adapter, display);
    const int32_t command = adl::GetInt(request, adl::kAuxCommandAt);
    const int32_t length = adl::GetInt(request, adl::kAuxLengthAt);
    FUZZ_CHECK(adl::GetInt(request, adl::kAuxSizeAt) == static_cast<int32_t>(adl::kAuxRequestSize));
    FUZZ_CHECK(command == adl::kAuxRead || command == adl::kAuxWrite);
    FUZZ_CHECK(length >= 1 && length <= static_cast<int32_t>(adl::kAuxDataSize));
    const int r = Result();
    const uint8_t status = g_in->Byte();
    adl::PutInt(request, adl::kAuxStatusAt,
                status < 0xD0 ? adl::kAuxDone : kAuxStatuses[status % std::size(kAuxStatuses)]);
    if (command == adl::kAuxRead) {
        const auto bytes = g_in->Take(static_cast<size_t>(length));
        std::copy(bytes.begin(), bytes.end(), request + adl::kAuxDataAt);
    }
    return r;
}

int DdcBlockAccess(int adapter, int display, int option, int commandIndex, int sendSize,
                   uint8_t* send, int* receiveSize, uint8_t* receive) {
    CheckAddressed(adapter, display);
    FUZZ_CHECK(option == adl::kDdcOption && commandIndex == adl::kDdcCommandIndex);
    FUZZ_CHECK(send != nullptr && receiveSize != nullptr);
    const int r = Result();
    if (receive == nullptr) {
        FUZZ_CHECK(sendSize >= 1 && sendSize <= 132 && *receiveSize == 0);
        return r;
    }
    FUZZ_CHECK(sendSize == 1 && (send[0] & 1) && *receiveSize >= 1 && *receiveSize <= 131);
    const auto bytes = g_in->Take(static_cast<size_t>(*receiveSize));
    std::copy(bytes.begin(), bytes.end(), receive);
    // A helpful library echoes the DDC address first.
    if (!bytes.empty() && (bytes[0] & 1)) {
        receive[0] = static_cast<uint8_t>(send[0] & 0xFE);
    }
    *receiveSize = static_cast<int>(g_in->Upto(131));  // not to be relied on
    return r;
}

void* ByName(const char* name) {
    static constexpr adl::LibraryEntries kEntries{
        &Create,      &Destroy,       &NumberOfAdapters, &AdapterInfo,
        &DisplayInfo, &AdapterActive, &NativeAux,        &DdcBlockAccess,
    };
    return g_missing == name ? nullptr : adl::EntryOf(kEntries, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    g_in = &in;
    // Mostly the first file name with every entry point; now and then the second name, one
    // entry point left out, or no library at all.
    const uint8_t shape = in.Byte();
    g_missing = shape < 0xE0 || shape >= 0xE8 ? "" : adl::kEntryNames[shape & 7];
    const wchar_t* fileName = adl::kLibraryNames[shape >= 0xF0 ? 1 : 0];
    const bool present = shape != 0xFF;
    g_reported.clear();
    g_alloc = nullptr;
    g_contexts = 0;
    if (present) {
        platform::RegisterModule(fileName, ByName);
    }
    const int loaded = platform::LoadedModuleCount();
    const fuzz::EngineScope scope;
    gfx::amd::ResetAmdBackEnd();

    fuzz::ExerciseBackEnd(g_GfxLibAmd, in);

    gfx::amd::ResetAmdBackEnd();
    FUZZ_CHECK(g_contexts == 0 && platform::LoadedModuleCount() == loaded);
    if (present) {
        platform::UnregisterModule(fileName);
    }
    g_in = nullptr;
    return 0;
}
