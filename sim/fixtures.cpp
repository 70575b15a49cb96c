/*
 * Builds fixture files the tools take: whole firmware images and ISP driver files, both filled
 * with seeded pattern bytes. MakeFirmwareImage starts from erased 0xFF bytes, adds application
 * content, writes the application trailer, and optionally adds a pattern-filled boot-code block
 * with its trailer at the very end. MakeDriverFile pads a driver program, optionally behind a
 * 4-byte size header, to at least 0x800 bytes. Both return an empty vector when the spec cannot be
 * laid out.
 */
#include "sim/fixtures.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint32_t kBlankGap = 0x2000;  // a blank 4 KiB page from here in larger content

}  // namespace

// Srvn, and any signature not listed, maps to Sorvin.
ChipType TypeOfSignature(Signature sig) {
    switch (sig) {
        case Signature::Kvrt:
            return ChipType::Kivrat4917;
        case Signature::Vlqn:
            return ChipType::Velquin;
        case Signature::Tolm:
            return ChipType::Ostrel;
        default:
            return ChipType::Sorvin;
    }
}

std::vector<uint8_t> MakeFirmwareImage(const ImageSpec& spec) {
    const ChipTypeInfo& info = TypeInfo(TypeOfSignature(spec.signature));
    const uint32_t n = spec.size ? spec.size : info.flashSize;
    // The application trailer must end before the boot-code block. For example, size 0x80000 with
    // a block puts it at 0x7E000, so content may run to at most 0x7DFEC.
    const uint32_t appEnd = spec.bootBlock ? n - kAppTrailerGap : n;
    // Checks that the image holds at least the gap plus 64 bytes, and that the content ends before
    // the 20-byte application trailer.
    if (n < kAppTrailerGap + 64 || spec.contentSize > appEnd - 20) {
        return {};
    }
    std::vector<uint8_t> image(n, 0xFF);
    const std::span<uint8_t> bytes(image);
    FillPattern(bytes.first(spec.contentSize), spec.seed);
    // Only content longer than 0x3000 bytes gets the blank page at 0x2000..0x2FFF, so the page
    // always lies inside the content.
    if (spec.contentSize > kBlankGap + 0x1000) {
        std::fill_n(image.begin() + kBlankGap, 0x1000, 0xFF);  // a blank page to skip
    }
    if (spec.signature == Signature::Kvrt && spec.contentSize >= 4) {
        // The first four bytes tell the two Kivrat types apart.
        std::fill_n(image.begin(), 4, spec.kivrat4953 ? 0xFF : 0x00);
    }
    WriteAppTrailer(bytes, appEnd, spec.signature, spec.bootBlock, spec.version);
    if (spec.bootBlock) {
        const uint32_t block = info.bootBlockSize;
        // seed + 1 makes the boot-code bytes differ from the application content; the last 20
        // bytes are left for WriteBootTrailer.
        FillPattern(bytes.subspan(n - block, block - 20), spec.seed + 1);
        WriteBootTrailer(bytes, spec.signature, spec.bootVersion);
    }
    return image;
}

std::vector<uint8_t> MakeDriverFile(const DriverSpec& spec) {
    const uint32_t p = spec.programSize;
    const uint32_t header = spec.sizeHeader ? 4 : 0;
    // With a header the size byte is p / 0x100, hence the multiple of 0x100 and the 0x4000 cap.
    // Without a header the program is the whole file, so it must be 0x800..0x8000 bytes.
    if (p < kDriverHeader || (spec.sizeHeader && (p % 0x100 != 0 || p > 0x4000)) ||
        (!spec.sizeHeader && (p < 0x800 || p > 0x8000))) {
        return {};
    }
    // Shorter programs are padded with 0xFF. For example, a 0x400-byte program behind a header
    // fills 4..0x403 of a 0x800-byte file.
    std::vector<uint8_t> file(std::max<uint32_t>(header + p, 0x800), 0xFF);
    if (spec.sizeHeader) {
        file[0] = 0x00, file[1] = static_cast<uint8_t>(p >> 8), file[2] = 0x00, file[3] = 0x00;
    }
    WriteDriverProgram(std::span<uint8_t>(file).subspan(header, p), spec.seed);
    return file;
}

}  // namespace sim
