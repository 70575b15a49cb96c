// Makers of the files the dock's tools take: hub chip firmware images and ISP driver files,
// laid out as the system reads them, with made-up content.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/chip_types.h"
#include "sim/firmware_layout.h"

namespace sim {

struct ImageSpec {
    Signature signature = Signature::Srvn;
    VersionBytes version;    // what a chip running the image reports at DPCD 0x50A..0x50C
    bool bootBlock = false;  // ends with a boot-code block
    uint16_t bootVersion = 0x0101;
    bool kivrat4953 = false;        // "KVRT" only: begins FF FF FF FF, naming a Kivrat [4953]
    uint32_t size = 0;              // 0: the flash size of the signature's chip type
    uint32_t contentSize = 0x9000;  // application bytes from offset 0 (with one blank 4 KiB gap)
    uint32_t seed = 1;
};

// The chip type an image of this signature is for (Kivrat [4917] for "KVRT").
ChipType TypeOfSignature(Signature sig);

// Empty when the image cannot be laid out (size too small for the trailers and content).
std::vector<uint8_t> MakeFirmwareImage(const ImageSpec& spec);

struct DriverSpec {
    uint32_t programSize = 0x1000;  // with a header: a multiple of 0x100, at most 0x4000
    bool sizeHeader = false;        // begins 00 (size / 0x100) 00 00
    uint32_t seed = 7;
};

// Empty when no driver file of 0x800 to 0x8000 bytes can be laid out so.
std::vector<uint8_t> MakeDriverFile(const DriverSpec& spec);

}  // namespace sim
