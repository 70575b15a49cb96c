// Where firmware images keep their versions: the trailer at the end of the application and the
// boot code's trailer at the end of the image (and of the flash). The fixture makers write them,
// the chips read them back from flash to report what they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/chip_types.h"

namespace sim {

constexpr uint32_t kAppTrailerGap = 0x2000;  // app trailer's end before a boot-code block's end

// The three version bytes an application reports at DPCD 0x50A, 0x50B, 0x50C.
struct VersionBytes {
    uint8_t hi = 0, mid = 0, lo = 0;
    bool operator==(const VersionBytes&) const = default;
};

// Packs a Sorvin version (2-bit major, 9-bit minor, 5-bit build, third byte) into those bytes.
VersionBytes SorvinVersion(unsigned major, unsigned minor, unsigned build, uint8_t third);

// Writes an application trailer ending at `end`; `bootFollows` picks the layout of a file with
// a boot-code block. `end` must be at least 20.
void WriteAppTrailer(std::span<uint8_t> image, size_t end, Signature sig, bool bootFollows,
                     VersionBytes version);
// Writes the boot-code trailer at the very end of `image`.
void WriteBootTrailer(std::span<uint8_t> image, Signature sig, uint16_t bootVersion);

// The boot-code version held at the end of `flash`, if a boot-code trailer is there.
std::optional<uint16_t> ReadBootTrailer(std::span<const uint8_t> flash, Signature sig);
// The application's version, if its trailer is where it belongs.
std::optional<VersionBytes> ReadAppTrailer(std::span<const uint8_t> flash, Signature sig,
                                           bool bootPresent);

}  // namespace sim

namespace sim {

// ISP driver programs as the simulated chips recognise them in RAM: "ZDRV", their length
// (16-bit, little-endian), the CRC-16 of the bytes from offset 8 to the end (high byte first).
constexpr size_t kDriverHeader = 8;

// Lays out a driver program of program.size() bytes (at least kDriverHeader, at most 0xFFFF).
void WriteDriverProgram(std::span<uint8_t> program, uint32_t seed);
// True when `memory` starts with a whole, intact driver program.
bool IsDriverProgram(std::span<const uint8_t> memory);

// Deterministic filler for images and drivers.
void FillPattern(std::span<uint8_t> bytes, uint32_t seed);

}  // namespace sim
