// The fuzzer's bytes, taken from the front in the order the target and the stand-ins it installs
// ask for them. Once they are used up every read gives zero (and no bytes), so a run always ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : rest_(data, size) {}

    bool Empty() const { return rest_.empty(); }
    size_t Left() const { return rest_.size(); }

    uint8_t Byte() {
        if (rest_.empty()) {
            return 0;
        }
        const uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // Little-endian, from as many bytes as are left.
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    // 0 to max (a byte's worth of choice is enough for the counts the targets take).
    uint32_t Upto(uint32_t max) { return max == 0 ? 0 : Byte() % (max + 1); }

    // Up to n bytes (fewer when fewer are left).
    std::span<const uint8_t> Take(size_t n) {
        const std::span<const uint8_t> taken = rest_.first(n < rest_.size() ? n : rest_.size());
        rest_ = rest_.subspan(taken.size());
        return taken;
    }
    std::span<const uint8_t> Rest() { return Take(rest_.size()); }
    // A narrow text of up to n bytes.
    std::string Text(size_t n) {
        const std::span<const uint8_t> bytes = Take(Upto(static_cast<uint32_t>(n)));
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    std::span<const uint8_t> rest_;
};

}  // namespace fuzz
