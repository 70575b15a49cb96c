// The AMD display library as the AMD back end uses it: the file names it is bound under, the entry
// points the back end looks up with their prototypes, the records they exchange (read and written
// by byte offset, little-endian 32-bit integers) and the display handle the back end keeps. The
// library itself is a driver module of the machine (platform::LoadDriverModule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace platform::adl {

// Tried in this order.
inline constexpr const wchar_t* kLibraryNames[] = {L"atiadlxx.dll", L"atiadlxy.dll"};

// Memory the library hands back (the display records) comes from the caller through this.
using MallocCallback = void* (*)(int size);

// All return 0 on success.
using MainControlCreateFn = int (*)(MallocCallback callback, int connectedOnly);
using MainControlDestroyFn = int (*)();
using NumberOfAdaptersGetFn = int (*)(int* count);
using AdapterInfoGetFn = int (*)(uint8_t* records, int size);
// *records: count display records, allocated through the callback; the caller frees them.
using DisplayInfoGetFn = int (*)(int adapter, int* count, uint8_t** records, int forceDetect);
using AdapterActiveGetFn = int (*)(int adapter, int* active);
using NativeAuxChannelAccessFn = int (*)(int adapter, int display, uint8_t* request);
using DdcBlockAccessGetFn = int (*)(int adapter, int display, int option, int commandIndex,
                                    int sendSize, uint8_t* send, int* receiveSize,
                                    uint8_t* receive);

// The export names, in the order the back end binds them.
inline constexpr const char* kMainControlCreate = "ADL_Main_Control_Create";
inline constexpr const char* kMainControlDestroy = "ADL_Main_Control_Destroy";
inline constexpr const char* kNumberOfAdaptersGet = "ADL_Adapter_NumberOfAdapters_Get";
inline constexpr const char* kAdapterInfoGet = "ADL_Adapter_AdapterInfo_Get";
inline constexpr const char* kDisplayInfoGet = "ADL_Display_DisplayInfo_Get";
inline constexpr const char* kAdapterActiveGet = "ADL_Adapter_Active_Get";
inline constexpr const char* kNativeAuxChannelAccess = "ADL_Display_NativeAUXChannel_Access";
inline constexpr const char* kDdcBlockAccessGet = "ADL_Display_DDCBlockAccess_Get";
inline constexpr const char* kEntryNames[] = {
    kMainControlCreate, kMainControlDestroy, kNumberOfAdaptersGet,    kAdapterInfoGet,
    kDisplayInfoGet,    kAdapterActiveGet,   kNativeAuxChannelAccess, kDdcBlockAccessGet,
};

// A library's side: the function it exports under each name (null: not exported).
struct LibraryEntries {
    MainControlCreateFn create;
    MainControlDestroyFn destroy;
    NumberOfAdaptersGetFn numberOfAdapters;
    AdapterInfoGetFn adapterInfo;
    DisplayInfoGetFn displayInfo;
    AdapterActiveGetFn adapterActive;
    NativeAuxChannelAccessFn nativeAux;
    DdcBlockAccessGetFn ddcBlockAccess;
};
// The library's export of that name; null for a name it does not know.
inline void* EntryOf(const LibraryEntries& library, const char* name) {
    void* const entries[] = {
        reinterpret_cast<void*>(library.create),
        reinterpret_cast<void*>(library.destroy),
        reinterpret_cast<void*>(library.numberOfAdapters),
        reinterpret_cast<void*>(library.adapterInfo),
        reinterpret_cast<void*>(library.displayInfo),
        reinterpret_cast<void*>(library.adapterActive),
        reinterpret_cast<void*>(library.nativeAux),
        reinterpret_cast<void*>(library.ddcBlockAccess),
    };
    static_assert(std::size(entries) == std::size(kEntryNames));
    for (size_t i = 0; i < std::size(kEntryNames); ++i) {
        if (std::strcmp(kEntryNames[i], name) == 0) {
            return entries[i];
        }
    }
    return nullptr;
}

// Adapter information record.
inline constexpr size_t kAdapterInfoSize = 1572;
inline constexpr size_t kAdapterSizeAt = 0;
inline constexpr size_t kAdapterIndexAt = 4;
inline constexpr size_t kAdapterNameAt = 280;
inline constexpr size_t kAdapterNameSize = 256;

// Display information record.
inline constexpr size_t kDisplayInfoSize = 552;
inline constexpr size_t kDisplayLogicalIndexAt = 0;
inline constexpr size_t kDisplayConnectorAt = 540;
inline constexpr size_t kDisplayInfoValueAt = 548;
inline constexpr int32_t kDisplayConnected = 1;  // bits of the information value
inline constexpr int32_t kDisplayMapped = 2;
inline constexpr int32_t kNoLogicalIndex = -1;
inline constexpr int32_t kConnectorDp = 15;
inline constexpr int32_t kConnectorEdp = 16;

// Native AUX request: one transaction of at most 16 data bytes.
inline constexpr size_t kAuxRequestSize = 36;
inline constexpr size_t kAuxSizeAt = 0;
inline constexpr size_t kAuxStatusAt = 4;  // written by the library
inline constexpr size_t kAuxCommandAt = 8;
inline constexpr size_t kAuxAddressAt = 12;
inline constexpr size_t kAuxLengthAt = 16;
inline constexpr size_t kAuxDataAt = 20;
inline constexpr size_t kAuxDataSize = 16;
inline constexpr int32_t kAuxRead = 2;
inline constexpr int32_t kAuxWrite = 3;
inline constexpr int32_t kAuxDone = 1;
inline constexpr int32_t kAuxDefer = 9;  // the same request is to be sent again

// DDC block access: the option and command index of every call.
inline constexpr int kDdcOption = 0x20;
inline constexpr int kDdcCommandIndex = 0;

inline int32_t GetInt(const uint8_t* record, size_t at) {
    return static_cast<int32_t>(uint32_t{record[at]} | (uint32_t{record[at + 1]} << 8) |
                                (uint32_t{record[at + 2]} << 16) |
                                (uint32_t{record[at + 3]} << 24));
}

inline void PutInt(uint8_t* record, size_t at, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) {
        record[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A display: the adapter index in bits 31..16, the logical display index in bits 15..0.
inline uint32_t DisplayHandle(int32_t adapter, int32_t logicalIndex) {
    return (static_cast<uint32_t>(adapter) << 16) | (static_cast<uint32_t>(logicalIndex) & 0xFFFF);
}
// Whether a display's indexes fit a handle (an index outside 0 to 0xFFFF would name another).
inline bool FitsDisplayHandle(int32_t adapter, int32_t logicalIndex) {
    return adapter >= 0 && adapter <= 0xFFFF && logicalIndex >= 0 && logicalIndex <= 0xFFFF;
}
inline int HandleAdapter(uint32_t handle) {
    return static_cast<int>(handle >> 16);
}
inline int HandleDisplay(uint32_t handle) {
    return static_cast<int>(handle & 0xFFFF);
}

}  // namespace platform::adl
