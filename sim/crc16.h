// The CRC-16 that guards each flash block: polynomial 0x1021, initial value 0x1021, MSB first,
// no reflection, no final XOR.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

uint16_t Crc16(std::span<const uint8_t> bytes);

}  // namespace sim
