// Profile files in the encodings the system reads: the fuzzer's bytes as they are, or taken as
// UTF-8 text and stored as UTF-16LE with its BOM, so that one seed serves both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

std::vector<uint8_t> Utf16LeFile(std::span<const uint8_t> utf8);

// `bytes` as they are, or as a UTF-16LE file when `utf16` is set.
std::vector<uint8_t> ProfileFile(std::span<const uint8_t> bytes, bool utf16);

}  // namespace fuzz
