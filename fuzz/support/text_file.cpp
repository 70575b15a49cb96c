/*
 * Turns the fuzzer's bytes into profile files. A file is either the raw bytes, or UTF-8 decoded
 * and written as UTF-16LE behind the FF FE BOM.
 */
#include "fuzz/support/text_file.h"

#include <string>
#include <string_view>

#include "platform/text.h"

namespace fuzz {

std::vector<uint8_t> Utf16LeFile(std::span<const uint8_t> utf8) {
    const std::wstring text = platform::Utf8ToWide(
        std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    const auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (const wchar_t c : text) {
        const uint32_t cp = static_cast<uint32_t>(c);
        // Code points above the 16-bit range become surrogate pairs; for example, U+1F600 gives
        // 0xF600 after the subtraction, and so 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return bytes;
}

std::vector<uint8_t> ProfileFile(std::span<const uint8_t> bytes, bool utf16) {
    return utf16 ? Utf16LeFile(bytes) : std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace fuzz
