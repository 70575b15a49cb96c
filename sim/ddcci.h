// DDC/CI framing as the hub chips see it: requests from the host (source byte 0x51) and the
// chips' replies. Requests carry DDC address XOR every byte before the checksum; replies 0x50 XOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

constexpr uint8_t kHostSource = 0x51;
constexpr size_t kMaxReply = 3 + 127;  // source, length 0x80 + 127, checksum
constexpr uint8_t kAckPayload[] = {0x03, 0x0C};
constexpr uint8_t kNackPayload[] = {0x03, 0x0B};

uint8_t XorOf(std::span<const uint8_t> bytes);

// A whole request for the inner command (opcode and arguments) written to `ddcAddr`.
std::vector<uint8_t> FrameRequest(uint8_t ddcAddr, std::span<const uint8_t> command);

// Checks a request's framing; on success `command` is its opcode and arguments.
// Returns nullptr when well formed, else why not.
const char* CheckRequest(uint8_t ddcAddr, std::span<const uint8_t> msg,
                         std::span<const uint8_t>* command);

// A reply as it stands on the wire from `ddcAddr` for `payload` (count byte, echo, data);
// an empty payload is the null reply. Writes into out (kMaxReply bytes); gives its length.
size_t FrameReply(uint8_t ddcAddr, std::span<const uint8_t> payload, uint8_t* out);

}  // namespace sim
