/*
 * Stands in for NVIDIA's driver module, answering from a DisplayTopology. Install registers a
 * module whose query entry hands out NvidiaQueryInterface; that table holds free functions which
 * forward each call to the driver held in an atomic global, or answer kNvNotInitialized when none
 * is set. Each driver method takes the mutex, records the call, checks the caller's versioned
 * record, lets a matching injection replace the status and then answers from the topology. Aux
 * also carries native and I2C AUX transfers to the topology. Handles are built from adapter and
 * display indices and are checked when decoded back.
 */
#include "sim/nvidia_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/module.h"
#include "platform/text.h"

namespace sim {
namespace {

using platform::NvStatus;

// Record layouts, by the driver's own offsets.
constexpr uint32_t kDisplayIdSize = 16;
// The records are filled byte by byte at these offsets, and each begins with a 32-bit word made by
// Version.
constexpr uint32_t kConnectorInfoSize = 44;
constexpr uint32_t kDisplayPortInfoSize = 44;
constexpr uint32_t kNodeSize = 112;
constexpr uint32_t kAuxSize = 104;
// Offsets inside an AUX request: the path bytes start at kAuxPath and the data at kAuxData; Aux
// reads the other fields at fixed offsets.
constexpr uint32_t kAuxPath = 40;
constexpr uint32_t kAuxData = 16;

// Packs the size and struct version that a caller must put in a record's first word, e.g.
// Version(16, 1) = 0x00010010.
constexpr uint32_t Version(uint32_t size, uint32_t structVersion) {
    return size | (structVersion << 16);
}

// Reads 32 bits little-endian, the byte order of the records.
uint32_t Get(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void Put(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

constexpr uint32_t kGpuHandleBase = 0x47500000;
constexpr uint32_t kDisplayHandleBase = 0x44000000;

// Holds the driver the free entry points reach. It is atomic so that Install and the destructor
// can change it while other threads call in.
std::atomic<NvidiaDriver*> g_current{nullptr};

NvidiaDriver* Current() {
    return g_current.load();
}

// The entry points: plain functions that reach the current driver.
NvStatus Initialize() {
    NvidiaDriver* d = Current();
    return d ? d->Initialize() : platform::kNvNotInitialized;
}
NvStatus EnumGpus(platform::NvPhysicalGpuHandle* gpus, uint32_t* count) {
    NvidiaDriver* d = Current();
    return d ? d->EnumGpus(gpus, count) : platform::kNvNotInitialized;
}
// The last argument is accepted and ignored.
NvStatus DisplayIds(platform::NvPhysicalGpuHandle gpu, platform::NvDisplayIdRecord* ids,
                    uint32_t* count, uint32_t) {
    NvidiaDriver* d = Current();
    return d ? d->DisplayIds(gpu, reinterpret_cast<uint8_t*>(ids), count)
             : platform::kNvNotInitialized;
}
NvStatus FullName(platform::NvPhysicalGpuHandle gpu, char* name) {
    NvidiaDriver* d = Current();
    return d ? d->FullName(gpu, name) : platform::kNvNotInitialized;
}
NvStatus DriverVersion(uint32_t* version, char* branch) {
    NvidiaDriver* d = Current();
    return d ? d->DriverVersion(version, branch) : platform::kNvNotInitialized;
}
NvStatus DisplayHandle(uint32_t displayId, platform::NvDisplayHandle* handle) {
    NvidiaDriver* d = Current();
    return d ? d->DisplayHandle(displayId, handle) : platform::kNvNotInitialized;
}
NvStatus OutputId(platform::NvDisplayHandle handle, uint32_t* outputId) {
    NvidiaDriver* d = Current();
    return d ? d->OutputId(handle, outputId) : platform::kNvNotInitialized;
}
NvStatus DisplayPortInfo(platform::NvDisplayHandle handle, uint32_t outputId,
                         platform::NvDisplayPortInfo* info) {
    NvidiaDriver* d = Current();
    return d ? d->DisplayPortInfo(handle, outputId, reinterpret_cast<uint8_t*>(info))
             : platform::kNvNotInitialized;
}
NvStatus ConnectorInfo(platform::NvPhysicalGpuHandle gpu, uint32_t outputId,
                       platform::NvConnectorInfo* info) {
    NvidiaDriver* d = Current();
    return d ? d->ConnectorInfo(gpu, outputId, reinterpret_cast<uint8_t*>(info))
             : platform::kNvNotInitialized;
}
NvStatus Topology(uint32_t displayId, platform::NvTopologyNode* nodes, uint32_t* count) {
    NvidiaDriver* d = Current();
    return d ? d->Topology(displayId, reinterpret_cast<uint8_t*>(nodes), count)
             : platform::kNvNotInitialized;
}
NvStatus Aux(platform::NvDisplayHandle handle, platform::NvAuxRequest* request, uint32_t size) {
    NvidiaDriver* d = Current();
    return d ? d->Aux(handle, reinterpret_cast<uint8_t*>(request), size)
             : platform::kNvNotInitialized;
}
// Unload does nothing when no driver is current.
void Unload() {
    if (NvidiaDriver* d = Current()) {
        d->Unload();
    }
}

// Resolves only the query-interface entry name; any other name gives null.
void* QueryEntry(const char* name) {
    return std::strcmp(name, platform::kNvQueryInterfaceEntry) == 0
               ? reinterpret_cast<void*>(&NvidiaQueryInterface)
               : nullptr;
}

// A transfer that reached the wire succeeds and puts the wire reply in *reply. A failed one leaves
// *reply untouched and returns its vendor code, or kNvError when that code is zero.
NvStatus StatusOf(const Transfer& t, uint32_t* reply) {
    switch (t.wire) {
        case Wire::Ack:
            *reply = platform::kNvAuxAck;
            return platform::kNvOk;
        case Wire::Nack:
            *reply = platform::kNvAuxNack;
            return platform::kNvOk;
        case Wire::Defer:
            *reply = platform::kNvAuxDefer;
            return platform::kNvOk;
        case Wire::Fail:
            break;
    }
    return t.vendorCode != 0 ? t.vendorCode : platform::kNvError;
}

// These are the four I2C-over-AUX commands; Aux limits their address to one byte.
bool IsI2c(uint32_t command) {
    return command == platform::kNvAuxI2cWriteLast || command == platform::kNvAuxI2cReadLast ||
           command == platform::kNvAuxI2cWriteMore || command == platform::kNvAuxI2cReadMore;
}

}  // namespace

// The table follows the order of platform::NvDriverInterfaces, and platform::NvInterfaceOf picks
// the interface by id.
void* NvidiaQueryInterface(uint32_t id) {
    static constexpr platform::NvDriverInterfaces kInterfaces{
        &Initialize, &EnumGpus,        &DisplayIds,    &FullName, &DriverVersion, &DisplayHandle,
        &OutputId,   &DisplayPortInfo, &ConnectorInfo, &Topology, &Aux,           &Unload,
    };
    return platform::NvInterfaceOf(kInterfaces, id);
}

void SetCurrentNvidiaDriver(NvidiaDriver* driver) {
    g_current.store(driver);
}

// A display's vendorType takes precedence over its connector, and a connector with no mapping
// gives 0xFFFFFFFF.
uint32_t NvidiaConnectorType(const Display& display) {
    if (display.vendorType) {
        return static_cast<uint32_t>(*display.vendorType);
    }
    switch (display.connector) {
        case Connector::Dp:
            return 0x46;
        case Connector::EmbeddedDp:
            return 0x47;
        case Connector::Hdmi:
            return 0x61;
        case Connector::Dvi:
            return 0x31;
        case Connector::Crt:
            return 0x00;
        case Connector::LocalPanel:
            return 0x40;
        case Connector::ExternalPanel:
            return 0x41;
        case Connector::Tv:
            return 0x10;
        case Connector::Unknown:
            break;
    }
    return 0xFFFFFFFF;
}

NvidiaDriver::NvidiaDriver(DisplayTopology& topology) : topology_(topology) {}

// Clears the global only if it still points to this driver, so a driver installed later stays
// current.
NvidiaDriver::~NvidiaDriver() {
    Uninstall();
    NvidiaDriver* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

// The current driver is set before the module is registered, so the first call through the module
// already finds this driver.
void NvidiaDriver::Install() {
    SetCurrentNvidiaDriver(this);
    platform::RegisterModule(platform::kNvDriverFile, QueryEntry);
    installed_ = true;
}

// Does nothing unless Install ran; platform::NvUnload is called before the module is unregistered.
void NvidiaDriver::Uninstall() {
    if (installed_) {
        platform::NvUnload();
        platform::UnregisterModule(platform::kNvDriverFile);
        installed_ = false;
    }
}

// Replaces any earlier callback rather than adding to it.
void NvidiaDriver::OnUnload(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onUnload_ = std::move(callback);
}

// The adapter index goes in bits 8 to 15 and the display index plus one in the low byte, so
// adapter 0, display 2 gives 0x44000003. ByHandle reverses this.
platform::NvDisplayHandle NvidiaDriver::HandleOf(DisplayRef ref) {
    return kDisplayHandleBase | static_cast<uint32_t>(ref.adapter << 8) |
           static_cast<uint32_t>(ref.display + 1);
}

// Uses the adapter index plus one, so adapter 0 gives 0x47500001.
platform::NvPhysicalGpuHandle NvidiaDriver::GpuHandleOf(size_t adapter) {
    return kGpuHandleBase | static_cast<uint32_t>(adapter + 1);
}

// Builds the path of node `node` below `displayId`: a hop count of 1, then the node number plus
// one, then the display id little-endian, with the rest zero. Node 0 starts 01 01, followed by the
// id's bytes.
std::array<uint8_t, platform::kNvPathSize> NvidiaDriver::NodePath(uint32_t displayId,
                                                                  uint32_t node) {
    std::array<uint8_t, platform::kNvPathSize> path{};
    path[0] = 1;  // one hop below the root
    path[1] = static_cast<uint8_t>(node + 1);
    Put(path.data() + 2, displayId);
    return path;
}

// callCount_ counts every call. The call is kept in calls_ only while recording; otherwise it goes
// to scratch_, so callers can still fill it and return its status. The reference stays valid while
// mutex_ is held.
NvidiaDriver::Call& NvidiaDriver::Record(Fn fn, uint32_t display, bool counting) {
    ++callCount_;
    Call& call = recording_ ? calls_.emplace_back() : (scratch_ = Call{});
    call.fn = fn;
    call.thread = std::this_thread::get_id();
    call.display = display;
    call.counting = counting;
    return call;
}

// An injection matches when its function equals the call's and each of its optional fields is
// either unset or equal to the call's value.
const NvidiaDriver::Injection* NvidiaDriver::Injected(const Call& call) {
    return injections_.Take([&](const Injection& i) {
        return i.fn == call.fn && (!i.display || *i.display == call.display) &&
               (!i.command || *i.command == call.command) &&
               (!i.counting || *i.counting == call.counting);
    });
}

// A matching injection replaces the status, which can turn a success into a failure or the
// reverse. The result is stored in the call and returned.
NvStatus NvidiaDriver::Finish(Call& call, NvStatus status) {
    if (const Injection* i = Injected(call)) {
        status = i->status;
    }
    return call.status = status;
}

// Adapters beyond kNvMaxPhysicalGpus have no handle that resolves.
std::optional<size_t> NvidiaDriver::Gpu(platform::NvPhysicalGpuHandle gpu) const {
    const size_t n = topology_.Adapters().size();
    for (size_t a = 0; a < n && a < platform::kNvMaxPhysicalGpus; ++a) {
        if (GpuHandleOf(a) == gpu) {
            return a;
        }
    }
    return std::nullopt;
}

// Decodes the indices, then requires the base in the high half, an existing display, and a
// re-encoding that equals the handle.
std::optional<DisplayRef> NvidiaDriver::ByHandle(platform::NvDisplayHandle handle) const {
    const DisplayRef ref{(handle >> 8) & 0xFF, (handle & 0xFF) - size_t{1}};
    if ((handle & 0xFFFF0000) != kDisplayHandleBase || topology_.At(ref) == nullptr ||
        HandleOf(ref) != handle) {
        return std::nullopt;
    }
    return ref;
}

// Defaults to one bit per display index (display 2 gives 4), unless the display's nv::kOutputId
// extra sets another value.
uint32_t NvidiaDriver::OutputIdOf(DisplayRef ref) const {
    return static_cast<uint32_t>(topology_.At(ref)->Extra(nv::kOutputId, 1ll << ref.display));
}

// Returns the first display on that adapter that has the output id.
std::optional<DisplayRef> NvidiaDriver::ByOutput(platform::NvPhysicalGpuHandle gpu,
                                                 uint32_t outputId) const {
    const std::optional<size_t> a = Gpu(gpu);
    if (!a) {
        return std::nullopt;
    }
    for (size_t d = 0; d < topology_.Adapters()[*a].displays.size(); ++d) {
        if (OutputIdOf({*a, d}) == outputId) {
            return DisplayRef{*a, d};
        }
    }
    return std::nullopt;
}

// Fails with kNvDeviceNotFound when the topology has no adapters, unless an injection sets another
// status.
NvStatus NvidiaDriver::Initialize() {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::Initialize);
    return Finish(call, topology_.Adapters().empty() ? platform::kNvDeviceNotFound : 0);
}

// The injection is applied before the adapters are counted, so an empty topology still returns
// kNvDeviceNotFound after an injected success. gpus must have room for kNvMaxPhysicalGpus handles.
NvStatus NvidiaDriver::EnumGpus(platform::NvPhysicalGpuHandle* gpus, uint32_t* count) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::EnumGpus);
    if (Finish(call, 0) != 0) {
        return call.status;
    }
    const size_t n = std::min<size_t>(topology_.Adapters().size(), platform::kNvMaxPhysicalGpus);
    if (n == 0) {
        return call.status = platform::kNvDeviceNotFound;
    }
    for (size_t a = 0; a < n; ++a) {
        gpus[a] = GpuHandleOf(a);
    }
    *count = static_cast<uint32_t>(n);
    return 0;
}

// Called with ids null to get the count, then with a buffer of *count records. The call's counting
// flag lets an injection target either pass.
NvStatus NvidiaDriver::DisplayIds(platform::NvPhysicalGpuHandle gpu, uint8_t* ids,
                                  uint32_t* count) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::DisplayIds, 0, ids == nullptr);
    const std::optional<size_t> a = Gpu(gpu);
    // The version is checked before any injection, so a wrong version always fails with
    // kNvIncompatibleVersion.
    if (ids != nullptr && Get(ids) != Version(kDisplayIdSize, 1)) {
        return call.status = platform::kNvIncompatibleVersion;
    }
    if (Finish(call, a ? 0 : platform::kNvInvalidHandle) != 0) {
        return call.status;
    }
    const std::vector<Display>& displays = topology_.Adapters()[*a].displays;
    // The count comes from the adapter's nv::kDisplayCount extra when that is set, so it can
    // differ from the number of displays actually listed.
    if (ids == nullptr) {
        *count = static_cast<uint32_t>(topology_.Adapters()[*a].Extra(
            nv::kDisplayCount, static_cast<int64_t>(displays.size())));
        return 0;
    }
    // At most *count records are filled. With *count 2 and three displays, two are filled and
    // *count is set to 2.
    const size_t n = std::min<size_t>(*count, displays.size());
    for (size_t d = 0; d < n; ++d) {
        uint8_t* r = ids + d * kDisplayIdSize;
        Put(r, Version(kDisplayIdSize, 1));
        Put(r + 4, NvidiaConnectorType(displays[d]));
        Put(r + 8, displays[d].id);
        // The flags word carries the connected bit for attached displays and the MST-root bit for
        // displays whose nv::kMstRoot extra is nonzero.
        Put(r + 12, (displays[d].attached ? platform::kNvDisplayConnected : 0) |
                        (displays[d].Extra(nv::kMstRoot) != 0 ? platform::kNvDisplayMstRoot : 0));
    }
    *count = static_cast<uint32_t>(n);
    return 0;
}

NvStatus NvidiaDriver::FullName(platform::NvPhysicalGpuHandle gpu, char* name) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::FullName);
    const std::optional<size_t> a = Gpu(gpu);
    if (Finish(call, a ? 0 : platform::kNvInvalidHandle) != 0) {
        return call.status;
    }
    const std::string text = platform::WideToUtf8(topology_.Adapters()[*a].description);
    // The name is cut to kNvShortString - 1 bytes and is always NUL-terminated.
    const size_t n = std::min(text.size(), platform::kNvShortString - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return 0;
}

NvStatus NvidiaDriver::DriverVersion(uint32_t* version, char* branch) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::DriverVersion);
    if (Finish(call, 0) != 0) {
        return call.status;
    }
    // The version is the first adapter's nv::kDriverVersion extra, 53141 when that is unset, or 0
    // when there are no adapters. The branch gets a fixed text.
    const auto& adapters = topology_.Adapters();
    *version =
        static_cast<uint32_t>(adapters.empty() ? 0 : adapters[0].Extra(nv::kDriverVersion, 53141));
    std::strcpy(branch, "r530_00");
    return 0;
}

NvStatus NvidiaDriver::DisplayHandle(uint32_t displayId, platform::NvDisplayHandle* handle) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::DisplayHandle, displayId);
    const std::optional<DisplayRef> ref = topology_.Find(displayId);
    if (Finish(call, ref ? 0 : platform::kNvInvalidArgument) != 0) {
        return call.status;
    }
    *handle = HandleOf(*ref);
    return 0;
}

NvStatus NvidiaDriver::OutputId(platform::NvDisplayHandle handle, uint32_t* outputId) {
    std::lock_guard lock(mutex_);
    const std::optional<DisplayRef> ref = ByHandle(handle);
    // The call is recorded with the display's id, or with 0 when the handle does not decode.
    Call& call = Record(Fn::OutputId, ref ? topology_.At(*ref)->id : 0);
    if (Finish(call, ref ? 0 : platform::kNvInvalidHandle) != 0) {
        return call.status;
    }
    *outputId = OutputIdOf(*ref);
    return 0;
}

NvStatus NvidiaDriver::ConnectorInfo(platform::NvPhysicalGpuHandle gpu, uint32_t outputId,
                                     uint8_t* info) {
    std::lock_guard lock(mutex_);
    const std::optional<DisplayRef> ref = ByOutput(gpu, outputId);
    Call& call = Record(Fn::ConnectorInfo, ref ? topology_.At(*ref)->id : 0);
    // As in the other versioned methods, the version check comes after recording but before the
    // injection.
    if (Get(info) != Version(kConnectorInfoSize, 1)) {
        return call.status = platform::kNvIncompatibleVersion;
    }
    if (Finish(call, ref ? 0 : platform::kNvInvalidArgument) != 0) {
        return call.status;
    }
    const Display& d = *topology_.At(*ref);
    // Entry 0 is always the display's own type. Entries 1 to 3 come from the extras named
    // nv::kConnectorPrefix plus the index and default to the own type. The count at +8 may exceed
    // the four entries filled.
    const uint32_t count = static_cast<uint32_t>(d.Extra(nv::kConnectors, 1));
    Put(info + 8, count);
    for (uint32_t k = 0; k < 4 && k < count; ++k) {
        const int64_t own = NvidiaConnectorType(d);
        const std::string key = nv::kConnectorPrefix + std::to_string(k);
        Put(info + 12 + 8 * k, static_cast<uint32_t>(k == 0 ? own : d.Extra(key, own)));
    }
    return 0;
}

NvStatus NvidiaDriver::DisplayPortInfo(platform::NvDisplayHandle handle, uint32_t outputId,
                                       uint8_t* info) {
    std::lock_guard lock(mutex_);
    const std::optional<DisplayRef> ref = ByHandle(handle);
    Call& call = Record(Fn::DisplayPortInfo, ref ? topology_.At(*ref)->id : 0);
    if (Get(info) != Version(kDisplayPortInfoSize, 2)) {
        return call.status = platform::kNvIncompatibleVersion;
    }
    // The handle and the output id must name the same display.
    const bool matches = ref && OutputIdOf(*ref) == outputId;
    if (Finish(call, matches ? 0 : platform::kNvInvalidArgument) != 0) {
        return call.status;
    }
    const Display& d = *topology_.At(*ref);
    // The DisplayPort flag at +40 follows the nv::kDp extra. When that is unset, it is set for Dp
    // and EmbeddedDp connectors.
    const bool dp =
        d.Extra(nv::kDp, d.connector == Connector::Dp || d.connector == Connector::EmbeddedDp) != 0;
    Put(info + 40, dp ? platform::kNvIsDisplayPort : 0);
    return 0;
}

NvStatus NvidiaDriver::Topology(uint32_t displayId, uint8_t* nodes, uint32_t* count) {
    std::lock_guard lock(mutex_);
    Call& call = Record(Fn::Topology, displayId, nodes == nullptr);
    if (nodes != nullptr && Get(nodes) != Version(kNodeSize, 1)) {
        return call.status = platform::kNvIncompatibleVersion;
    }
    const std::optional<DisplayRef> ref = topology_.Find(displayId);
    // Only displays marked as MST roots have a topology; any other display fails with
    // kNvInvalidArgument.
    const bool root = ref && topology_.At(*ref)->Extra(nv::kMstRoot) != 0;
    if (Finish(call, root ? 0 : platform::kNvInvalidArgument) != 0) {
        return call.status;
    }
    const Display& d = *topology_.At(*ref);
    // The node count defaults to 1, and a null buffer asks only for that count.
    const uint32_t n = static_cast<uint32_t>(d.Extra(nv::kMstNodes, 1));
    if (nodes == nullptr) {
        *count = n;
        return 0;
    }
    const uint32_t filled = std::min(*count, n);
    for (uint32_t k = 0; k < filled; ++k) {
        uint8_t* node = nodes + k * kNodeSize;
        Put(node, Version(kNodeSize, 1));
        const auto path = NodePath(displayId, k);
        std::copy(path.begin(), path.end(), node + 16);
        // Each node gets its version word, its path at +16 and a type word at +104; only node 0
        // takes its type from the nv::kNodeType extra.
        Put(node + 104, static_cast<uint32_t>(k == 0 ? d.Extra(nv::kNodeType, 0) : 0));
    }
    *count = filled;
    return 0;
}

NvStatus NvidiaDriver::Aux(platform::NvDisplayHandle handle, uint8_t* request, uint32_t size) {
    std::lock_guard lock(mutex_);
    const std::optional<DisplayRef> ref = ByHandle(handle);
    const Display* display = ref ? topology_.At(*ref) : nullptr;
    Call& call = Record(Fn::Aux, display ? display->id : 0);
    call.handle = handle;
    // The record's size and version are checked first; the handle, then the command and length,
    // then the display id and path follow.
    if (size != kAuxSize || Get(request) != Version(kAuxSize, 2)) {
        return call.status = platform::kNvIncompatibleVersion;
    }
    call.command = Get(request + 8);
    call.address = Get(request + 12);
    // The length field holds the byte count minus one, so 0 asks for one byte and 15 for sixteen.
    call.length = Get(request + 32) + 1;
    std::copy_n(request + kAuxPath, platform::kNvPathSize, call.path.begin());
    uint8_t* data = request + kAuxData;
    const bool writes = call.command == platform::kNvAuxNativeWrite ||
                        call.command == platform::kNvAuxI2cWriteLast ||
                        call.command == platform::kNvAuxI2cWriteMore;
    // The handle is checked only after the request's fields are recorded, so a call with a bad
    // handle still shows what was asked.
    if (display == nullptr) {
        return call.status = platform::kNvInvalidHandle;
    }
    const bool known = call.command == platform::kNvAuxNativeRead || writes || IsI2c(call.command);
    // The length must be 1 to 16, and an I2C address must fit in one byte.
    if (!known || call.length < 1 || call.length > 16 ||
        (IsI2c(call.command) && call.address > 0xFF)) {
        return call.status = platform::kNvInvalidArgument;
    }
    if (writes) {
        call.data.assign(data, data + call.length);
    }
    // The request must name the display its handle does, with that display's path.
    const auto path = display->Extra(nv::kMstRoot) != 0
                          ? NodePath(display->id, 0)
                          : std::array<uint8_t, platform::kNvPathSize>{};
    // An MST root's request must carry node 0's path; any other display's request must carry an
    // all-zero path.
    if (Get(request + 4) != display->id || call.path != path) {
        return call.status = platform::kNvInvalidArgument;
    }
    // An injection answers without touching the topology. With status 0 it either keeps the
    // caller's reply word at +36 or writes its own reply there.
    if (const Injection* i = Injected(call)) {
        call.status = i->status;
        if (i->status == 0 && i->leaveReply) {
            call.reply = Get(request + 36);
        } else if (i->status == 0) {
            Put(request + 36, call.reply = i->reply);
        }
        return call.status;
    }
    // A detached display fails every transfer that no injection has answered.
    if (!display->attached) {
        return call.status = platform::kNvError;
    }
    // Read data is recorded only on an ACK, since no other reply carries any.
    call.status = Carry(call, *ref, data);
    if (call.status == 0) {
        Put(request + 36, call.reply);
        if (!writes && call.reply == platform::kNvAuxAck) {
            call.data.assign(data, data + call.length);
        }
    }
    return call.status;
}

NvStatus NvidiaDriver::Carry(Call& call, DisplayRef ref, uint8_t* data) {
    // Aux has already limited I2C addresses to one byte, so this narrowing loses nothing.
    const uint8_t ddcAddr = static_cast<uint8_t>(call.address);
    switch (call.command) {
        case platform::kNvAuxNativeWrite:
            return StatusOf(topology_.NativeWrite(ref, call.address, data, call.length),
                            &call.reply);
        case platform::kNvAuxNativeRead:
            return StatusOf(topology_.NativeRead(ref, call.address, data, call.length),
                            &call.reply);
        case platform::kNvAuxI2cWriteLast:
        case platform::kNvAuxI2cWriteMore:
            return StatusOf(topology_.I2cWrite(ref, ddcAddr, data, call.length,
                                               call.command == platform::kNvAuxI2cWriteLast),
                            &call.reply);
        // Only the two I2C read commands reach this branch, because Aux rejects every other
        // command.
        default: {
            const NvStatus s =
                StatusOf(topology_.I2cRead(ref, ddcAddr, data, call.length), &call.reply);
            // The request that ends the read ends the transaction: the rest of the reply goes.
            if (s == 0 && call.reply == platform::kNvAuxAck &&
                call.command == platform::kNvAuxI2cReadLast) {
                topology_.EndI2cRead(ref);
            }
            return s;
        }
    }
}

// The callback is copied under the lock and run after the lock is released, so it can call back
// into this driver.
void NvidiaDriver::Unload() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        Record(Fn::Unload);
        callback = onUnload_;
    }
    if (callback) {
        callback();
    }
}

// An injection is kept until ClearInjections, or until Injected takes it for a matching call.
void NvidiaDriver::Inject(const Injection& injection) {
    std::lock_guard lock(mutex_);
    injections_.Add(injection);
}

void NvidiaDriver::ClearInjections() {
    std::lock_guard lock(mutex_);
    injections_.Clear();
}

// Returns a copy taken under the lock, so it stays valid while later calls are recorded.
std::vector<NvidiaDriver::Call> NvidiaDriver::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<NvidiaDriver::Call> NvidiaDriver::AuxCalls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [](const Call& c) { return c.fn == Fn::Aux; });
    return out;
}

// Leaves callCount_ unchanged.
void NvidiaDriver::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The count includes calls made while recording is off.
uint64_t NvidiaDriver::CallCount() const {
    std::lock_guard lock(mutex_);
    return callCount_;
}

// While off, later calls go to scratch_ and are not kept.
void NvidiaDriver::SetRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

}  // namespace sim
