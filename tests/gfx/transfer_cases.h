// What the back ends' transfer tests build and compare: replies as the wire carries them, byte
// runs, the shape of the requests a driver saw, and one exchange with the hub chip.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "isp/gfx_lib.h"

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

// Source, length byte, (length byte - 0x80) data bytes, checksum.
inline Bytes Reply(uint8_t source, uint8_t lengthByte) {
    Bytes r = {source, lengthByte};
    for (int i = 0; i < lengthByte - 0x80; ++i) {
        r.push_back(static_cast<uint8_t>(i));
    }
    r.push_back(0x5A);
    return r;
}

inline Bytes Counting(size_t n, uint8_t from = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

struct Request {
    uint32_t command;
    uint32_t length;
    uint32_t address;
    bool operator==(const Request&) const = default;
};

// The command, length and address of each request a driver recorded.
template <class Call>
std::vector<Request> Shape(const std::vector<Call>& calls) {
    std::vector<Request> out;
    for (const Call& c : calls) {
        out.push_back({c.command, c.length, c.address});
    }
    return out;
}

inline const Bytes kProbe6E = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};

// The probe request, its 8-byte answer and a native read; true when all went through.
inline bool Exchange(GfxLib& gfx) {
    uint8_t reply[131];
    int32_t length = 0;
    uint8_t dpcd[4];
    return gfx.DdcAuxWrite(0x6E, kProbe6E.data(), 8) == GFX_OK &&
           gfx.DdcAuxRead(0x6E, reply, &length) == GFX_OK && length == 8 &&
           gfx.NativeAuxRead(0x100, dpcd, 4) == GFX_OK;
}

// The results of a DDC/CI write, a native read and a native write of n bytes.
inline std::vector<GfxResult> WritesAndNativeRead(GfxLib& gfx, int32_t n) {
    uint8_t buffer[131] = {};
    return {gfx.DdcAuxWrite(0x6E, buffer, n), gfx.NativeAuxRead(0x100, buffer, n),
            gfx.NativeAuxWrite(0x100, buffer, n)};
}

// The results of every transfer given a null buffer or length pointer.
inline std::vector<GfxResult> NullArguments(GfxLib& gfx) {
    uint8_t buffer[131] = {};
    int32_t length = 0;
    return {gfx.DdcAuxWrite(0x6E, nullptr, 4), gfx.NativeAuxRead(0x100, nullptr, 4),
            gfx.NativeAuxWrite(0x100, nullptr, 4), gfx.DdcAuxRead(0x6E, nullptr, &length),
            gfx.DdcAuxRead(0x6E, buffer, nullptr)};
}

}  // namespace gfxtest
