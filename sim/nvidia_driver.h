// The simulated NVIDIA driver: NVAPI's functions over a display topology. Its GPUs are the
// topology's adapters (name: the adapter's description), their displays the adapters' displays.
// It reads and writes every record by its own field offsets and refuses a record whose version
// word or size is wrong with kNvIncompatibleVersion, so a layout mistake cannot pass. AUX requests
// go as I2C-over-AUX (8-bit DDC address; a request that ends the transaction closes it) or native
// AUX to the display whose handle, ID and path they carry; a request with another display's ID
// or path is refused. Tests inject statuses and reply values per function; every call is
// recorded with its thread. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/nvapi.h"
#include "platform/sync.h"
#include "sim/display_topology.h"
#include "sim/faults.h"

namespace sim {

// The driver's own values of the topology (sim/README.md).
namespace nv {
inline constexpr const char* kDriverVersion = "nv.driverVersion";  // adapter 0; default 53141
// Adapter: the count its display count query reports; default its number of displays.
inline constexpr const char* kDisplayCount = "nv.displayCount";
inline constexpr const char* kMstRoot = "nv.mstRoot";        // display: 1 an MST root node
inline constexpr const char* kMstNodes = "nv.mstNodes";      // its node count; default 1
inline constexpr const char* kNodeType = "nv.nodeType";      // node 0's connection type; default 0
inline constexpr const char* kConnectors = "nv.connectors";  // connector count; default 1
// "nv.connector1" .. "nv.connector3": the type of that connector entry; default the display's.
inline constexpr const char* kConnectorPrefix = "nv.connector";
inline constexpr const char* kOutputId = "nv.outputId";  // default 1 << its index on the GPU
inline constexpr const char* kDp = "nv.dp";  // DisplayPort flag; default: a DP or eDP connector
}  // namespace nv

class NvidiaDriver {
  public:
    enum class Fn {
        Initialize,
        EnumGpus,
        DisplayIds,  // `counting`: the count query (null array)
        FullName,
        DriverVersion,
        DisplayHandle,
        OutputId,
        ConnectorInfo,
        DisplayPortInfo,
        Topology,  // `counting`: the count query (null array)
        Aux,
        Unload,
    };

    // One call as the driver saw it.
    struct Call {
        Fn fn;
        std::thread::id thread;
        platform::NvStatus status = 0;
        uint32_t display = 0;  // the display ID the call concerns (0: none)
        bool counting = false;
        // Aux: the record's fields as the driver read them, and the reply it wrote.
        uint32_t handle = 0;
        uint32_t command = 0;
        uint32_t address = 0;
        uint32_t length = 0;  // data bytes (the field plus one)
        uint32_t reply = 0;
        std::vector<uint8_t> data{};  // written, or read back
        std::array<uint8_t, platform::kNvPathSize> path{};
    };

    // What a test makes matching calls answer, in place of the topology: on the calls of `fn`
    // that match (display, command, counting when given), after `skip` of them, `times` times
    // (kAlways: every one from then on). Aux with status 0 answers `reply` without carrying the
    // request, or with `leaveReply` writes no reply at all (the field stays as the request came).
    struct Injection {
        Fn fn = Fn::Aux;
        platform::NvStatus status = 0;
        uint32_t reply = platform::kNvAuxDefer;
        int times = 1;
        int skip = 0;
        std::optional<uint32_t> display{};
        std::optional<uint32_t> command{};
        std::optional<bool> counting{};
        bool leaveReply = false;
    };

    explicit NvidiaDriver(DisplayTopology& topology);
    ~NvidiaDriver();
    NvidiaDriver(const NvidiaDriver&) = delete;
    NvidiaDriver& operator=(const NvidiaDriver&) = delete;

    // Makes this driver the process's "nvapi64.dll" until Uninstall (or its end); Uninstall
    // also unloads it from the NVAPI stand-in.
    void Install();
    void Uninstall();
    // Called when NVAPI unloads the driver (a machine's driver saves its dock then).
    void OnUnload(std::function<void()> callback);

    void Inject(const Injection& injection);
    void ClearInjections();

    std::vector<Call> Calls() const;
    std::vector<Call> AuxCalls() const;
    void ClearCalls();
    // Every call counts; recording them can be turned off (benchmarks).
    uint64_t CallCount() const;
    void SetRecording(bool on);

    // The display's handle and the topology path its AUX requests must carry (all zero unless
    // it is an MST root node).
    static platform::NvDisplayHandle HandleOf(DisplayRef ref);
    static std::array<uint8_t, platform::kNvPathSize> NodePath(uint32_t displayId, uint32_t node);
    static platform::NvPhysicalGpuHandle GpuHandleOf(size_t adapter);

    // The functions the driver hands out (records as raw bytes at their offsets).
    platform::NvStatus Initialize();
    platform::NvStatus EnumGpus(platform::NvPhysicalGpuHandle* gpus, uint32_t* count);
    platform::NvStatus DisplayIds(platform::NvPhysicalGpuHandle gpu, uint8_t* ids, uint32_t* count);
    platform::NvStatus FullName(platform::NvPhysicalGpuHandle gpu, char* name);
    platform::NvStatus DriverVersion(uint32_t* version, char* branch);
    platform::NvStatus DisplayHandle(uint32_t displayId, platform::NvDisplayHandle* handle);
    platform::NvStatus OutputId(platform::NvDisplayHandle handle, uint32_t* outputId);
    platform::NvStatus ConnectorInfo(platform::NvPhysicalGpuHandle gpu, uint32_t outputId,
                                     uint8_t* info);
    platform::NvStatus DisplayPortInfo(platform::NvDisplayHandle handle, uint32_t outputId,
                                       uint8_t* info);
    platform::NvStatus Topology(uint32_t displayId, uint8_t* nodes, uint32_t* count);
    platform::NvStatus Aux(platform::NvDisplayHandle handle, uint8_t* request, uint32_t size);
    void Unload();

  private:
    Call& Record(Fn fn, uint32_t display = 0, bool counting = false);
    const Injection* Injected(const Call& call);
    // Records the call's outcome; an injected status replaces `status` when one fires.
    platform::NvStatus Finish(Call& call, platform::NvStatus status);
    std::optional<DisplayRef> ByHandle(platform::NvDisplayHandle handle) const;
    std::optional<DisplayRef> ByOutput(platform::NvPhysicalGpuHandle gpu, uint32_t outputId) const;
    std::optional<size_t> Gpu(platform::NvPhysicalGpuHandle gpu) const;
    uint32_t OutputIdOf(DisplayRef ref) const;
    platform::NvStatus Carry(Call& call, DisplayRef ref, uint8_t* data);

    DisplayTopology& topology_;
    // Held across the dock's transfers, which take time on the clock.
    mutable platform::Mutex mutex_;
    std::vector<Call> calls_;
    uint64_t callCount_ = 0;
    bool recording_ = true;
    Call scratch_{};  // the call being served while recording is off
    Injections<Injection> injections_;
    std::function<void()> onUnload_;
    bool installed_ = false;
};

// The driver library's entry point: the function of that interface ID of the driver made
// current with SetCurrentNvidiaDriver (Install does), or null.
void* NvidiaQueryInterface(uint32_t id);
void SetCurrentNvidiaDriver(NvidiaDriver* driver);

// The driver's connector type code for a display's connector ("nv.connectorN" or the display's
// own type code when given).
uint32_t NvidiaConnectorType(const Display& display);

}  // namespace sim
