/*
 * Implements the simulated driver's COM side. Create hands out reference-counted Instance objects,
 * whose EnumDisplay, GetData and SetData forward to the driver's Enum and Request under its mutex.
 * Request checks the record's data ID and size, decodes its display, command, length and address
 * fields, and consults test injections. Carry then checks the command against the method and sends
 * it through the topology as an I2C or native AUX transfer, turning the wire answer into a CUI
 * status. Every call is logged through Record, and releasing the last instance runs the
 * OnLastRelease callback outside the lock.
 */
#include "sim/intel_driver.h"

#include <algorithm>

#include "platform/display.h"

namespace sim {
namespace {

// The size argument must equal one of these exactly: 32 for the ordinary AUX record, 160 for the
// LS-PCON record.
constexpr size_t kAuxRecordSize = 32;
constexpr size_t kLsPconRecordSize = 160;

// Little-endian: bytes 01 02 00 00 give 0x201.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// GetData runs only commands 1, 5 and 9, and SetData only 0, 4 and 8. Carry's default branch is
// therefore reached only by command 9.
bool Runs(IntelDriver::Method method, uint32_t command) {
    if (method == IntelDriver::Method::GetData) {
        return command == 1 || command == 5 || command == 9;
    }
    return command == 0 || command == 4 || command == 8;
}

// A Nack or Fail with a vendor code reports that code. Without one, a Nack becomes a timeout
// (0x47) and a Fail becomes a failure (0x25).
uint32_t StatusOf(const Transfer& t) {
    switch (t.wire) {
        case Wire::Ack:
            return kCuiOk;
        case Wire::Defer:
            return kCuiDefer;
        case Wire::Nack:
            return t.vendorCode != 0 ? static_cast<uint32_t>(t.vendorCode) : kCuiTimeout;
        case Wire::Fail:
            break;
    }
    return t.vendorCode != 0 ? static_cast<uint32_t>(t.vendorCode) : kCuiFailure;
}

}  // namespace

// Starts with one reference and remembers its creating thread. The destructor is private, so only
// Release deletes it.
class IntelDriver::Instance final : public platform::CuiExternal {
  public:
    explicit Instance(IntelDriver& driver) : driver_(driver) {}

    // The driver is notified before the delete, because Released still asks this instance for its
    // thread.
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) {
            driver_.Released(*this);
            delete this;
        }
        return left;
    }
    platform::HResult EnumDisplay(const wchar_t* deviceName, uint32_t index, uint32_t* id,
                                  uint32_t* type, uint32_t* status) override {
        return driver_.Enum(*this, deviceName, index, id, type, status);
    }
    platform::HResult GetData(const platform::Guid& dataId, uint32_t size, uint8_t* record,
                              uint32_t* status) override {
        return driver_.Request(*this, Method::GetData, dataId, size, record, status);
    }
    platform::HResult SetData(const platform::Guid& dataId, uint32_t size, uint8_t* record,
                              uint32_t* status) override {
        return driver_.Request(*this, Method::SetData, dataId, size, record, status);
    }

    bool OnItsThread() const { return std::this_thread::get_id() == thread_; }

  private:
    ~Instance() = default;

    IntelDriver& driver_;
    const std::thread::id thread_ = std::this_thread::get_id();
    uint32_t references_ = 1;
};

// A display's own vendorType wins; otherwise the connector decides, and Unknown falls through to
// 6.
uint32_t IntelDisplayType(const Display& display) {
    if (display.vendorType) {
        return static_cast<uint32_t>(*display.vendorType);
    }
    switch (display.connector) {
        case Connector::Dp:
            return 7;
        case Connector::Hdmi:
            return 5;
        case Connector::Dvi:
        case Connector::ExternalPanel:
            return 3;
        case Connector::Crt:
            return 1;
        case Connector::EmbeddedDp:
        case Connector::LocalPanel:
            return 2;
        case Connector::Tv:
            return 4;
        case Connector::Unknown:
            break;
    }
    return 6;
}

IntelDriver::IntelDriver(DisplayTopology& topology) : topology_(topology) {}

IntelDriver::~IntelDriver() {
    Uninstall();
}

// The device source reads the topology's adapters each time it is queried, not once at install.
void IntelDriver::Install() {
    platform::RegisterComClass(
        platform::kCuiProgId, kCuiClassId,
        [this](const platform::Guid& iid, void** object) { return Create(iid, object); });
    platform::SetDisplayDeviceSource([this] {
        std::vector<platform::DisplayDevice> devices;
        for (const Adapter& a : topology_.Adapters()) {
            devices.push_back({a.deviceName, a.description});
        }
        return devices;
    });
    installed_ = true;
}

// Guarded by installed_, so the destructor's call after an explicit Uninstall does nothing.
void IntelDriver::Uninstall() {
    if (installed_) {
        platform::UnregisterComClass(platform::kCuiProgId);
        platform::SetDisplayDeviceSource(nullptr);
        installed_ = false;
    }
}

// The one-shot failure is checked before the one-shot null object, and both before the interface
// ID. Only a real instance counts toward live_ and created_.
platform::HResult IntelDriver::Create(const platform::Guid& iid, void** object) {
    std::lock_guard lock(mutex_);
    *object = nullptr;
    if (failCreate_) {
        const platform::HResult r = *failCreate_;
        failCreate_.reset();
        return r;
    }
    if (nullObject_) {
        nullObject_ = false;
        return platform::kComOk;
    }
    if (!(iid == platform::kCuiInterfaceId)) {
        return platform::kComNoInterface;
    }
    ++live_;
    ++created_;
    *object = static_cast<platform::CuiExternal*>(new Instance(*this));
    return platform::kComOk;
}

// Each setting covers only the next creation, since Create clears it when used.
void IntelDriver::FailCreate(platform::HResult result, bool nullObject) {
    std::lock_guard lock(mutex_);
    if (nullObject) {
        nullObject_ = true;
    } else {
        failCreate_ = result;
    }
}

void IntelDriver::OnLastRelease(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onLastRelease_ = std::move(callback);
}

// The callback is copied under the lock and run after it is released.
void IntelDriver::Released(const Instance& from) {
    std::function<void()> last;
    {
        std::lock_guard lock(mutex_);
        Call& call = Record({Method::Release, std::this_thread::get_id()});
        call.wrongThread = !from.OnItsThread();
        wrongThreadCalls_ += call.wrongThread ? 1 : 0;
        if (--live_ == 0) {
            last = onLastRelease_;
        }
    }
    if (last) {
        last();
    }
}

// The index counts only the matching adapter's non-LS-PCON displays. For displays [A, LS-PCON, B],
// index 1 yields B. Attached displays report status 2, others 0, and no match answers kComFalse.
platform::HResult IntelDriver::Enum(const Instance& from, const wchar_t* deviceName, uint32_t index,
                                    uint32_t* id, uint32_t* type, uint32_t* status) {
    std::lock_guard lock(mutex_);
    Call& call = Record({Method::EnumDisplay, std::this_thread::get_id()});
    call.address = index;
    if (!from.OnItsThread()) {
        call.wrongThread = true;
        ++wrongThreadCalls_;
        return call.result = platform::kComWrongThread;
    }
    for (const Adapter& a : topology_.Adapters()) {
        if (a.deviceName != deviceName) {
            continue;
        }
        uint32_t listed = 0;
        for (const Display& d : a.displays) {
            // Short-circuiting keeps listed from advancing on LS-PCON ports.
            if (d.Extra(kLsPconExtra) == 0 && listed++ == index) {
                *id = d.id;
                *type = IntelDisplayType(d);
                *status = d.attached ? 2 : 0;
                call.display = d.id;
                return call.result = platform::kComOk;
            }
        }
    }
    return call.result = platform::kComFalse;
}

platform::HResult IntelDriver::Request(const Instance& from, Method method,
                                       const platform::Guid& dataId, uint32_t size, uint8_t* record,
                                       uint32_t* status) {
    std::lock_guard lock(mutex_);
    Call& call = Record({method, std::this_thread::get_id()});
    call.size = size;
    if (!from.OnItsThread()) {
        call.wrongThread = true;
        ++wrongThreadCalls_;
        return call.result = platform::kComWrongThread;
    }
    // The LS-PCON data ID is accepted only while no adapter carries kNoLsPconExtra. A rejected ID
    // still returns kComOk, with the failure only in *status.
    call.lsPcon = dataId == platform::kCuiLsPconAuxRequestId;
    if (!(dataId == platform::kCuiAuxRequestId) && !(call.lsPcon && LsPconAccess())) {
        return *status = call.status = kCuiUnsupportedGuid, platform::kComOk;
    }
    // Checked before any field is read, so the offsets below stay inside the record.
    if (size != (call.lsPcon ? kLsPconRecordSize : kAuxRecordSize)) {
        return *status = call.status = kCuiCorruptBuffer, platform::kComOk;
    }
    // The LS-PCON record has 12 reserved bytes after its port field.
    const size_t shift = call.lsPcon ? 12 : 0;
    // Display ID at 0, then command, length and address at 4, 8 and 12, and data from 16, all
    // shifted by 12 for LS-PCON. The LS-PCON command is therefore at 16 and its data at 28.
    uint8_t* data = record + shift + 16;
    call.display = GetU32(record);
    call.command = GetU32(record + shift + 4);
    call.length = GetU32(record + shift + 8);
    call.address = GetU32(record + shift + 12);
    if (method == Method::SetData) {
        // Logged before the length is validated, so at most 16 bytes are kept. Rejected writes are
        // still recorded.
        call.data.assign(data, data + std::min<uint32_t>(call.length, 16));
    }
    // A matching injection answers in place of the display; no transfer is made.
    if (const Injection* injected = Injected(call)) {
        *status = call.status = injected->status;
        return call.result = injected->result;
    }
    *status = call.status = Carry(call, data);
    // Reached only with OK, so the length is already known to be 1 to 16.
    if (method == Method::GetData && call.status == kCuiOk) {
        call.data.assign(data, data + call.length);
    }
    return platform::kComOk;
}

// With recording off, every call reuses scratch_. The returned reference then holds only until the
// next recorded call.
IntelDriver::Call& IntelDriver::Record(const Call& call) {
    if (recording_) {
        return calls_.emplace_back(call);
    }
    scratch_ = call;  // keeps its data's storage
    return scratch_;
}

uint32_t IntelDriver::Carry(Call& call, uint8_t* data) {
    if (!Runs(call.method, call.command)) {
        return kCuiInvalidOperation;
    }
    // Checked after the method/command check, so a wrong command reports invalid operation even
    // with a bad size.
    if (call.length < 1 || call.length > 16) {
        return kCuiInvalidSize;
    }
    uint32_t status = kCuiOk;
    const std::optional<DisplayRef> ref = Target(call, &status);
    if (!ref) {
        return status;
    }
    // I2C commands use the low byte of the address field as the DDC address, and native ones use
    // the whole field.
    const uint8_t ddcAddr = static_cast<uint8_t>(call.address);
    switch (call.command) {
        case 0:
        case 4:
            return StatusOf(
                topology_.I2cWrite(*ref, ddcAddr, data, call.length, call.command == 0));
        case 1:
        case 5:
            return StatusOf(topology_.I2cRead(*ref, ddcAddr, data, call.length));
        case 8:
            return StatusOf(topology_.NativeWrite(*ref, call.address, data, call.length));
        default:
            return StatusOf(topology_.NativeRead(*ref, call.address, data, call.length));
    }
}

// The first display whose ID and record kind both match is taken. A detached match answers
// timeout, and no match answers invalid monitor.
std::optional<DisplayRef> IntelDriver::Target(const Call& call, uint32_t* status) const {
    const auto& adapters = topology_.Adapters();
    for (size_t a = 0; a < adapters.size(); ++a) {
        for (size_t d = 0; d < adapters[a].displays.size(); ++d) {
            const Display& display = adapters[a].displays[d];
            // LS-PCON ports answer only the LS-PCON record, displays only the ordinary one.
            const bool isLsPcon = display.Extra(kLsPconExtra) != 0;
            if (display.id != call.display || isLsPcon != call.lsPcon) {
                continue;
            }
            if (!display.attached) {
                *status = kCuiTimeout;
                return std::nullopt;
            }
            return DisplayRef{a, d};
        }
    }
    *status = kCuiInvalidMonitor;
    return std::nullopt;
}

// An injection field left empty matches any value. Skip and times counting belong to
// injections_.Take.
const IntelDriver::Injection* IntelDriver::Injected(const Call& call) {
    return injections_.Take([&](const Injection& i) {
        return (!i.method || *i.method == call.method) &&
               (!i.command || *i.command == call.command) &&
               (!i.address || *i.address == call.address);
    });
}

// A single adapter with kNoLsPconExtra set turns LS-PCON access off for all of them.
bool IntelDriver::LsPconAccess() const {
    return std::none_of(topology_.Adapters().begin(), topology_.Adapters().end(),
                        [](const Adapter& a) { return a.Extra(kNoLsPconExtra) != 0; });
}

void IntelDriver::Inject(const Injection& injection) {
    std::lock_guard lock(mutex_);
    injections_.Add(injection);
}

void IntelDriver::ClearInjections() {
    std::lock_guard lock(mutex_);
    injections_.Clear();
}

std::vector<IntelDriver::Call> IntelDriver::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Also resets the wrong-thread count, which is kept even while recording is off.
void IntelDriver::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    wrongThreadCalls_ = 0;
}

int IntelDriver::WrongThreadCalls() const {
    std::lock_guard lock(mutex_);
    return wrongThreadCalls_;
}

void IntelDriver::SetRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

int IntelDriver::LiveInstances() const {
    std::lock_guard lock(mutex_);
    return live_;
}

int IntelDriver::Created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

}  // namespace sim
