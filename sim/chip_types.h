// The hub chip types and what each one fixes: addresses, flash geometry, identity defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

// Numbered as the system numbers them, so values can be compared across the wire.
enum class ChipType : uint32_t {
    None = 0,
    Kivrat4917 = 1,
    Kivrat4953 = 2,
    Sorvin = 3,
    Velquin = 4,
    Ostrel = 5,
};

enum class RunningImage : uint32_t { Irom = 1, BootCode = 2, App = 3 };

// Firmware file signature of each family.
enum class Signature { Srvn, Kvrt, Vlqn, Tolm };

using BranchId = std::array<char, 6>;

struct ChipTypeInfo {
    uint16_t driverRamAddr;   // where the ISP driver is loaded
    uint16_t driverBootAddr;  // the only start address the boot command accepts
    uint32_t flashBase;       // flash in the chip's memory map
    uint32_t flashSize;       // default flash size
    uint32_t bootBlockSize;   // boot code at the end of the flash
    uint32_t branchMirror;    // memory address mirroring DPCD 0x503..0x50C
    Signature signature;
    uint16_t regC802, reg8002;  // chip-ID registers
    uint8_t hwRev;              // default DPCD 0x509
    BranchId appId, bootId, iromId;
};

bool IsKnownType(ChipType type);
const ChipTypeInfo& TypeInfo(ChipType type);    // a known type
std::string_view SignatureText(Signature sig);  // "SRVN", "KVRT", "VLQN", "TOLM"
Signature SignatureOf(ChipType type);
std::string_view ChipTypeName(ChipType type);  // "sorvin", ... ("" for none)
ChipType ChipTypeFromName(std::string_view name);

}  // namespace sim
