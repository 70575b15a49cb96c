/*
 * Simulates a display-driver library over a DisplayTopology. The exported entry points are plain
 * functions that forward to whichever AdlLibrary is current, and Install registers a module whose
 * symbol lookup returns them. Each method takes mutex_ and refuses with kAdlNotCreated until
 * Create has succeeded. It counts malformed arguments as violations, lets a matching injection
 * decide the result, and otherwise answers from the topology. Every call, refused or not, is
 * recorded with its result through End, so Calls shows what the caller asked for and got.
 */
#include "sim/adl_library.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/module.h"
#include "platform/text.h"

namespace sim {
namespace {

namespace adl = platform::adl;

// This is atomic so that entry points called on any thread see the library set by SetCurrentAdl.
std::atomic<AdlLibrary*> g_current{nullptr};

constexpr int kMaxSend = 132;  // the address byte and a block of at most 131 bytes

// A failed transfer's own vendor code is passed on; without one, the generic error is returned.
int ResultOf(const Transfer& t) {
    return t.vendorCode != 0 ? t.vendorCode : kAdlError;
}

}  // namespace

// An adapter's index is its place in the topology unless an extra overrides it; for example, the
// second adapter without the extra gets 1.
int AdlAdapterIndex(const Adapter& adapter, size_t position) {
    return static_cast<int>(adapter.Extra(kAdlIndexExtra, static_cast<int64_t>(position)));
}

int32_t AdlLogicalIndex(const Display& display, size_t position) {
    return static_cast<int32_t>(display.Extra(kAdlLogicalExtra, static_cast<int64_t>(position)));
}

int32_t AdlConnectorType(const Display& display) {
    // A vendor type set on the display wins over the mapping from its connector; panels and
    // unknown connectors give 0.
    if (display.vendorType) {
        return *display.vendorType;
    }
    switch (display.connector) {
        case Connector::Crt:
            return 1;
        case Connector::Dvi:
            return 2;
        case Connector::Hdmi:
            return 10;
        case Connector::Tv:
            return 12;
        case Connector::Dp:
            return adl::kConnectorDp;
        case Connector::EmbeddedDp:
            return adl::kConnectorEdp;
        case Connector::LocalPanel:
        case Connector::ExternalPanel:
        case Connector::Unknown:
            break;
    }
    return 0;
}

AdlLibrary::AdlLibrary(DisplayTopology& topology) : topology_(topology) {}

AdlLibrary::~AdlLibrary() {
    Uninstall();
    AdlLibrary* self = this;
    // The global is cleared only if it still points here, so destroying an older library leaves a
    // newer current one in place.
    g_current.compare_exchange_strong(self, nullptr);
}

void AdlLibrary::Install(const std::wstring& fileName, const std::set<std::string>& leftOut) {
    SetCurrentAdl(this);
    // leftOut is copied into the lookup, so the module reports those names as absent for as long
    // as it stays registered.
    platform::RegisterModule(fileName, [leftOut](const char* name) -> void* {
        return leftOut.count(name) != 0 ? nullptr : adl_entry::ByName(name);
    });
    std::lock_guard lock(mutex_);
    // One library may be registered under several file names; Uninstall removes all of them.
    installedAs_.push_back(fileName);
}

void AdlLibrary::Uninstall() {
    std::lock_guard lock(mutex_);
    for (const std::wstring& name : installedAs_) {
        platform::UnregisterModule(name);
    }
    installedAs_.clear();
}

void AdlLibrary::FailCreate(int result) {
    std::lock_guard lock(mutex_);
    failCreate_ = result;
}

void AdlLibrary::Inject(const Injection& injection) {
    std::lock_guard lock(mutex_);
    injections_.Add(injection);
}

void AdlLibrary::ClearInjections() {
    std::lock_guard lock(mutex_);
    injections_.Clear();
}

std::vector<AdlLibrary::Call> AdlLibrary::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<AdlLibrary::Call> AdlLibrary::Calls(Entry entry) const {
    std::vector<Call> out;
    // Filters a snapshot taken under the lock, so the lock is not held while filtering, and the
    // moves only touch the copy.
    for (Call& c : Calls()) {
        if (c.entry == entry) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

void AdlLibrary::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int AdlLibrary::Creates() const {
    std::lock_guard lock(mutex_);
    return creates_;
}

int AdlLibrary::Destroys() const {
    std::lock_guard lock(mutex_);
    return destroys_;
}

bool AdlLibrary::Created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

int AdlLibrary::Violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

// The injection that fires on this call, if any (the lock is held).
const AdlLibrary::Injection* AdlLibrary::Injected(Entry entry, bool reads) {
    // An injection without `reads` matches both directions; one with `reads` set matches only
    // calls in that direction.
    return injections_.Take(
        [&](const Injection& i) { return i.entry == entry && (!i.reads || *i.reads == reads); });
}

// Every return path goes through here, so each call is logged with exactly the result the caller
// receives.
int AdlLibrary::End(Call call, int result) {
    call.result = result;
    calls_.push_back(std::move(call));
    return result;
}

// Malformed calls are counted apart from other failures and answered with kAdlBadArgument.
int AdlLibrary::Violation(Call call) {
    ++violations_;
    return End(std::move(call), kAdlBadArgument);
}

// Adapters are matched by their ADL index, not their position. With no logical index, only the
// adapter is sought, and kNoLogicalIndex never matches a display. A found adapter with no matching
// display leaves `display` empty, and no matching adapter gives an empty Found.
AdlLibrary::Found AdlLibrary::Find(int adapter, std::optional<int> logical) const {
    const auto& adapters = topology_.Adapters();
    for (size_t a = 0; a < adapters.size(); ++a) {
        if (AdlAdapterIndex(adapters[a], a) != adapter) {
            continue;
        }
        Found found{&adapters[a]};
        const auto& displays = adapters[a].displays;
        for (size_t d = 0; logical && d < displays.size(); ++d) {
            if (*logical != adl::kNoLogicalIndex && AdlLogicalIndex(displays[d], d) == *logical) {
                found.display = DisplayRef{a, d};
                break;
            }
        }
        return found;
    }
    return {};
}

int AdlLibrary::Create(adl::MallocCallback callback, int connectedOnly) {
    std::lock_guard lock(mutex_);
    Call call{Entry::Create};
    call.option = connectedOnly;
    if (callback == nullptr) {
        return Violation(std::move(call));
    }
    // A set failure code makes Create return that code without creating, so creates_ and created_
    // stay unchanged.
    if (failCreate_ != 0) {
        return End(std::move(call), failCreate_);
    }
    ++creates_;
    created_ = true;
    // The callback is kept so that DisplayInfo can allocate its records with it.
    callback_ = callback;
    return End(std::move(call), 0);
}

int AdlLibrary::Destroy() {
    std::lock_guard lock(mutex_);
    Call call{Entry::Destroy};
    // Destroy without a prior Create is refused but is not counted as a violation.
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    ++destroys_;
    created_ = false;
    return End(std::move(call), 0);
}

int AdlLibrary::NumberOfAdapters(int* count) {
    std::lock_guard lock(mutex_);
    Call call{Entry::NumberOfAdapters};
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    if (count == nullptr) {
        return Violation(std::move(call));
    }
    if (const Injection* i = Injected(call.entry, true)) {
        // An injection may report a count along with its result, even a failing one.
        if (i->count) {
            *count = *i->count;
        }
        return End(std::move(call), i->result);
    }
    *count = static_cast<int>(topology_.Adapters().size());
    return End(std::move(call), 0);
}

int AdlLibrary::AdapterInfo(uint8_t* records, int size) {
    std::lock_guard lock(mutex_);
    Call call{Entry::AdapterInfo};
    call.length = size;
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    const auto& adapters = topology_.Adapters();
    // The buffer must hold one record per adapter: with two adapters, size must be at least 2 *
    // kAdapterInfoSize.
    if (records == nullptr || size < 0 ||
        static_cast<size_t>(size) < adapters.size() * adl::kAdapterInfoSize) {
        return Violation(std::move(call));
    }
    if (const Injection* i = Injected(call.entry, true)) {
        return End(std::move(call), i->result);
    }
    for (size_t a = 0; a < adapters.size(); ++a) {
        uint8_t* r = records + a * adl::kAdapterInfoSize;
        adl::PutInt(r, adl::kAdapterSizeAt, adl::kAdapterInfoSize);
        adl::PutInt(r, adl::kAdapterIndexAt, AdlAdapterIndex(adapters[a], a));
        const std::string name = platform::WideToUtf8(adapters[a].description);
        // The name is cut to kAdapterNameSize - 1 bytes so that the terminating zero always fits.
        const size_t n = std::min(name.size(), adl::kAdapterNameSize - 1);
        std::memcpy(r + adl::kAdapterNameAt, name.data(), n);
        r[adl::kAdapterNameAt + n] = 0;
    }
    return End(std::move(call), 0);
}

int AdlLibrary::DisplayInfo(int adapter, int* count, uint8_t** records, int forceDetect) {
    std::lock_guard lock(mutex_);
    Call call{Entry::DisplayInfo};
    call.adapter = adapter;
    call.option = forceDetect;
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    const Found found = Find(adapter, std::nullopt);
    if (count == nullptr || records == nullptr || found.adapter == nullptr) {
        return Violation(std::move(call));
    }
    if (const Injection* i = Injected(call.entry, true)) {
        return End(std::move(call), i->result);
    }
    // A nonzero extra on the adapter fails the call with that code before any memory is allocated.
    if (const int64_t fails = found.adapter->Extra(kAdlDisplayInfoFailsExtra); fails != 0) {
        return End(std::move(call), static_cast<int>(fails));
    }
    const auto& displays = found.adapter->displays;
    uint8_t* out = nullptr;
    // Records come from the caller's callback and pass to the caller; with no displays, nothing is
    // allocated and *records is set to null.
    if (!displays.empty()) {
        out = static_cast<uint8_t*>(
            callback_(static_cast<int>(displays.size() * adl::kDisplayInfoSize)));
        if (out == nullptr) {
            return End(std::move(call), kAdlError);
        }
        // The records are zeroed so that every field not written below reads 0.
        std::memset(out, 0, displays.size() * adl::kDisplayInfoSize);
    }
    for (size_t d = 0; d < displays.size(); ++d) {
        uint8_t* r = out + d * adl::kDisplayInfoSize;
        const Display& display = displays[d];
        adl::PutInt(r, adl::kDisplayLogicalIndexAt, AdlLogicalIndex(display, d));
        adl::PutInt(r, adl::kDisplayConnectorAt, AdlConnectorType(display));
        // Connected follows `attached`; mapped is assumed unless the extra sets it to 0.
        adl::PutInt(r, adl::kDisplayInfoValueAt,
                    (display.attached ? adl::kDisplayConnected : 0) |
                        (display.Extra(kAdlMappedExtra, 1) != 0 ? adl::kDisplayMapped : 0));
    }
    *count = static_cast<int>(
        found.adapter->Extra(kAdlDisplayCountExtra, static_cast<int64_t>(displays.size())));
    *records = out;
    return End(std::move(call), 0);
}

int AdlLibrary::AdapterActive(int adapter, int* active) {
    std::lock_guard lock(mutex_);
    Call call{Entry::AdapterActive};
    call.adapter = adapter;
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    const Found found = Find(adapter, std::nullopt);
    if (active == nullptr || found.adapter == nullptr) {
        return Violation(std::move(call));
    }
    // Without an injection, the adapter reports active unless its active extra is 0.
    if (const Injection* i = Injected(call.entry, true)) {
        return End(std::move(call), i->result);
    }
    *active = found.adapter->Extra(kAdlActiveExtra, 1) != 0 ? 1 : 0;
    return End(std::move(call), 0);
}

int AdlLibrary::NativeAux(int adapter, int display, uint8_t* request) {
    std::lock_guard lock(mutex_);
    Call call{Entry::NativeAux};
    call.adapter = adapter;
    call.display = display;
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    if (request == nullptr) {
        return Violation(std::move(call));
    }
    // The fields are read and logged before validation, so a rejected request still shows what was
    // sent; statusIn keeps the status as it came in.
    call.size = adl::GetInt(request, adl::kAuxSizeAt);
    call.statusIn = adl::GetInt(request, adl::kAuxStatusAt);
    call.command = adl::GetInt(request, adl::kAuxCommandAt);
    call.address = static_cast<uint32_t>(adl::GetInt(request, adl::kAuxAddressAt));
    call.length = adl::GetInt(request, adl::kAuxLengthAt);
    const bool reads = call.command == adl::kAuxRead;
    const Found found = Find(adapter, display);
    // The request must carry the expected size and a read or write command, have a length of 1 to
    // kAuxDataSize bytes, and name a known display.
    if (call.size != static_cast<int32_t>(adl::kAuxRequestSize) ||
        (!reads && call.command != adl::kAuxWrite) || call.length < 1 ||
        call.length > static_cast<int32_t>(adl::kAuxDataSize) || !found.display) {
        return Violation(std::move(call));
    }
    uint8_t* data = request + adl::kAuxDataAt;
    const size_t n = static_cast<size_t>(call.length);
    // Write data is logged before the transfer; read data is logged only once it has arrived.
    if (!reads) {
        call.data.assign(data, data + n);
    }
    // The logged status is read back from the request, so it is whatever the caller will find
    // there.
    const auto finish = [&](int result) {
        call.status = adl::GetInt(request, adl::kAuxStatusAt);
        return End(std::move(call), result);
    };
    if (const Injection* i = Injected(call.entry, reads)) {
        // A successful injection may set the status; otherwise the caller's status is left as it
        // was.
        if (i->result == 0 && i->status) {
            adl::PutInt(request, adl::kAuxStatusAt, *i->status);
        }
        return finish(i->result);
    }
    const Transfer t = reads ? topology_.NativeRead(*found.display, call.address, data, n)
                             : topology_.NativeWrite(*found.display, call.address, data, n);
    int32_t status = adl::kAuxDone;
    // Ack, Defer and Nack all return 0 and report through the status field; only Fail fails the
    // call itself, and it writes no status.
    switch (t.wire) {
        case Wire::Ack:
            if (reads) {
                call.data.assign(data, data + n);
            }
            break;
        case Wire::Defer:
            status = adl::kAuxDefer;
            break;
        case Wire::Nack:
            status = t.vendorCode != 0 ? t.vendorCode : kAdlAuxNack;
            break;
        case Wire::Fail:
            return finish(ResultOf(t));
    }
    adl::PutInt(request, adl::kAuxStatusAt, status);
    return finish(0);
}

int AdlLibrary::DdcBlockAccess(int adapter, int display, int option, int commandIndex, int sendSize,
                               uint8_t* send, int* receiveSize, uint8_t* receive) {
    std::lock_guard lock(mutex_);
    Call call{Entry::DdcBlockAccess};
    call.adapter = adapter;
    call.display = display;
    call.option = option;
    call.commandIndex = commandIndex;
    // send is logged only when its size is within 1 to kMaxSend; otherwise it stays empty and the
    // call is judged malformed.
    if (send != nullptr && sendSize >= 1 && sendSize <= kMaxSend) {
        call.send.assign(send, send + sendSize);
    }
    // -1 marks a missing receiveSize pointer.
    call.receiveLength = receiveSize != nullptr ? *receiveSize : -1;
    call.receiveBuffer = receive != nullptr;
    // Arguments are logged before this check, so even a refused call shows them.
    if (!created_) {
        return End(std::move(call), kAdlNotCreated);
    }
    // A read sends the address byte with bit 0 set and takes a buffer; a write sends the address
    // byte and its block and takes none.
    const bool reads = sendSize == 1;
    // For example, send {0x51} with receiveSize 4 and a buffer is a read, while send {0x50, ...}
    // with receiveSize 0 and no buffer is a write.
    const bool formed =
        !call.send.empty() &&
        (reads ? (send[0] & 1) == 1 && call.receiveLength >= 1 && call.receiveBuffer
               : (send[0] & 1) == 0 && call.receiveLength == 0 && !call.receiveBuffer);
    const Found found = Find(adapter, display);
    if (option != adl::kDdcOption || commandIndex != adl::kDdcCommandIndex || !formed ||
        !found.display) {
        return Violation(std::move(call));
    }
    if (const Injection* i = Injected(call.entry, reads)) {
        return End(std::move(call), i->result);
    }
    // Bit 0 only marks the direction, so a read and a write both target the even address; for
    // example, 0x51 becomes 0x50.
    const uint8_t ddcAddr = static_cast<uint8_t>(send[0] & 0xFE);
    if (reads) {
        const size_t n = static_cast<size_t>(*receiveSize);
        const Transfer t = topology_.I2cRead(*found.display, ddcAddr, receive, n);
        if (!t.ok()) {
            return End(std::move(call), ResultOf(t));
        }
        // Read data is logged only when the transfer has succeeded.
        call.data.assign(receive, receive + n);
        return End(std::move(call), 0);
    }
    // The first send byte is the address, so the block passed on is the rest of the bytes.
    const Transfer t = topology_.I2cWrite(*found.display, ddcAddr, send + 1,
                                          static_cast<size_t>(sendSize - 1), true);
    return End(std::move(call), t.ok() ? 0 : ResultOf(t));
}

void SetCurrentAdl(AdlLibrary* library) {
    g_current.store(library);
}

AdlLibrary* CurrentAdl() {
    return g_current.load();
}

namespace adl_entry {

int MainControlCreate(adl::MallocCallback callback, int connectedOnly) {
    AdlLibrary* lib = CurrentAdl();
    // Without a current library, every entry answers kAdlNotCreated, the same answer as before
    // Create.
    return lib ? lib->Create(callback, connectedOnly) : kAdlNotCreated;
}
int MainControlDestroy() {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->Destroy() : kAdlNotCreated;
}
int NumberOfAdaptersGet(int* count) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->NumberOfAdapters(count) : kAdlNotCreated;
}
int AdapterInfoGet(uint8_t* records, int size) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->AdapterInfo(records, size) : kAdlNotCreated;
}
int DisplayInfoGet(int adapter, int* count, uint8_t** records, int forceDetect) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->DisplayInfo(adapter, count, records, forceDetect) : kAdlNotCreated;
}
int AdapterActiveGet(int adapter, int* active) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->AdapterActive(adapter, active) : kAdlNotCreated;
}
int NativeAuxChannelAccess(int adapter, int display, uint8_t* request) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->NativeAux(adapter, display, request) : kAdlNotCreated;
}
int DdcBlockAccessGet(int adapter, int display, int option, int commandIndex, int sendSize,
                      uint8_t* send, int* receiveSize, uint8_t* receive) {
    AdlLibrary* lib = CurrentAdl();
    return lib ? lib->DdcBlockAccess(adapter, display, option, commandIndex, sendSize, send,
                                     receiveSize, receive)
               : kAdlNotCreated;
}

// Gives each exported name its function through EntryOf; Install's lookup applies leftOut before
// this is reached.
void* ByName(const char* name) {
    static constexpr adl::LibraryEntries kEntries{
        &MainControlCreate, &MainControlDestroy, &NumberOfAdaptersGet,    &AdapterInfoGet,
        &DisplayInfoGet,    &AdapterActiveGet,   &NativeAuxChannelAccess, &DdcBlockAccessGet,
    };
    return adl::EntryOf(kEntries, name);
}

}  // namespace adl_entry

}  // namespace sim
