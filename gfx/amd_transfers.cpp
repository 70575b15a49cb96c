// The AMD back end's binding of the display library, its two transactions (DDC block access and
// native AUX) and its four transfers.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "gfx/amd_state.h"
#include "gfx/gfx_lib_amd.h"
#include "platform/text.h"

namespace gfx::amd {
namespace {

namespace adl = platform::adl;

// With kHeaderRetryUs after each failed try, the last one included, 31 failures spend about 31 x
// 20 ms, some 0.6 s, in pauses alone.
constexpr int kHeaderReads = 31;  // the first and 30 more
constexpr uint16_t kHeaderRetryUs = 20000;
// The pause follows every deferred reply, even the one after the last of kAuxCalls calls.
constexpr uint16_t kDeferUs = 5000;
// Each request gets one call, plus up to two more while the reply is deferred.
constexpr int kAuxCalls = 3;

// A binding step that failed: the first such failure is kept.
GfxResult BindFailed(const wchar_t* text) {
    // Code -2 is nonzero, so SetGfxError keeps only the first binding failure and later ones leave
    // the kept text alone.
    State().common.SetGfxError(-2, text);
    return GFX_LIB_ERROR;
}

template <class Fn>
Fn Entry(const char* name) {
    // Resolves one named entry of the loaded library as type Fn; callers test the result against
    // null.
    return platform::ModuleEntryAs<Fn>(State().library, name);
}

GfxResult TransferFailed(int32_t code, const wchar_t* operation) {
    // Example: code 5 on a read keeps "DdcAuxRead... failed! (5)", but only when no coded error is
    // pending, so the first failure wins.
    State().common.SetGfxError(code, platform::FormatText(L"%ls... failed! (%d)", operation, code));
    return GFX_LIB_ERROR;
}

// Native AUX requests of at most 16 bytes for [0, length) from dpcdAddr upward: bytes from `in`
// (a write, paced) or into `out` (a read). The first failure ends it.
int32_t RunAux(uint32_t handle, uint32_t dpcdAddr, int32_t length, const uint8_t* in,
               uint8_t* out) {
    // Example: length 40 from dpcdAddr 0x100 makes three requests: 16 bytes at 0x100, 16 at 0x110
    // and 8 at 0x120.
    for (int32_t o = 0; o < length; o += static_cast<int32_t>(adl::kAuxDataSize)) {
        const int32_t n = std::min<int32_t>(adl::kAuxDataSize, length - o);
        // Each request starts zeroed, so no bytes or status from the previous chunk carry over.
        std::array<uint8_t, adl::kAuxRequestSize> request{};
        adl::PutInt(request.data(), adl::kAuxSizeAt, adl::kAuxRequestSize);
        adl::PutInt(request.data(), adl::kAuxCommandAt, in ? adl::kAuxWrite : adl::kAuxRead);
        adl::PutInt(request.data(), adl::kAuxAddressAt,
                    static_cast<int32_t>(dpcdAddr + static_cast<uint32_t>(o)));
        adl::PutInt(request.data(), adl::kAuxLengthAt, n);
        if (in != nullptr) {
            std::memcpy(request.data() + adl::kAuxDataAt, in + o, static_cast<size_t>(n));
            // The pause comes before each write request, the first included; reads never get it.
            DelayMicroseconds(State().transferDelayUs);
        }
        // The transaction rewrites the request in place: it restores the asked copy for each call,
        // and the library writes the status and reply data into it.
        if (const int32_t r = AdlNativeAuxTransaction(handle, request.data()); r != 0) {
            return r;
        }
        if (out != nullptr) {
            // Read data is taken from the same data field the request carried, after the library
            // filled it.
            std::memcpy(out + o, request.data() + adl::kAuxDataAt, static_cast<size_t>(n));
        }
    }
    return 0;
}

// The checks every transfer starts with: arguments, a selected port, a bound library.
GfxResult Begin(bool argumentsGood) {
    // Arguments are checked first, so bad ones give GFX_BAD_ARGUMENT even before Bind or a port
    // selection.
    if (!argumentsGood) {
        return GFX_BAD_ARGUMENT;
    }
    // PortReady is also true while ProbePort runs, which lets a scan's probe transfer before any
    // port is selected. created becomes true only when Bind reached its end.
    if (!State().common.PortReady() || !State().created) {
        return GFX_NOT_READY;
    }
    // This runs only after both checks, so a refused call leaves the kept error untouched. Under
    // kAmdRules it resets nothing, and an error stays until ClearError.
    State().common.ResetForTransfer();
    return GFX_OK;
}

}  // namespace

AmdState& State() {
    // Function-local static: it is built on first use and shared by both AMD source files and by
    // every GfxLibAmd object.
    static AmdState state;
    return state;
}

GfxResult Bind() {
    AmdState& s = State();
    // The first name that loads wins, and the rest are not tried.
    for (const wchar_t* name : adl::kLibraryNames) {
        if ((s.library = platform::LoadDriverModule(name)) != nullptr) {
            break;
        }
    }
    if (s.library == nullptr) {
        return BindFailed(L"Loading DLL... failed!");
    }
    // Bind treats these six entries as one group: any missing one gives the same failure.
    s.create = Entry<adl::MainControlCreateFn>(adl::kMainControlCreate);
    s.destroy = Entry<adl::MainControlDestroyFn>(adl::kMainControlDestroy);
    s.numberOfAdapters = Entry<adl::NumberOfAdaptersGetFn>(adl::kNumberOfAdaptersGet);
    s.adapterInfo = Entry<adl::AdapterInfoGetFn>(adl::kAdapterInfoGet);
    s.displayInfo = Entry<adl::DisplayInfoGetFn>(adl::kDisplayInfoGet);
    s.adapterActive = Entry<adl::AdapterActiveGetFn>(adl::kAdapterActiveGet);
    if (!s.create || !s.destroy || !s.numberOfAdapters || !s.adapterInfo || !s.displayInfo ||
        !s.adapterActive) {
        return BindFailed(L"Init handles... failed!");
    }
    if (!(s.nativeAux = Entry<adl::NativeAuxChannelAccessFn>(adl::kNativeAuxChannelAccess))) {
        return BindFailed(L"Getting Native AUX ch... failed!");
    }
    if (!(s.ddcBlockAccess = Entry<adl::DdcBlockAccessGetFn>(adl::kDdcBlockAccessGet))) {
        return BindFailed(L"Getting DDC lock access... failed!");
    }
    // The context is created only once every entry has resolved, and the library allocates through
    // AdlMemoryAlloc.
    if (s.create(AdlMemoryAlloc, 1) != 0) {
        return BindFailed(L"Init ADL... failed!");
    }
    // Set last: a failure anywhere above leaves created false while the library may still be
    // loaded, and Unbind releases it.
    s.created = true;
    return GFX_OK;
}

void Unbind() {
    AmdState& s = State();
    // destroy is called only when the context was created, so an Unbind after a partial Bind never
    // calls into a context that does not exist.
    if (s.created) {
        s.destroy();
    }
    platform::FreeModule(s.library);
    // Every pointer goes back to null, so a later Bind starts from nothing.
    s.library = nullptr;
    s.created = false;
    s.create = nullptr;
    s.destroy = nullptr;
    s.numberOfAdapters = nullptr;
    s.adapterInfo = nullptr;
    s.displayInfo = nullptr;
    s.adapterActive = nullptr;
    s.nativeAux = nullptr;
    s.ddcBlockAccess = nullptr;
}

namespace {

// The blocks AdlMemoryAlloc handed out, by address, with their sizes. Locked: the library may
// allocate on whatever thread calls it.
struct Blocks {
    std::mutex mutex;
    // Keyed by block address: a block stays in the map from its allocation until AdlMemoryFree.
    std::map<const void*, size_t> sizes;
};
Blocks& Allocated() {
    static Blocks blocks;
    return blocks;
}

}  // namespace

void* AdlMemoryAlloc(int size) {
    // A negative size from the library gets no block, instead of turning into a huge size_t.
    if (size < 0) {
        return nullptr;
    }
    void* block = std::malloc(static_cast<size_t>(size));
    // Only non-null blocks are recorded. A zero-size block that malloc returns non-null is
    // recorded with size 0, which AdlAllocatedSize cannot tell apart from an unknown pointer.
    if (block != nullptr) {
        std::lock_guard lock(Allocated().mutex);
        Allocated().sizes[block] = static_cast<size_t>(size);
    }
    return block;
}

size_t AdlAllocatedSize(const void* block) {
    std::lock_guard lock(Allocated().mutex);
    const auto it = Allocated().sizes.find(block);
    // This also gives 0 for a null pointer and for blocks already freed.
    return it == Allocated().sizes.end() ? 0 : it->second;
}

void AdlMemoryFree(void* block) {
    {
        std::lock_guard lock(Allocated().mutex);
        // The entry is removed under the lock, and the memory is freed after the lock is released.
        // A pointer not in the map, null included, returns without being freed.
        if (Allocated().sizes.erase(block) == 0) {
            return;
        }
    }
    std::free(block);
}

int AdlDdcBlockAccess(uint32_t handle, uint8_t ddcAddr, int32_t length, uint8_t* buffer, int mode) {
    const int adapter = adl::HandleAdapter(handle);
    const int display = adl::HandleDisplay(handle);
    if (mode == kBlockRead) {
        // A read sends the single address byte with its low bit set and lets the library fill up
        // to length bytes of buffer; receive carries that length in.
        uint8_t send[1] = {static_cast<uint8_t>(ddcAddr | 1)};
        int receive = length;
        return State().ddcBlockAccess(adapter, display, adl::kDdcOption, adl::kDdcCommandIndex, 1,
                                      send, &receive, buffer);
    }
    if (mode == kBlockWrite) {
        // The bound keeps length + 1 bytes inside send, which holds the address byte plus
        // kMaxTransferSize data bytes.
        if (length < 0 || length > kMaxTransferSize) {
            return GFX_BAD_ARGUMENT;
        }
        // The address byte goes first and the data after it, so a 3-byte write sends 4 bytes.
        uint8_t send[kMaxTransferSize + 1] = {ddcAddr};
        std::memcpy(send + 1, buffer, static_cast<size_t>(length));
        int receive = 0;
        return State().ddcBlockAccess(adapter, display, adl::kDdcOption, adl::kDdcCommandIndex,
                                      length + 1, send, &receive, nullptr);
    }
    return 0;
}

int32_t AdlNativeAuxTransaction(uint32_t handle, uint8_t* request) {
    // Each call gets the request as it was asked, its status cleared: a status the library
    // leaves alone is never taken from an earlier call.
    std::array<uint8_t, adl::kAuxRequestSize> asked;
    std::memcpy(asked.data(), request, asked.size());
    adl::PutInt(asked.data(), adl::kAuxStatusAt, 0);
    // Example: deferred, deferred, then done makes three calls and returns 0. Three deferrals
    // return kAuxDefer after the third pause.
    for (int call = 1;; ++call) {
        std::memcpy(request, asked.data(), asked.size());
        const int r =
            State().nativeAux(adl::HandleAdapter(handle), adl::HandleDisplay(handle), request);
        if (r != 0) {
            return r;
        }
        const int32_t status = adl::GetInt(request, adl::kAuxStatusAt);
        if (status == adl::kAuxDone) {
            return 0;
        }
        if (status != adl::kAuxDefer) {
            // A status the library did not set stays at the cleared 0. Turning it into
            // kNoAuxOutcome keeps it from reading as success, since callers treat 0 as done.
            return status != 0 ? status : gfx::kNoAuxOutcome;
        }
        DelayMicroseconds(kDeferUs);
        if (call == kAuxCalls) {
            return adl::kAuxDefer;
        }
    }
}

GfxResult AdlDdcRead(uint32_t handle, uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        return GFX_BAD_ARGUMENT;
    }
    uint8_t work[kMaxTransferSize] = {};
    int r = 0;
    for (int i = 0; i < kHeaderReads; ++i) {
        // The first read takes only the two header bytes, the source address and the length byte,
        // to learn how long the reply is.
        if ((r = AdlDdcBlockAccess(handle, ddcAddr, 2, work, kBlockRead)) == 0) {
            break;
        }
        DelayMicroseconds(kHeaderRetryUs);
    }
    if (r != 0) {
        return TransferFailed(r, L"DdcAuxRead");
    }
    // Source address and length byte (0x80 | n) of a reply of n + 3 bytes: at most 130, and at
    // least the header and the checksum.
    const int32_t total = work[1] - 125;
    // Example: length byte 0x84 gives total 7: the two header bytes, four data bytes and the
    // checksum. A length byte below 0x80 gives less than 3 and is refused, as is a reply from
    // another address.
    if (total < 3 || work[0] != ddcAddr) {
        return GFX_BAD_REPLY;
    }
    // The header already read is kept, and the rest of the reply follows from offset 2.
    uint8_t reply[kMaxTransferSize] = {work[0], work[1]};
    // With total at most 130 and kMaxTransferSize 131, the rest always comes in one block read of
    // total - 2 bytes.
    for (int32_t at = 2; at < total;) {
        const int32_t n = std::min<int32_t>(kMaxTransferSize, total - at);
        DelayMicroseconds(State().transferDelayUs);
        // work is cleared before each read, so bytes a short read leaves unwritten are zero rather
        // than leftovers of the header read.
        std::memset(work, 0, sizeof work);
        if ((r = AdlDdcBlockAccess(handle, ddcAddr, n, work, kBlockRead)) != 0) {
            return TransferFailed(r, L"DdcAuxRead");
        }
        std::memcpy(reply + at, work, static_cast<size_t>(n));
        at += n;
    }
    *length = total;
    // buffer receives total bytes, up to 130, so the caller's buffer must hold that many.
    std::memcpy(buffer, reply, static_cast<size_t>(total));
    return GFX_OK;
}

GfxResult AdlDdcWrite(uint32_t handle, uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    // Each chunk of at most kMaxTransferSize bytes is its own block write, each preceded by the
    // pause: 200 bytes go as 131 and then 69.
    for (int32_t o = 0; o < length; o += kMaxTransferSize) {
        const int32_t n = std::min<int32_t>(kMaxTransferSize, length - o);
        // chunk is sized for a full block, so the last, shorter piece is padded with zeros that
        // the write does not send.
        uint8_t chunk[kMaxTransferSize] = {};
        std::memcpy(chunk, data + o, static_cast<size_t>(n));
        DelayMicroseconds(State().transferDelayUs);
        if (const int r = AdlDdcBlockAccess(handle, ddcAddr, n, chunk, kBlockWrite); r != 0) {
            return TransferFailed(r, L"DdcAuxWrite");
        }
    }
    return GFX_OK;
}

GfxResult AdlNativeAuxRead(uint32_t handle, uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    // RunAux's nonzero result, either the library's result or the transaction's status, becomes
    // the kept error code.
    if (const int32_t r = RunAux(handle, dpcdAddr, length, nullptr, buffer); r != 0) {
        return TransferFailed(r, L"NativeAuxRead");
    }
    return GFX_OK;
}

GfxResult AdlNativeAuxWrite(uint32_t handle, uint32_t dpcdAddr, const uint8_t* data,
                            int32_t length) {
    if (data == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    if (const int32_t r = RunAux(handle, dpcdAddr, length, data, nullptr); r != 0) {
        return TransferFailed(r, L"NativeAuxWrite");
    }
    return GFX_OK;
}

}  // namespace gfx::amd

using gfx::amd::State;

uint16_t GfxLibAmd::GetMaxTransferSize() {
    return State().common.GetMaxTransferSize();
}

GfxResult GfxLibAmd::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    // Begin's nonzero result is returned as is; once it passes, the transfer addresses the display
    // in displayHandle.
    if (const GfxResult r = gfx::amd::Begin(buffer != nullptr && length != nullptr); r) {
        return r;
    }
    return gfx::amd::AdlDdcRead(State().displayHandle, ddcAddr, buffer, length);
}

GfxResult GfxLibAmd::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    // length > 0 mirrors AdlDdcWrite's own check, so bad arguments are caught before the readiness
    // check.
    if (const GfxResult r = gfx::amd::Begin(data != nullptr && length > 0); r) {
        return r;
    }
    return gfx::amd::AdlDdcWrite(State().displayHandle, ddcAddr, data, length);
}

GfxResult GfxLibAmd::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    if (const GfxResult r = gfx::amd::Begin(buffer != nullptr && length > 0); r) {
        return r;
    }
    return gfx::amd::AdlNativeAuxRead(State().displayHandle, dpcdAddr, buffer, length);
}

GfxResult GfxLibAmd::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    if (const GfxResult r = gfx::amd::Begin(data != nullptr && length > 0); r) {
        return r;
    }
    return gfx::amd::AdlNativeAuxWrite(State().displayHandle, dpcdAddr, data, length);
}

void GfxLibAmd::ClearError() {
    State().common.ClearError();
}

int32_t GfxLibAmd::GetErrorCode() {
    return State().common.GetErrorCode();
}

std::wstring GfxLibAmd::GetErrorText() {
    return State().common.GetErrorText();
}
