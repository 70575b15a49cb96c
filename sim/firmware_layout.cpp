/*
 * Lays out and reads back the version trailers of hub chip firmware images, and the header of ISP
 * driver programs. The writers build fixtures, and the readers let a chip find its application and
 * boot-code versions in flash. An application trailer is the 20 bytes ending at the application's
 * end, which lies kAppTrailerGap before the image's end when a boot-code block follows. The
 * boot-code trailer is the image's last 20 bytes. Because of this, ReadAppTrailer must be told
 * whether a boot-code trailer is present so it looks in the right place. FillPattern supplies the
 * deterministic filler that both kinds of fixture use.
 */
#include "sim/firmware_layout.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Byte that ReadBootTrailer demands at MarkerBack() before the end, in addition to the signature,
// before it accepts a boot-code trailer.
constexpr uint8_t kBootMarker = 0xBC;

// Offsets back from a trailer's end.
size_t SigBack(Signature sig) {
    // The four signature bytes start 8 bytes before the end for Tolm and 16 before it for every
    // other signature. For example, in a 0x80000-byte image that is 0x7FFF8 or 0x7FFF0.
    return sig == Signature::Tolm ? 8 : 16;
}
size_t MarkerBack(Signature sig) {
    // For Srvn the marker lies just after its signature (16..13 back), and for Tolm just after its
    // signature (8..5 back). Every other signature uses 10 back.
    switch (sig) {
        case Signature::Srvn:
            return 12;
        case Signature::Tolm:
            return 2;
        default:
            return 10;
    }
}

// File order of the three version bytes (t0, t1, t2 / a0, a1, a2) as the system reads them:
// mid, hi, lo for application trailers before a boot-code block and for "SRVN" and "KVRT";
// lo, mid, hi for the other application trailers.
bool MidFirst(Signature sig, bool boot) {
    return boot || sig == Signature::Srvn || sig == Signature::Kvrt;
}

bool SigAt(std::span<const uint8_t> image, size_t end, Signature sig) {
    const size_t back = SigBack(sig);
    // A trailer needs 20 bytes before `end`, and `end` must lie inside the image; otherwise no
    // signature is compared and the caller reports no version.
    if (end < 20 || end > image.size()) {
        return false;
    }
    return std::memcmp(&image[end - back], SignatureText(sig).data(), 4) == 0;
}

}  // namespace

VersionBytes SorvinVersion(unsigned major, unsigned minor, unsigned build, uint8_t third) {
    // Excess bits are masked off, not carried. For example, major 1, minor 3, build 2 gives 0x4000
    // | 0x60 | 0x02 = 0x4062, so hi 0x40, mid 0x62, and lo = third.
    const unsigned v16 = ((major & 3) << 14) | ((minor & 0x1FF) << 5) | (build & 0x1F);
    return {static_cast<uint8_t>(v16 >> 8), static_cast<uint8_t>(v16), third};
}

void WriteAppTrailer(std::span<uint8_t> image, size_t end, Signature sig, bool bootFollows,
                     VersionBytes version) {
    uint8_t* t = &image[end - 20];
    // The whole 20-byte trailer is zeroed first, so bytes the layout does not use read as 0 and
    // not as leftover content.
    std::fill(t, t + 20, 0x00);
    if (MidFirst(sig, bootFollows)) {
        t[0] = version.mid, t[1] = version.hi, t[2] = version.lo;
    } else {
        t[0] = version.lo, t[1] = version.mid, t[2] = version.hi;
    }
    // In every layout the signature lies past the three version bytes (8 or 16 back, against
    // 20..18 back), so the order of these writes does not matter.
    std::memcpy(&image[end - SigBack(sig)], SignatureText(sig).data(), 4);
}

void WriteBootTrailer(std::span<uint8_t> image, Signature sig, uint16_t bootVersion) {
    const size_t end = image.size();
    std::fill(&image[end - 20], &image[end], 0x00);
    // The boot version is stored little-endian at 12 back for Tolm and at the trailer's start
    // otherwise; ReadBootTrailer uses the same offset.
    const size_t at = end - (sig == Signature::Tolm ? 12 : 20);
    image[at] = static_cast<uint8_t>(bootVersion);
    image[at + 1] = static_cast<uint8_t>(bootVersion >> 8);
    std::memcpy(&image[end - SigBack(sig)], SignatureText(sig).data(), 4);
    image[end - MarkerBack(sig)] = kBootMarker;
}

std::optional<uint16_t> ReadBootTrailer(std::span<const uint8_t> flash, Signature sig) {
    const size_t end = flash.size();
    // Both the signature and the marker byte must match; a signature alone is not taken as a
    // boot-code trailer.
    if (!SigAt(flash, end, sig) || flash[end - MarkerBack(sig)] != kBootMarker) {
        return std::nullopt;
    }
    const size_t at = end - (sig == Signature::Tolm ? 12 : 20);
    return static_cast<uint16_t>(flash[at] | flash[at + 1] << 8);
}

std::optional<VersionBytes> ReadAppTrailer(std::span<const uint8_t> flash, Signature sig,
                                           bool bootPresent) {
    // With a boot-code block the application trailer ends kAppTrailerGap earlier, e.g. at 0x7E000
    // in a 0x80000-byte flash.
    const size_t end = bootPresent ? flash.size() - kAppTrailerGap : flash.size();
    if (flash.size() < kAppTrailerGap + 20 || !SigAt(flash, end, sig)) {
        return std::nullopt;
    }
    const uint8_t* t = &flash[end - 20];
    // This undoes WriteAppTrailer's ordering: in the mid-first layout t[1] is hi, otherwise t[2]
    // is hi and t[0] is lo.
    return MidFirst(sig, bootPresent) ? VersionBytes{t[1], t[0], t[2]}
                                      : VersionBytes{t[2], t[1], t[0]};
}

}  // namespace sim

#include "sim/crc16.h"

namespace sim {

void FillPattern(std::span<uint8_t> bytes, uint32_t seed) {
    // Mixes the seed into a 32-bit starting state, so the same seed always yields the same bytes.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (uint8_t& b : bytes) {
        // Applies one xorshift step per byte and keeps bits 11..18 of the state.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
}

void WriteDriverProgram(std::span<uint8_t> program, uint32_t seed) {
    // The pattern must be in place before the CRC is taken, and the header is written last so it
    // stays outside the checked range.
    FillPattern(program.subspan(kDriverHeader), seed);
    const uint16_t crc = Crc16(program.subspan(kDriverHeader));
    const size_t n = program.size();
    const uint8_t head[kDriverHeader] = {'Z',
                                         'D',
                                         'R',
                                         'V',
                                         static_cast<uint8_t>(n),
                                         static_cast<uint8_t>(n >> 8),
                                         static_cast<uint8_t>(crc >> 8),
                                         static_cast<uint8_t>(crc)};
    std::copy(head, head + kDriverHeader, program.begin());
}

bool IsDriverProgram(std::span<const uint8_t> memory) {
    if (memory.size() < kDriverHeader || std::memcmp(memory.data(), "ZDRV", 4) != 0) {
        return false;
    }
    // Length is little-endian, e.g. bytes 4, 5 = 00 10 for a 0x1000-byte program.
    const size_t n = memory[4] | memory[5] << 8;
    if (n < kDriverHeader || n > memory.size()) {
        return false;
    }
    // Only the declared length is checked, so whatever follows the program in RAM does not matter.
    const uint16_t crc = Crc16(memory.subspan(kDriverHeader, n - kDriverHeader));
    return memory[6] == (crc >> 8) && memory[7] == (crc & 0xFF);
}

}  // namespace sim
