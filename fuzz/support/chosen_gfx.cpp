/*
 * Implements the transport whose answers the fuzzer picks: each transfer takes a choice from Next,
 * then passes the dock's result through Outcome, fails through ChosenFailure, or rewrites what a
 * read hands back. A read queries the dock before the choice, but a write queries it only after.
 * errorCode_ and errorText_ are shared by all transfers: each transfer zeroes the code first, and
 * a failure records its code only while the code is still zero.
 */
#include "fuzz/support/chosen_gfx.h"

#include <algorithm>
#include <cstring>

namespace fuzz {
namespace {

constexpr uint8_t kReplySeed = 0x50;  // a reply's checksum starts from this

// Results a failing transfer may give: the transport's own, the engine's defer, raw statuses.
constexpr int32_t kResults[] = {GFX_NOT_READY,
                                GFX_BAD_ARGUMENT,
                                GFX_NOT_FOUND,
                                GFX_LIB_ERROR,
                                GFX_BAD_REPLY,
                                12,
                                1,
                                -1,
                                8,
                                11,
                                0x46,
                                static_cast<int32_t>(0x80004005)};

// XOR of the n bytes folded onto kReplySeed; with n = 0 the result is the seed itself.
uint8_t Checksum(const uint8_t* bytes, size_t n) {
    uint8_t sum = kReplySeed;
    for (size_t i = 0; i < n; ++i) {
        sum ^= bytes[i];
    }
    return sum;
}

}  // namespace

// One input byte gives one choice: the top three bits pick the kind and the low five give a count.
// Bytes 0x00 to 0x5F pass now and let up to 31 more transfers pass without reading input; 0x60 to
// 0x7F multiply the count by 32 (0x65 gives 160 more). From 0x80, 0xA0, 0xC0 and 0xE0 up, the byte
// gives Fail, Replace, Bend or Nothing.
ChosenGfx::Choice ChosenGfx::Next() {
    if (passing_ > 0) {
        --passing_;
        return Choice::Pass;
    }
    if (in_.Empty()) {
        return Choice::Pass;
    }
    const uint8_t c = in_.Byte();
    const uint32_t arg = c & 0x1F;
    switch (c >> 5) {
        case 0:
        case 1:
        case 2:
            passing_ = arg;
            return Choice::Pass;
        case 3:
            passing_ = arg * 32;
            return Choice::Pass;
        case 4:
            return Choice::Fail;
        case 5:
            return Choice::Replace;
        case 6:
            return Choice::Bend;
        default:
            return Choice::Nothing;
    }
}

// A byte modulo the 12 entries picks the result. A vendor code is read only for GFX_LIB_ERROR, and
// only when none is kept yet.
GfxResult ChosenGfx::ChosenFailure() {
    const int32_t result = kResults[in_.Byte() % std::size(kResults)];
    if (result == GFX_LIB_ERROR && errorCode_ == 0) {
        errorCode_ = static_cast<int32_t>(in_.U32());
        errorText_ = L"chosen vendor failure";
    }
    return static_cast<GfxResult>(result);
}

// A failed wire transfer returns its own nonzero result; any other failure becomes GFX_LIB_ERROR.
// The dock's vendor code is kept only if no code is recorded yet.
GfxResult ChosenGfx::Outcome(const sim::Transfer& t) {
    if (t.ok()) {
        return GFX_OK;
    }
    if (errorCode_ == 0) {
        errorCode_ = t.vendorCode;
        errorText_ = L"dock failure";
    }
    return t.wire == sim::Wire::Fail && t.result != 0 ? static_cast<GfxResult>(t.result)
                                                      : GFX_LIB_ERROR;
}

void ChosenGfx::ClearError() {
    errorCode_ = 0;
    errorText_.clear();
}

GfxResult ChosenGfx::DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        return GFX_BAD_ARGUMENT;
    }
    errorCode_ = 0;
    uint8_t raw[kMaxTransfer] = {};
    size_t n = 0;
    // The dock is read before the choice, so the dock's state advances whatever the fuzzer then
    // does to the reply.
    const sim::Transfer t = dock_.DdcRead(ddcAddr, raw, sizeof raw, &n);
    switch (Next()) {
        case Choice::Pass:
            if (const GfxResult r = Outcome(t); r != GFX_OK) {
                return r;
            }
            break;
        case Choice::Fail:
            return ChosenFailure();
        case Choice::Replace:
            std::memset(raw, 0, sizeof raw);
            raw[0] = ddcAddr;
            if (in_.Bit()) {
                // A well-framed reply: prefix, the fuzzer's payload, the right checksum.
                const size_t payload = in_.Upto(124);
                // The length byte is 0x80 plus the 3 framing bytes plus the payload. For example,
                // a 10-byte payload gives 0x8D, which means 0x8D - 125 = 16 bytes, with the
                // checksum at raw[15]. raw[3] and raw[4] stay zero.
                raw[1] = static_cast<uint8_t>(0x80 + 3 + payload);
                raw[2] = 0xC2;
                const auto bytes = in_.Take(payload);
                std::copy(bytes.begin(), bytes.end(), raw + 5);
                raw[payload + 5] = Checksum(raw, payload + 5);
            } else {
                // Any length byte from 0x7E to 0xFF is possible, and the bytes after the header
                // come from the fuzzer, with no checksum made right. For example, 0x80 means 3
                // bytes, so one byte is taken for raw[2].
                raw[1] = static_cast<uint8_t>(0x7E + in_.Upto(0x81));
                const auto bytes = in_.Take(static_cast<size_t>(std::max(raw[1] - 125 - 2, 0)));
                std::copy(bytes.begin(), bytes.end(), raw + 2);
            }
            break;
        case Choice::Bend: {
            if (const GfxResult r = Outcome(t); r != GFX_OK) {
                return r;
            }
            // XOR with an odd value always changes the byte; with n = 0 the byte changed is
            // raw[0].
            const size_t at = n > 0 ? in_.Byte() % n : 0;
            raw[at] ^= static_cast<uint8_t>(in_.Byte() | 1);
            // Optionally the checksum is made right again at the last byte the length byte claims,
            // so that a bent payload gets past the checksum test.
            if (in_.Bit() && raw[1] >= 0x7E) {
                const size_t total = static_cast<size_t>(raw[1] - 125);
                raw[total - 1] = Checksum(raw, total - 1);
            }
            break;
        }
        case Choice::Nothing:
            raw[0] = ddcAddr;
            raw[1] = 0x80;
            raw[2] = Checksum(raw, 2);
            break;
    }
    // What every back end refuses before handing a reply over.
    if (raw[0] != ddcAddr || raw[1] < 0x7E) {
        return GFX_BAD_REPLY;
    }
    *length = raw[1] - 125;
    // Lengths run from 1 (0x7E) to 130 (0xFF), within kMaxTransfer. At least the address and
    // length bytes are copied.
    std::memcpy(buffer, raw, static_cast<size_t>(std::max(*length, 2)));
    return GFX_OK;
}

// Fail and Nothing keep the write from reaching the dock, and Nothing still reports success. Pass,
// Replace and Bend all hand the data to the dock unchanged.
GfxResult ChosenGfx::Write(bool ddc, uint32_t address, const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    errorCode_ = 0;
    switch (Next()) {
        case Choice::Fail:
            return ChosenFailure();
        case Choice::Nothing:
            return GFX_OK;
        default:
            break;
    }
    const auto n = static_cast<size_t>(length);
    return Outcome(ddc ? dock_.DdcWrite(static_cast<uint8_t>(address), data, n)
                       : dock_.NativeWrite(address, data, n));
}

GfxResult ChosenGfx::DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    return Write(true, ddcAddr, data, length);
}

GfxResult ChosenGfx::NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    return Write(false, dpcdAddr, data, length);
}

GfxResult ChosenGfx::NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length < 1) {
        return GFX_BAD_ARGUMENT;
    }
    errorCode_ = 0;
    const auto n = static_cast<size_t>(length);
    const sim::Transfer t = dock_.NativeRead(dpcdAddr, buffer, n);
    switch (Next()) {
        case Choice::Pass:
            return Outcome(t);
        case Choice::Fail:
            return ChosenFailure();
        case Choice::Replace: {
            std::memset(buffer, 0, n);
            const auto bytes = in_.Take(n);
            std::copy(bytes.begin(), bytes.end(), buffer);
            return GFX_OK;
        }
        case Choice::Bend:
            // Bend skips Outcome, so a failed dock read still returns GFX_OK with one byte
            // flipped.
            buffer[in_.Byte() % n] ^= static_cast<uint8_t>(in_.Byte() | 1);
            return GFX_OK;
        case Choice::Nothing:
            std::memset(buffer, 0, n);
            return GFX_OK;
    }
    return GFX_OK;
}

}  // namespace fuzz
