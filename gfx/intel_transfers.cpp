// The Intel back end's AUX transactions and its four transfers.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "gfx/gfx_lib_intel.h"
#include "gfx/intel_state.h"
#include "platform/text.h"

namespace gfx::intel {
namespace {

std::wstring CuiSuffix(int32_t code) {
    return L" (" + GetCuiErrorName(code) + L")";
}

constexpr BackendRules kIntelRules{
    .transferReset = BackendRules::TransferReset::Code,
    .errorSuffix = CuiSuffix,
};

constexpr size_t kChunk = 16;
constexpr uint32_t kMailboxCommandWindow = 0x20000;
constexpr int kMaxCalls = 6;

enum Command : uint32_t {
    kI2cWriteLast = 0,
    kI2cReadLast = 1,
    kI2cWriteMore = 4,
    kI2cReadMore = 5,
    kNativeWrite = 8,
    kNativeRead = 9,
};

bool IsLsPcon(uint32_t displayId) {
    return displayId >= 12 && displayId <= 15;
}

template <class Request>
constexpr bool kLsPcon = std::is_same_v<Request, CuiLsPconAuxRequest>;

// One request through get or set, sent again while the driver defers it: at most six calls with
// 5 ms after each deferred one, and a deferred write to the mailbox's command window only once.
// The CUI status; 2 for a command that is not sent, -1 without an instance, the HRESULT when the
// call failed with status 0. What both records' transactions share.
template <class Request>
int32_t RunCuiRequest(Request& request, const platform::Guid& dataId) {
    platform::CuiExternal* cui = State().instance;
    if (cui == nullptr) {
        return -1;
    }
    auto* record = reinterpret_cast<uint8_t*>(&request);
    uint32_t status = 2;
    for (int call = 1;; ++call) {
        const uint32_t command = request.command;
        const bool isSet =
            command == 0 || command == 2 || command == 4 || command == 6 || command == 8;
        const bool isGet = command == 1 || command == 5 || command == 9;
        platform::HResult hr = platform::kComFail;
        if (isSet) {
            hr = cui->SetData(dataId, sizeof request, record, &status);
        } else if (isGet) {
            hr = cui->GetData(dataId, sizeof request, record, &status);
        }
        if (hr >= 0 && status == 0) {
            return 0;
        }
        if (status == kCuiDefer) {
            DelayMicroseconds(5000);
            if ((isSet && request.address == kMailboxCommandWindow) || call == kMaxCalls) {
                return static_cast<int32_t>(kCuiDefer);
            }
            continue;
        }
        if (hr < 0 && status == 0) {
            return hr;
        }
        return static_cast<int32_t>(status);
    }
}

int32_t Transaction(CuiAuxRequest& request) {
    return CuiAuxTransaction(request);
}
int32_t Transaction(CuiLsPconAuxRequest& request) {
    return CuiLsPconAuxTransaction(request);
}

// Requests of at most 16 bytes for [0, length): command `more`, the last one `last`; the address
// advances from `address` with `advance`, else stays. Bytes go from `in` or into `out`. The
// first nonzero status ends it.
template <class Request>
int32_t RunChunks(Request& request, int32_t length, uint32_t more, uint32_t last, uint32_t address,
                  bool advance, const uint8_t* in, uint8_t* out) {
    for (int32_t o = 0; o < length; o += kChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(kChunk, length - o));
        request.command = o + static_cast<int32_t>(n) == length ? last : more;
        request.size = n;
        request.address = advance ? address + static_cast<uint32_t>(o) : address;
        std::fill(std::begin(request.data), std::end(request.data), 0);
        if (in != nullptr) {
            std::memcpy(request.data, in + o, n);
        }
        if (const int32_t s = Transaction(request); s != 0) {
            return s;
        }
        if (out != nullptr) {
            std::memcpy(out + o, request.data, n);
        }
    }
    return 0;
}

// Runs `body` on the record of the selected port, looked at once per transfer: an LS-PCON port
// takes the large record, any other the ordinary one; zeroed but for the port.
template <class Body>
GfxResult WithRequest(Body body) {
    const uint32_t port = State().selectedDisplay;
    if (IsLsPcon(port)) {
        CuiLsPconAuxRequest request{};
        request.port = port;
        return body(request);
    }
    CuiAuxRequest request{};
    request.displayId = port;
    return body(request);
}

// The checks every transfer starts with: arguments, a selected port; then the code is reset.
GfxResult Begin(bool argumentsGood) {
    if (!argumentsGood) {
        return GFX_BAD_ARGUMENT;
    }
    if (!State().common.PortReady()) {
        return GFX_NOT_READY;
    }
    State().common.ResetForTransfer();
    return GFX_OK;
}

template <class Request>
GfxResult Failed(int32_t status, const Request& /*request*/, const wchar_t* operation,
                 const wchar_t* step) {
    State().common.SetGfxError(status,
                               platform::FormatText(L"%ls%ls: %ls", operation,
                                                    kLsPcon<Request> ? L" (LS-PCON)" : L"", step));
    return GFX_LIB_ERROR;
}

// A write or native read: the checks, then the chunks from `in` or into `out`.
GfxResult Transfer(bool buffer, int32_t length, uint32_t more, uint32_t last, uint32_t address,
                   bool advance, const uint8_t* in, uint8_t* out, const wchar_t* operation) {
    if (const GfxResult r = Begin(buffer && length > 0); r) {
        return r;
    }
    return WithRequest([&](auto& request) {
        if (const int32_t s = RunChunks(request, length, more, last, address, advance, in, out)) {
            return Failed(s, request, operation, L"failed!");
        }
        return GFX_OK;
    });
}

}  // namespace

IntelState& State() {
    static IntelState state{nullptr, 0, BackendState(kIntelRules)};
    return state;
}

int32_t CuiAuxTransaction(CuiAuxRequest& request) {
    return RunCuiRequest(request, platform::kCuiAuxRequestId);
}

int32_t CuiLsPconAuxTransaction(CuiLsPconAuxRequest& request) {
    return RunCuiRequest(request, platform::kCuiLsPconAuxRequestId);
}

std::wstring GetCuiErrorName(int32_t code) {
    const uint16_t c = static_cast<uint16_t>(code);
    switch (c) {
        case 0:
            return L"";
        case 1:
            return L"registration error";
        case 2:
            return L"invalid event handle";
        case 3:
            return L"invalid event mask";
        case 4:
            return L"corrupt buffer";
        case 5:
            return L"unsupported GUID";
        case 6:
            return L"get configuration error";
        case 7:
            return L"deregistration error";
        case 8:
            return L"invalid monitor ID";
        case 9:
            return L"invliad config flag";
        case 10:
            return L"set configration error";
        case 0x25:
            return L"I_CUI_Failure";
        case 0x36:
            return L"invalid operation type";
        case 0x43:
            return L"invalid AUX device";
        case 0x44:
            return L"invalid AUX address";
        case 0x45:
            return L"invalid AUX data size";
        case 0x46:
            return L"AUX defer";
        case 0x47:
            return L"AUX timeout";
        case 0x48:
            return L"AUX incomplete write";
        case 0x50:
            return L"unsupported version";
        default:
            return platform::FormatText(L"Err code: 0x%04X", static_cast<unsigned>(c));
    }
}

void ResetIntelBackEnd() {
    State().instance = nullptr;
    State().selectedDisplay = 0;
    State().common.Reset();
    ClearTexts(g_GfxLibIntel);
}

}  // namespace gfx::intel

using gfx::intel::State;

uint16_t GfxLibIntel::GetMaxTransferSize() {
    return State().common.GetMaxTransferSize();
}

GfxResult GfxLibIntel::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    using namespace gfx::intel;
    if (const GfxResult r = Begin(buffer != nullptr && length != nullptr); r) {
        return r;
    }
    const uint16_t maxSize = GetMaxTransferSize();
    return WithRequest([&](auto& request) {
        const wchar_t* operation = L"DDC-AUX-Read";
        uint8_t reply[gfx::kMaxTransferSize] = {};
        if (const int32_t s =
                RunChunks(request, 2, kI2cReadMore, kI2cReadMore, ddcAddr, false, nullptr, reply)) {
            return Failed(s, request, operation, L"Reading len bytes failed!");
        }
        // The whole reply: source byte, length byte, (length byte - 0x80) data bytes, checksum.
        const int32_t total = reply[1] - 125;
        if (total > maxSize || total <= 0 || reply[0] != ddcAddr) {
            return GFX_BAD_REPLY;
        }
        if (const int32_t s = RunChunks(request, total - 2, kI2cReadMore, kI2cReadLast, ddcAddr,
                                        false, nullptr, reply + 2)) {
            return Failed(s, request, operation, L"Reading data failed!");
        }
        *length = std::max(total, 2);
        std::memcpy(buffer, reply, static_cast<size_t>(*length));
        return GFX_OK;
    });
}

GfxResult GfxLibIntel::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    return gfx::intel::Transfer(data != nullptr, length, gfx::intel::kI2cWriteMore,
                                gfx::intel::kI2cWriteLast, ddcAddr, false, data, nullptr,
                                L"DDC-AUX-Write");
}

GfxResult GfxLibIntel::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    return gfx::intel::Transfer(buffer != nullptr, length, gfx::intel::kNativeRead,
                                gfx::intel::kNativeRead, dpcdAddr, true, nullptr, buffer,
                                L"Native-AUX-Read");
}

GfxResult GfxLibIntel::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    return gfx::intel::Transfer(data != nullptr, length, gfx::intel::kNativeWrite,
                                gfx::intel::kNativeWrite, dpcdAddr, true, data, nullptr,
                                L"Native-AUX-Write");
}

void GfxLibIntel::ClearError() {
    State().common.ClearError();
}

int32_t GfxLibIntel::GetErrorCode() {
    return State().common.GetErrorCode();
}

std::wstring GfxLibIntel::GetErrorText() {
    return State().common.GetErrorText();
}
