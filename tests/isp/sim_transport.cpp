/*
 * Carries each engine transfer to the simulated dock and turns the dock's outcome into a
 * GfxResult. Every transfer method counts itself and clears the error record, then rejects null
 * pointers (and, except for DDC reads, lengths below 1) with GFX_BAD_ARGUMENT. It then passes the
 * dock's Transfer through Outcome.
 */
#include "tests/isp/sim_transport.h"

#include <cstring>

#include "platform/text.h"
#include "tests/isp/alloc_count.h"

namespace isptest {

GfxResult SimTransport::Outcome(const sim::Transfer& t, const wchar_t* what) {
    if (t.ok()) {
        return GFX_OK;
    }
    const GfxResult r = VendorFailure(
        t.vendorCode, platform::FormatText(L"%ls: %s (0x%X)", what, sim::WireName(t.wire),
                                           static_cast<unsigned>(t.vendorCode)));
    // A Fail that carries its own result returns that result with the vendor code still recorded.
    // For example, Fail with Result(ISP_DEFER) and Vendor(0x42) yields ISP_DEFER and error code
    // 0x42.
    return t.wire == sim::Wire::Fail && t.result != 0 ? static_cast<GfxResult>(t.result) : r;
}

GfxResult SimTransport::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    TransportScope scope;
    ++counts[1];
    ClearError();
    if (buffer == nullptr || length == nullptr) {
        return GFX_BAD_ARGUMENT;
    }
    uint8_t raw[131];
    size_t n = 0;
    const GfxResult r = Outcome(dock_.DdcRead(ddcAddr, raw, sizeof raw, &n), L"DDC read");
    if (r != GFX_OK) {
        return r;
    }
    // A reply must name the address it came from and have a length byte of at least 0x7E. The
    // length returned is that byte minus 125, so 0x80 gives 3 and 0xFF gives 130.
    if (n < 2 || raw[0] != ddcAddr || raw[1] < 0x7E) {
        return GFX_BAD_REPLY;
    }
    std::memcpy(buffer, raw, n);
    *length = raw[1] - 125;
    return GFX_OK;
}

GfxResult SimTransport::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    TransportScope scope;
    ++counts[0];
    ClearError();
    if (data == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    return Outcome(dock_.DdcWrite(ddcAddr, data, static_cast<size_t>(length)), L"DDC write");
}

GfxResult SimTransport::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    TransportScope scope;
    ++counts[2];
    ClearError();
    if (buffer == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    return Outcome(dock_.NativeRead(dpcdAddr, buffer, static_cast<size_t>(length)), L"AUX read");
}

GfxResult SimTransport::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    TransportScope scope;
    ++counts[3];
    ClearError();
    if (data == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    return Outcome(dock_.NativeWrite(dpcdAddr, data, static_cast<size_t>(length)), L"AUX write");
}

}  // namespace isptest
