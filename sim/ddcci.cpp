/*
 * Builds and checks the framed messages of the hub's DDC/CI link: FrameRequest lays out exactly
 * the bytes CheckRequest accepts, and FrameReply lays out what a chip answers.
 */
#include "sim/ddcci.h"

#include <algorithm>

namespace sim {

uint8_t XorOf(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) {
        x ^= b;
    }
    return x;
}

std::vector<uint8_t> FrameRequest(uint8_t ddcAddr, std::span<const uint8_t> command) {
    // The frame puts seven bytes around the command: source, length, 0xC2, two zero bytes (left
    // zero by the vector), count, command, checksum. A 2-byte command gives 9 bytes, length 0x86
    // and count 4.
    std::vector<uint8_t> msg(command.size() + 7);
    msg[0] = kHostSource;
    msg[1] = static_cast<uint8_t>(0x80 + command.size() + 4);
    msg[2] = 0xC2;
    msg[5] = static_cast<uint8_t>(command.size() + 2);
    std::copy(command.begin(), command.end(), msg.begin() + 6);
    msg.back() = static_cast<uint8_t>(ddcAddr ^ XorOf({msg.data(), msg.size() - 1}));
    return msg;
}

const char* CheckRequest(uint8_t ddcAddr, std::span<const uint8_t> msg,
                         std::span<const uint8_t>* command) {
    if (msg.size() < 8) {
        return "request too short";
    }
    if (msg.size() > 7 + 125) {
        return "request too long";
    }
    if (msg[0] != kHostSource) {
        return "wrong source byte";
    }
    // The length byte counts everything after itself except the checksum. For 9 bytes that is
    // 0x86, as FrameRequest writes.
    if (msg[1] != 0x80 + (msg.size() - 3)) {
        return "length byte does not match the message";
    }
    if (msg[2] != 0xC2 || msg[3] != 0x00 || msg[4] != 0x00) {
        return "wrong prefix";
    }
    if (msg[5] != msg.size() - 5) {
        return "count byte does not match the message";
    }
    if (static_cast<uint8_t>(ddcAddr ^ XorOf(msg.first(msg.size() - 1))) != msg.back()) {
        return "wrong checksum";
    }
    *command = msg.subspan(6, msg.size() - 7);
    return nullptr;
}

size_t FrameReply(uint8_t ddcAddr, std::span<const uint8_t> payload, uint8_t* out) {
    size_t n = 0;
    out[n++] = ddcAddr;
    // An empty payload gives three bytes: address, 0x80, checksum.
    if (payload.empty()) {
        out[n++] = 0x80;
    } else {
        out[n++] = static_cast<uint8_t>(0x80 + 3 + payload.size());
        out[n++] = 0xC2;
        out[n++] = 0x00;
        out[n++] = 0x00;
        for (uint8_t b : payload) {
            out[n++] = b;
        }
    }
    out[n] = static_cast<uint8_t>(0x50 ^ XorOf({out, n}));
    return n + 1;
}

}  // namespace sim
