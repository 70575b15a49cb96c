// The simulated AMD display library over a display topology: adapters and their displays as the
// library reports them, DDC block access carried as I2C-over-AUX and native AUX requests carried
// to the display they name. Every call is checked (option, command index, send bytes, receive
// buffer, request record; a call before the context is created) and recorded with its thread; a
// test can inject results and statuses per call. Thread-safe.
//
// The entry points are plain functions (sim::adl_entry) that reach the current library: the one
// a test installed in this process, or the one the machine's module made (adl_library_module.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/adl.h"
#include "platform/sync.h"
#include "sim/display_topology.h"
#include "sim/faults.h"

namespace sim {

// Results the library gives (0: success).
inline constexpr int kAdlError = -1;
inline constexpr int kAdlNotCreated = -2;   // no context: Create has not run, or Destroy has
inline constexpr int kAdlBadArgument = -3;  // a call the library does not take (a violation)
// Status of a native AUX request the display did not acknowledge.
inline constexpr int32_t kAdlAuxNack = 4;

// The library's own knobs on the topology (see sim/README.md).
inline constexpr const char* kAdlIndexExtra = "adl.index";    // adapter: its ADL index
inline constexpr const char* kAdlActiveExtra = "adl.active";  // adapter: 0 inactive
// Adapter: the display query fails with this result, leaving its outputs alone.
inline constexpr const char* kAdlDisplayInfoFailsExtra = "adl.displayinfofails";
// Adapter: the display count the query reports, in place of the number of records it allocates.
inline constexpr const char* kAdlDisplayCountExtra = "adl.displaycount";
inline constexpr const char* kAdlLogicalExtra = "adl.logical";  // display: its logical index
inline constexpr const char* kAdlMappedExtra = "adl.mapped";    // display: 0 not mapped

class AdlLibrary {
  public:
    enum class Entry {
        Create,
        Destroy,
        NumberOfAdapters,
        AdapterInfo,
        DisplayInfo,
        AdapterActive,
        NativeAux,
        DdcBlockAccess,
    };

    // One call as the library saw it.
    struct Call {
        Entry entry;
        int adapter = 0;
        int display = 0;
        // DDC block access: its arguments (Create: option is its second argument).
        int option = 0;
        int commandIndex = 0;
        std::vector<uint8_t> send{};
        int receiveLength = 0;  // as passed
        bool receiveBuffer = false;
        // Native AUX: the request's fields as they came.
        int32_t size = 0;
        int32_t statusIn = 0;
        int32_t command = 0;
        uint32_t address = 0;
        int32_t length = 0;
        std::vector<uint8_t> data{};  // written, or read back
        int32_t status = 0;           // the status the request left with
        int result = 0;
        std::thread::id thread = std::this_thread::get_id();  // the caller's
    };

    // What a test makes matching calls answer, in place of the display: after `skip` of them,
    // `times` times (kAlways: every one from then on).
    struct Injection {
        Entry entry = Entry::NativeAux;
        int result = 0;  // nonzero: the call fails with it
        // Native AUX with result 0: the status the request gets; none: its status is left as it
        // came (the library reports nothing).
        std::optional<int32_t> status{};
        // ADL_Adapter_NumberOfAdapters_Get: the count it reports with its result.
        std::optional<int> count{};
        std::optional<bool> reads{};  // DDC block access and native AUX: reads or writes only
        int times = 1;
        int skip = 0;
    };

    explicit AdlLibrary(DisplayTopology& topology);
    ~AdlLibrary();
    AdlLibrary(const AdlLibrary&) = delete;
    AdlLibrary& operator=(const AdlLibrary&) = delete;

    // Makes this the current library and serves it in this process under the file name
    // (platform::RegisterModule), without the entry points named; may be called for both names.
    void Install(const std::wstring& fileName = platform::adl::kLibraryNames[0],
                 const std::set<std::string>& leftOut = {});
    void Uninstall();  // every name it was installed under

    // Create fails with this result until cleared (0).
    void FailCreate(int result);
    void Inject(const Injection& injection);
    void ClearInjections();

    std::vector<Call> Calls() const;
    std::vector<Call> Calls(Entry entry) const;
    void ClearCalls();
    int Creates() const;
    int Destroys() const;
    bool Created() const;
    int Violations() const;

    // The entry points.
    int Create(platform::adl::MallocCallback callback, int connectedOnly);
    int Destroy();
    int NumberOfAdapters(int* count);
    int AdapterInfo(uint8_t* records, int size);
    int DisplayInfo(int adapter, int* count, uint8_t** records, int forceDetect);
    int AdapterActive(int adapter, int* active);
    int NativeAux(int adapter, int display, uint8_t* request);
    int DdcBlockAccess(int adapter, int display, int option, int commandIndex, int sendSize,
                       uint8_t* send, int* receiveSize, uint8_t* receive);

  private:
    struct Found {
        const Adapter* adapter = nullptr;
        std::optional<DisplayRef> display{};
    };
    Found Find(int adapter, std::optional<int> logical) const;
    const Injection* Injected(Entry entry, bool reads);
    int End(Call call, int result);
    int Violation(Call call);

    DisplayTopology& topology_;
    // Held across the dock's transfers, which take time on the clock.
    mutable platform::Mutex mutex_;
    std::vector<Call> calls_;
    Injections<Injection> injections_;
    std::vector<std::wstring> installedAs_;
    platform::adl::MallocCallback callback_ = nullptr;
    int failCreate_ = 0;
    int creates_ = 0;
    int destroys_ = 0;
    int violations_ = 0;
    bool created_ = false;
};

// The library's ADL index of a topology adapter, its logical index of a display, and the
// connector type it reports.
int AdlAdapterIndex(const Adapter& adapter, size_t position);
int32_t AdlLogicalIndex(const Display& display, size_t position);
int32_t AdlConnectorType(const Display& display);

// Sets the library the entry points reach (null: every call gives kAdlNotCreated).
void SetCurrentAdl(AdlLibrary* library);
AdlLibrary* CurrentAdl();

// The entry points, with the library's own prototypes, on the current library.
namespace adl_entry {
int MainControlCreate(platform::adl::MallocCallback callback, int connectedOnly);
int MainControlDestroy();
int NumberOfAdaptersGet(int* count);
int AdapterInfoGet(uint8_t* records, int size);
int DisplayInfoGet(int adapter, int* count, uint8_t** records, int forceDetect);
int AdapterActiveGet(int adapter, int* active);
int NativeAuxChannelAccess(int adapter, int display, uint8_t* request);
int DdcBlockAccessGet(int adapter, int display, int option, int commandIndex, int sendSize,
                      uint8_t* send, int* receiveSize, uint8_t* receive);
// By export name; null for a name the library does not have.
void* ByName(const char* name);
}  // namespace adl_entry

}  // namespace sim
