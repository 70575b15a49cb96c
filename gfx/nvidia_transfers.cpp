// The NVIDIA back end's AUX transaction and its four transfers.
#include <algorithm>
#include <cstring>

#include "gfx/gfx_lib_nvidia.h"
#include "gfx/nvidia_state.h"
#include "platform/text.h"

namespace gfx::nvidia {
namespace {

using platform::NvAuxRequest;

constexpr int32_t kPiece = 16;
constexpr uint16_t kAfterHeaderUs = 500;
constexpr uint16_t kBeforeDdcWriteUs = 1500;
constexpr uint16_t kAfterDeferUs = 5000;
constexpr int kMaxCalls = 3;

// A request to the selected display.
NvAuxRequest NewRequest(uint32_t command, uint32_t address) {
    NvAuxRequest r{};
    r.version = platform::kNvAuxRequestVersion;
    r.displayId = g_dwNvDisplayId;
    r.command = command;
    r.address = address;
    std::copy(g_byNvPath.begin(), g_byNvPath.end(), r.path);
    return r;
}

// One request, sent again while the display defers it: at most three calls, 5 ms after each
// deferred one. 0 after an ACK; else the NVAPI status, or the reply (1 NACK, 2 deferred three
// times, any other value as it came: only an ACK carried the request). The reply field is set
// to kNoAuxOutcome before each call, so a driver that writes none has acknowledged nothing.
int32_t NvAuxTransaction(platform::NvDisplayHandle handle, NvAuxRequest& request) {
    for (int call = 1;; ++call) {
        request.reply = static_cast<uint32_t>(kNoAuxOutcome);
        const platform::NvStatus s = platform::NvCallInterface<platform::NvAuxTransactionFn>(
            platform::kNvAuxTransactionId, handle, &request, static_cast<uint32_t>(sizeof request));
        if (s != platform::kNvOk) {
            return s;
        }
        if (request.reply != platform::kNvAuxDefer) {
            return static_cast<int32_t>(request.reply);
        }
        DelayMicroseconds(kAfterDeferUs);
        if (call == kMaxCalls) {
            return platform::kNvAuxDefer;
        }
    }
}

// How a transfer cuts its bytes into requests of at most 16 bytes.
struct Pieces {
    uint32_t more;          // the command of a request that more follow
    uint32_t last;          // the command of the last request
    bool advance;           // the address advances with the bytes (native), else it stays (I2C)
    uint16_t waitUs;        // before each request
    const wchar_t* failed;  // the text kept with a failure
};

// Requests for [0, length) from `address`; bytes go from `in` or into `out`. The first nonzero
// result ends it.
int32_t RunPieces(NvAuxRequest& request, const Pieces& p, uint32_t address, int32_t length,
                  const uint8_t* in, uint8_t* out) {
    for (int32_t o = 0; o < length; o += kPiece) {
        const int32_t n = std::min(kPiece, length - o);
        request.command = o + n == length ? p.last : p.more;
        request.length = static_cast<uint32_t>(n - 1);
        request.address = p.advance ? address + static_cast<uint32_t>(o) : address;
        std::fill(std::begin(request.data), std::end(request.data), 0);
        if (in != nullptr) {
            std::memcpy(request.data, in + o, static_cast<size_t>(n));
        }
        DelayMicroseconds(p.waitUs);
        if (const int32_t r = NvAuxTransaction(g_hNvDisplay, request); r != 0) {
            return r;
        }
        if (out != nullptr) {
            std::memcpy(out + o, request.data, static_cast<size_t>(n));
        }
    }
    return 0;
}

// The checks every transfer starts with: arguments, a selected display; then the kept error
// is cleared.
GfxResult Begin(bool argumentsGood) {
    if (!argumentsGood) {
        return GFX_BAD_ARGUMENT;
    }
    if (!Common().PortReady()) {
        return GFX_NOT_READY;
    }
    Common().ResetForTransfer();
    return GFX_OK;
}

GfxResult Failed(int32_t result, const wchar_t* text) {
    SetGfxError(result, text);
    return GFX_LIB_ERROR;
}

// A write or a native read whole: its checks, then its requests.
GfxResult Transfer(const Pieces& p, uint32_t address, const uint8_t* in, uint8_t* out,
                   int32_t length) {
    if (const GfxResult r = Begin((in != nullptr || out != nullptr) && length > 0); r) {
        return r;
    }
    NvAuxRequest request = NewRequest(p.more, address);
    if (const int32_t r = RunPieces(request, p, address, length, in, out)) {
        return Failed(r, p.failed);
    }
    return GFX_OK;
}

}  // namespace

BackendState& Common() {
    static BackendState state(kNvidiaRules);
    return state;
}

}  // namespace gfx::nvidia

using gfx::nvidia::Common;
using gfx::nvidia::g_wNvTransferDelay;

uint16_t GfxLibNvidia::GetMaxTransferSize() {
    return Common().GetMaxTransferSize();
}

GfxResult GfxLibNvidia::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    if (const GfxResult r = gfx::nvidia::Begin(buffer != nullptr && length != nullptr); r) {
        return r;
    }
    // The whole reply is one I2C read: the header (source byte and length byte), then the rest.
    platform::NvAuxRequest request = gfx::nvidia::NewRequest(platform::kNvAuxI2cReadMore, ddcAddr);
    request.length = 1;
    if (const int32_t r = gfx::nvidia::NvAuxTransaction(gfx::nvidia::g_hNvDisplay, request)) {
        return gfx::nvidia::Failed(r, r == platform::kNvNoImplementation
                                          ? L"NVAPI not implemented!"
                                          : L"Reading 2 length-bytes failed");
    }
    uint8_t reply[gfx::kMaxTransferSize] = {request.data[0], request.data[1]};
    // Source, length byte, (length byte - 0x80) data bytes, checksum: at most 130 bytes.
    const int32_t total = reply[1] - 125;
    if (total < 3) {
        gfx::nvidia::SetGfxErrorText(platform::FormatText(L"Reply size (%d) not correct!", total));
        return GFX_BAD_REPLY;
    }
    if (reply[0] != ddcAddr) {
        gfx::nvidia::SetGfxErrorText(platform::FormatText(
            L"Reply format not correct! (data[0] = 0x%X)", static_cast<unsigned>(reply[0])));
        return GFX_BAD_REPLY;
    }
    gfx::DelayMicroseconds(gfx::nvidia::kAfterHeaderUs);
    const gfx::nvidia::Pieces pieces = {platform::kNvAuxI2cReadMore, platform::kNvAuxI2cReadLast,
                                        false, g_wNvTransferDelay, L"DdcAuxRead... failed!"};
    if (const int32_t r =
            gfx::nvidia::RunPieces(request, pieces, ddcAddr, total - 2, nullptr, reply + 2)) {
        return gfx::nvidia::Failed(r, pieces.failed);
    }
    *length = total;
    std::memcpy(buffer, reply, static_cast<size_t>(total));
    return GFX_OK;
}

GfxResult GfxLibNvidia::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    return gfx::nvidia::Transfer({platform::kNvAuxI2cWriteMore, platform::kNvAuxI2cWriteLast, false,
                                  gfx::nvidia::kBeforeDdcWriteUs, L"DdcAuxWrite... failed!"},
                                 ddcAddr, data, nullptr, length);
}

GfxResult GfxLibNvidia::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    return gfx::nvidia::Transfer({platform::kNvAuxNativeRead, platform::kNvAuxNativeRead, true,
                                  g_wNvTransferDelay, L"NativeAuxRead... failed!"},
                                 dpcdAddr, nullptr, buffer, length);
}

GfxResult GfxLibNvidia::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    return gfx::nvidia::Transfer({platform::kNvAuxNativeWrite, platform::kNvAuxNativeWrite, true,
                                  g_wNvTransferDelay, L"NativeAuxWrite... failed!"},
                                 dpcdAddr, data, nullptr, length);
}

void GfxLibNvidia::ClearError() {
    Common().ClearError();
}

int32_t GfxLibNvidia::GetErrorCode() {
    return Common().GetErrorCode();
}

std::wstring GfxLibNvidia::GetErrorText() {
    return Common().GetErrorText();
}
