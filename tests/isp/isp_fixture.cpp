/*
 * Counts the virtual clock's recorded waits by kind and exact duration, and builds the firmware
 * and driver images the tests feed to the engine, with trailers laid out per signature.
 */
#include "tests/isp/isp_fixture.h"

#include <cstring>

namespace isptest {

uint64_t IspTest::SpinsOf(uint64_t ms) const {
    uint64_t n = 0;
    for (const platform::WaitRecord& w : clock_.Waits()) {
        // Only waits of exactly ms × 1000 microseconds count, so a 15 ms spin is not counted as a
        // 30 ms one.
        n += w.kind == platform::WaitRecord::Kind::Spin && w.microseconds == ms * 1000;
    }
    return n;
}

uint64_t IspTest::SleepsOf(uint64_t ms) const {
    uint64_t n = 0;
    for (const platform::WaitRecord& w : clock_.Waits()) {
        n += w.kind == platform::WaitRecord::Kind::Sleep && w.microseconds == ms * 1000;
    }
    return n;
}

std::vector<uint8_t> FwImage(const FwSpec& spec) {
    std::vector<uint8_t> img(spec.size, 0xFF);
    for (uint32_t i = 0; i < spec.content && i < spec.size; ++i) {
        // The values run from 0 to 250 and are never 0xFF, so every content byte reads as data;
        // adding i >> 9 shifts the pattern for each 512-byte block.
        img[i] = static_cast<uint8_t>((i * 7 + (i >> 9)) % 251);
    }
    if (spec.blankStart) {
        // This runs after the fill, so the first four bytes are blank even when they fall inside
        // the content.
        std::memset(img.data(), 0xFF, 4);
    }
    uint8_t* end = img.data() + img.size();
    const bool boot = spec.bootVersion > 0;
    if (std::strcmp(spec.sig, "TOLM") == 0) {
        // TOLM layout: t at end - 20, the signature at end - 8, the boot version low byte first at
        // end - 12, and the marker at end - 2.
        std::memcpy(end - 20, spec.t, 3);
        std::memcpy(end - 8, "TOLM", 4);
        if (boot) {
            end[-12] = static_cast<uint8_t>(spec.bootVersion);
            end[-11] = static_cast<uint8_t>(spec.bootVersion >> 8);
            end[-2] = 0xBC;
        }
        return img;
    }
    std::memcpy(end - 20, spec.t, 3);
    std::memcpy(end - 16, spec.sig, 4);
    if (boot) {
        // The boot version overwrites t's first two bytes, leaving only t[2] in place.
        end[-20] = static_cast<uint8_t>(spec.bootVersion);
        end[-19] = static_cast<uint8_t>(spec.bootVersion >> 8);
        if (std::strcmp(spec.sig, "SRVN") == 0) {
            end[-12] = 0xBC;
        } else {
            end[-10] = 0xBC;
        }
        // The application trailer a sits 0x2000 bytes before the trailer starts, at end - 20 -
        // 0x2000.
        std::memcpy(end - 0x2014, spec.a, 3);
    }
    return img;
}

std::vector<uint8_t> DriverImage(uint32_t size) {
    std::vector<uint8_t> img(size);
    for (uint32_t i = 0; i < size; ++i) {
        // The byte values wrap modulo 256.
        img[i] = static_cast<uint8_t>(0x20 + i * 13);
    }
    img[0] = 0x20;
    return img;
}

}  // namespace isptest
