// Profile (INI) files as the platform reads and writes them, in UTF-8 (with or without BOM) and
// UTF-16LE. The input is one option byte, a read size, a section, a key and a value to write (each
// a length byte and its bytes), then the file; option bit 0 stores the file as UTF-16LE with its
// BOM (the file's bytes taken as UTF-8 text), so every seed serves both encodings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/text_file.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

std::wstring Name(fuzz::Input& in) {
    const std::string bytes = in.Text(40);
    return platform::Utf8ToWide(bytes);
}

// The section names as the list holds them.
std::vector<std::wstring> Sections(const std::wstring& file) {
    std::wstring list;
    const uint32_t used = platform::ProfileSectionNames(file, list, 1 << 16);
    std::vector<std::wstring> names;
    for (size_t at = 0; at < used && list[at] != L'\0';) {
        const size_t end = list.find(L'\0', at);
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

bool Plain(const std::wstring& s) {
    return std::none_of(s.begin(), s.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

bool Trimmed(const std::wstring& s) {
    return !s.empty() && !IsBlank(s.front()) && !IsBlank(s.back());
}

// Names that the file's syntax carries unchanged, so a write reads back under them.
bool NamesRoundTrip(const std::wstring& section, const std::wstring& key) {
    return Plain(section) && Plain(key) && Trimmed(section) && Trimmed(key) &&
           section.find(L']') == std::wstring::npos && key.find(L'=') == std::wstring::npos &&
           key[0] != L';' && key[0] != L'[';
}

// A value, as written (control characters shown as '?'), that reads back as it is: not trimmed,
// no pair of quotes stripped.
bool ValueRoundTrips(const std::wstring& value) {
    const bool quoted =
        value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
    return (value.empty() || Trimmed(value)) && !quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const uint32_t readSize = in.Byte();
    const std::wstring section = Name(in);
    const std::wstring key = Name(in);
    const std::wstring value = Name(in);
    const std::span<const uint8_t> content = in.Rest();
    const std::wstring file = fuzz::ScratchPath(L"profile.ini");
    fuzz::WriteFile(file, fuzz::ProfileFile(content, (options & 1) != 0));

    std::wstring out;
    const uint32_t n = platform::ProfileReadString(file, section, key, L"default", out, readSize);
    FUZZ_CHECK(n == out.size());
    FUZZ_CHECK(readSize == 0 ? n == 0 : n < readSize);
    platform::ProfileReadInt(file, section, key, -1);

    std::wstring list;
    const uint32_t used = platform::ProfileSectionNames(file, list, readSize);
    FUZZ_CHECK(list.size() == readSize);
    if (readSize >= 2) {
        // The list ends with two zeros, also when its last name was cut.
        FUZZ_CHECK(used <= readSize - 2);
        FUZZ_CHECK(list[used] == L'\0' && list[used + 1] == L'\0');
    } else {
        FUZZ_CHECK(used == 0);
    }

    std::vector<uint8_t> before;
    platform::ReadWholeFile(file, before);
    const std::vector<std::wstring> sectionsBefore = Sections(file);
    if (!platform::ProfileWriteString(file, section, key, value)) {
        return 0;
    }
    std::vector<uint8_t> after;
    FUZZ_CHECK(platform::ReadWholeFile(file, after));
    // A UTF-16LE file stays one.
    const bool wide = before.size() >= 2 && before[0] == 0xFF && before[1] == 0xFE;
    FUZZ_CHECK(!wide || (after.size() >= 2 && after[0] == 0xFF && after[1] == 0xFE));
    if (!NamesRoundTrip(section, key)) {
        return 0;  // a line break in a name writes more than one line
    }
    // Whatever the value holds, the sections stay as they were, with at most the written one
    // added at the end: a value never starts a line of its own.
    const std::vector<std::wstring> sectionsAfter = Sections(file);
    FUZZ_CHECK(sectionsAfter.size() >= sectionsBefore.size() &&
               sectionsAfter.size() <= sectionsBefore.size() + 1);
    FUZZ_CHECK(std::equal(sectionsBefore.begin(), sectionsBefore.end(), sectionsAfter.begin()));
    const std::wstring written = platform::ShowControlChars(value);
    std::wstring back;
    platform::ProfileReadString(file, section, key, L"", back, 1 << 16);
    FUZZ_CHECK(!ValueRoundTrips(written) || back == written);
    return 0;
}
