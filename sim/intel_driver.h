// The simulated Intel graphics driver: its COM interface for outside tools over a display
// topology. It checks every request record (data ID, size, command, size field), carries the
// requests as I2C-over-AUX or native AUX transfers to the display they name, lets a test inject
// statuses per call, records every call with its thread, and refuses calls from a thread other
// than the one that created the instance, as COM does. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/sync.h"
#include "sim/display_topology.h"
#include "sim/faults.h"

namespace sim {

// The class ID the simulation registers for the driver's ProgID.
inline constexpr platform::Guid kCuiClassId = {
    0x5D1A7E40, 0x1C2B, 0x4E6F, {0x9A, 0x31, 0x62, 0x0D, 0x4B, 0x77, 0x28, 0xC5}};

// CUI statuses the driver answers with.
enum CuiStatus : uint32_t {
    kCuiOk = 0,
    kCuiCorruptBuffer = 4,    // a record of the wrong size for its data ID
    kCuiUnsupportedGuid = 5,  // an unknown data ID (or LS-PCON access turned off)
    kCuiInvalidMonitor = 8,   // no display (or LS-PCON port) of that ID
    kCuiFailure = 0x25,
    kCuiInvalidOperation = 0x36,  // a command the method does not run
    kCuiInvalidSize = 0x45,       // a size field outside 1..16
    kCuiDefer = 0x46,
    kCuiTimeout = 0x47,
};

// Displays with this extra value set are LS-PCON ports (IDs 12 to 15): not listed by the
// display enumeration, reached only through the 160-byte record.
inline constexpr const char* kLsPconExtra = "intel.lspcon";
// Set on any adapter: the driver has no LS-PCON access (its data ID is "unsupported").
inline constexpr const char* kNoLsPconExtra = "intel.nolspcon";

class IntelDriver {
  public:
    enum class Method { Release, EnumDisplay, GetData, SetData };

    // One call as the driver saw it.
    struct Call {
        Method method;
        std::thread::id thread;
        bool wrongThread = false;
        bool lsPcon = false;   // the 160-byte record
        uint32_t size = 0;     // the size argument
        uint32_t display = 0;  // the record's display ID or port
        uint32_t command = 0;
        uint32_t length = 0;  // the record's size field
        uint32_t address = 0;
        std::vector<uint8_t> data{};  // written, or read back
        uint32_t status = 0;
        platform::HResult result = 0;
    };

    // A status a test makes calls answer with, in place of the display: on the calls that
    // match (method and command when given), after `skip` of them, `times` times (kAlways:
    // every one from then on). A negative `result` fails the call itself.
    struct Injection {
        uint32_t status = kCuiDefer;
        platform::HResult result = 0;
        int times = 1;
        int skip = 0;
        std::optional<Method> method{};
        std::optional<uint32_t> command{};
        std::optional<uint32_t> address{};
    };

    explicit IntelDriver(DisplayTopology& topology);
    ~IntelDriver();
    IntelDriver(const IntelDriver&) = delete;
    IntelDriver& operator=(const IntelDriver&) = delete;

    // Makes the driver this process's "Igfxext.CUIExternal" and its topology's adapters the
    // OS's display adapters, until Uninstall (or the driver's end).
    void Install();
    void Uninstall();

    // Creates an instance (what the COM class factory does).
    platform::HResult Create(const platform::Guid& iid, void** object);
    // The next creations fail with this HRESULT, or succeed handing out null (tests).
    void FailCreate(platform::HResult result, bool nullObject = false);
    // Called with the driver's lock released when the last live instance is released.
    void OnLastRelease(std::function<void()> callback);

    void Inject(const Injection& injection);
    void ClearInjections();

    std::vector<Call> Calls() const;
    void ClearCalls();
    int WrongThreadCalls() const;  // counted also while recording is off
    // Recording the calls can be turned off (tests that make many runs).
    void SetRecording(bool on);
    int LiveInstances() const;
    int Created() const;

  private:
    class Instance;
    friend class Instance;

    platform::HResult Enum(const Instance& from, const wchar_t* deviceName, uint32_t index,
                           uint32_t* id, uint32_t* type, uint32_t* status);
    platform::HResult Request(const Instance& from, Method method, const platform::Guid& dataId,
                              uint32_t size, uint8_t* record, uint32_t* status);
    // The call's record: kept in the calls, or one scratch record while recording is off.
    Call& Record(const Call& call);
    uint32_t Carry(Call& call, uint8_t* data);
    std::optional<DisplayRef> Target(const Call& call, uint32_t* status) const;
    const Injection* Injected(const Call& call);
    void Released(const Instance& from);
    bool LsPconAccess() const;

    DisplayTopology& topology_;
    // Held across the dock's transfers, which take time on the clock.
    mutable platform::Mutex mutex_;
    std::vector<Call> calls_;
    bool recording_ = true;
    Call scratch_{Method::Release, {}};
    int wrongThreadCalls_ = 0;
    Injections<Injection> injections_;
    std::optional<platform::HResult> failCreate_;
    bool nullObject_ = false;
    std::function<void()> onLastRelease_;
    int live_ = 0;
    int created_ = 0;
    bool installed_ = false;
};

// The driver's type code for a display: its own, or its connector's.
uint32_t IntelDisplayType(const Display& display);

}  // namespace sim
