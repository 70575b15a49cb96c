/*
 * Feeds each byte in MSB first; whenever a data bit differs from the register's top bit, the
 * shifted register is XORed with 0x1021.
 */
#include "sim/crc16.h"

namespace sim {

uint16_t Crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0x1021;
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool differs = ((b >> bit) & 1) != ((crc >> 15) & 1);
            crc = static_cast<uint16_t>(crc << 1);
            if (differs) {
                crc ^= 0x1021;
            }
        }
    }
    return crc;
}

}  // namespace sim
