// COM as the Intel back end uses it: per-thread initialisation, the class registry looked up by
// ProgID, instance creation, and the Intel graphics driver's interface for outside tools. Classes
// come from the simulated machine (system/com_classes.txt: ProgID, {CLSID} and the module that
// serves the class, separated by tabs) or are registered in this process by tests. A real machine
// registers none, so creating the Intel driver's instance fails as on a PC without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using HResult = int32_t;  // negative: failure

inline constexpr HResult kComOk = 0;
inline constexpr HResult kComFalse = 1;  // success; COM was already initialised on the thread
inline constexpr HResult kComFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kComNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kComClassNotRegistered = static_cast<HResult>(0x80040154);
inline constexpr HResult kComInvalidProgId = static_cast<HResult>(0x800401F3);
inline constexpr HResult kComNotInitialized = static_cast<HResult>(0x800401F0);
inline constexpr HResult kComWrongThread = static_cast<HResult>(0x8001010E);

inline constexpr uint32_t kComContextServer = 0x17;  // in-process, local or remote server

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const Guid&) const = default;
};
// "{F932C038-6484-45CA-8FA1-7C8C279F7AEE}" (braces required, hex digits of either case).
std::optional<Guid> ParseGuid(std::wstring_view text);
std::wstring GuidText(const Guid& guid);

// Initialisation counts of the calling thread: the first call gives kComOk, later ones
// kComFalse; each needs its ComUninitialize.
HResult ComInitialize();
void ComUninitialize();
int ComInitCount();

// The class registered under a ProgID; kComInvalidProgId when there is none.
HResult ComClassFromProgId(const wchar_t* progId, Guid* classId);
// A new instance of the class with the interface asked for. Needs COM initialised on the thread
// (else kComNotInitialized); kComClassNotRegistered when no class has that ID.
HResult ComCreateInstance(const Guid& classId, void* outer, uint32_t context, const Guid& iid,
                          void** object);

// A class served in this process (a test's simulated driver): makes an instance with the
// interface asked for.
using ComFactory = std::function<HResult(const Guid& iid, void** object)>;
void RegisterComClass(const std::wstring& progId, const Guid& classId, ComFactory factory);
void UnregisterComClass(const std::wstring& progId);

// What a class module in the machine's system folder exports to make an instance.
using ComModuleCreate = HResult (*)(const Guid* classId, const Guid* iid, void** object);
inline constexpr const char* kComModuleCreateEntry = "DockComCreateInstance";

// The Intel graphics driver's interface for outside tools ("Igfxext.CUIExternal").
inline constexpr const wchar_t* kCuiProgId = L"Igfxext.CUIExternal";
inline constexpr Guid kCuiInterfaceId = {
    0xF932C038, 0x6484, 0x45CA, {0x8F, 0xA1, 0x7C, 0x8C, 0x27, 0x9F, 0x7A, 0xEE}};
// Data identifiers of the driver's AUX request records.
inline constexpr Guid kCuiAuxRequestId = {
    0xBFB9816C, 0xAEB0, 0x434B, {0x99, 0xF3, 0x0F, 0x94, 0xE6, 0xBE, 0xBF, 0x0D}};
inline constexpr Guid kCuiLsPconAuxRequestId = {
    0xC3E437B6, 0x53F9, 0x42AA, {0xA5, 0x40, 0x87, 0x1F, 0x1E, 0x10, 0x7D, 0xFD}};

// The two request records the get and set methods run, one AUX request of at most 16 data
// bytes each (fields little-endian): to an ordinary display, under kCuiAuxRequestId ...
struct CuiAuxRequest {
    uint32_t displayId;
    uint32_t command;  // the AUX request code: bit 3 native, bit 2 the I2C goes on, bit 0 read
    uint32_t size;     // data bytes, 1 to 16
    uint32_t address;  // native: the DPCD address of the first byte; I2C: the 8-bit DDC address
    uint8_t data[16];  // write: the bytes, the rest zero; read: zero before, the bytes after
};
// ... and to an LS-PCON port (12 to 15), under kCuiLsPconAuxRequestId.
struct CuiLsPconAuxRequest {
    uint32_t port;
    uint32_t reserved1[3];
    uint32_t command;
    uint32_t size;
    uint32_t address;
    uint8_t data[16];
    uint8_t reserved2[116];
};
static_assert(sizeof(CuiAuxRequest) == 32 && offsetof(CuiAuxRequest, command) == 4 &&
              offsetof(CuiAuxRequest, size) == 8 && offsetof(CuiAuxRequest, address) == 12 &&
              offsetof(CuiAuxRequest, data) == 16);
static_assert(sizeof(CuiLsPconAuxRequest) == 160 && offsetof(CuiLsPconAuxRequest, command) == 16 &&
              offsetof(CuiLsPconAuxRequest, size) == 20 &&
              offsetof(CuiLsPconAuxRequest, address) == 24 &&
              offsetof(CuiLsPconAuxRequest, data) == 28);

class CuiExternal {
  public:
    // The reference count left (not to be relied on).
    virtual uint32_t Release() = 0;
    // Display `index` of the adapter with this device name: 0 and its ID, type and status while
    // the adapter has a display there, nonzero past the last.
    virtual HResult EnumDisplay(const wchar_t* deviceName, uint32_t index, uint32_t* id,
                                uint32_t* type, uint32_t* status) = 0;
    // Run a read (GetData) or write (SetData) request: the record of `size` bytes under its data
    // identifier; *status receives the driver's status (0 success).
    virtual HResult GetData(const Guid& dataId, uint32_t size, uint8_t* record,
                            uint32_t* status) = 0;
    virtual HResult SetData(const Guid& dataId, uint32_t size, uint8_t* record,
                            uint32_t* status) = 0;

  protected:
    ~CuiExternal() = default;  // released, never deleted by its users
};

}  // namespace platform
