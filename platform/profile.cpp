#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

namespace {

struct Line {
    enum class Kind { Other, Section, Key };
    std::wstring raw;
    Kind kind = Kind::Other;
    std::wstring name;   // section or key name
    std::wstring value;  // key value, trimmed and unquoted
};

struct Profile {
    bool exists = false;
    bool utf8Bom = false;
    std::wstring lineEnd = L"\r\n";
    std::vector<Line> lines;
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::wstring Trim(const std::wstring& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return AsciiLower(x) == AsciiLower(y); });
}

std::wstring Decode(const std::vector<uint8_t>& bytes, bool& utf8Bom) {
    utf8Bom = false;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string units((bytes.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            units[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
        }
        return Utf16ToWide(units);
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        utf8Bom = true;
        text.remove_prefix(3);
    }
    return Utf8ToWide(text);
}

Line ParseLine(const std::wstring& raw) {
    Line line;
    line.raw = raw;
    const std::wstring text = Trim(raw);
    if (text.empty() || text[0] == L';') {
        return line;
    }
    if (text[0] == L'[') {
        const std::size_t close = text.rfind(L']');
        if (close != std::wstring::npos && close > 0) {
            line.kind = Line::Kind::Section;
            line.name = Trim(text.substr(1, close - 1));
        }
        return line;
    }
    line.kind = Line::Kind::Key;
    const std::size_t eq = text.find(L'=');
    line.name = Trim(text.substr(0, eq));
    if (eq != std::wstring::npos) {
        std::wstring value = Trim(text.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
            value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        line.value = value;
    }
    return line;
}

Profile Load(const std::wstring& file) {
    Profile profile;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes)) {
        return profile;
    }
    profile.exists = true;
    const std::wstring text = Decode(bytes, profile.utf8Bom);
    std::size_t start = 0;
    bool endSeen = false;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos) {
            profile.lines.push_back(ParseLine(text.substr(start)));
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == L'\r' && next < text.size() && text[next] == L'\n') {
            ++next;
        }
        if (!endSeen) {
            profile.lineEnd = text.substr(end, next - end);
            endSeen = true;
        }
        profile.lines.push_back(ParseLine(text.substr(start, end - start)));
        start = next;
    }
    return profile;
}

// Index of the first section line of that name, or npos.
std::size_t FindSection(const Profile& profile, const std::wstring& section) {
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        const Line& line = profile.lines[i];
        if (line.kind == Line::Kind::Section && SameName(line.name, section)) {
            return i;
        }
    }
    return std::wstring::npos;
}

// End (exclusive) of the section whose header is at `header`.
std::size_t SectionEnd(const Profile& profile, std::size_t header) {
    std::size_t i = header + 1;
    while (i < profile.lines.size() && profile.lines[i].kind != Line::Kind::Section) {
        ++i;
    }
    return i;
}

std::size_t FindKey(const Profile& profile, std::size_t header, const std::wstring& key) {
    const std::size_t end = SectionEnd(profile, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& line = profile.lines[i];
        if (line.kind == Line::Kind::Key && SameName(line.name, key)) {
            return i;
        }
    }
    return std::wstring::npos;
}

const std::wstring* FindValue(const Profile& profile, const std::wstring& section,
                              const std::wstring& key) {
    const std::size_t header = FindSection(profile, section);
    if (header == std::wstring::npos) {
        return nullptr;
    }
    const std::size_t at = FindKey(profile, header, key);
    return at == std::wstring::npos ? nullptr : &profile.lines[at].value;
}

}  // namespace

uint32_t ProfileReadString(const std::wstring& file, const std::wstring& section,
                           const std::wstring& key, const std::wstring& defaultValue,
                           std::wstring& out, uint32_t size) {
    out.clear();
    if (size == 0) {
        return 0;
    }
    const Profile profile = Load(file);
    const std::wstring* value = FindValue(profile, section, key);
    const std::wstring& source = value != nullptr ? *value : defaultValue;
    out = source.substr(0, std::min<std::size_t>(source.size(), size - 1));
    return static_cast<uint32_t>(out.size());
}

int32_t ProfileReadInt(const std::wstring& file, const std::wstring& section,
                       const std::wstring& key, int32_t defaultValue) {
    std::wstring text;
    // The value is taken into 30 characters, as the system's integer read does.
    if (ProfileReadString(file, section, key, L"", text, 30) == 0) {
        return defaultValue;
    }
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    uint32_t result = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = AsciiLower(text[i]);
        uint32_t digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<uint32_t>(c - L'0');
        } else if (base == 16 && c >= L'a' && c <= L'f') {
            digit = static_cast<uint32_t>(c - L'a' + 10);
        } else {
            break;
        }
        result = result * base + digit;
    }
    if (negative) {
        result = 0u - result;
    }
    return static_cast<int32_t>(result);
}

uint32_t ProfileSectionNames(const std::wstring& file, std::wstring& out, uint32_t size) {
    out.assign(size, L'\0');
    if (size < 2) {
        return 0;
    }
    const Profile profile = Load(file);
    std::size_t used = 0;
    const std::size_t room = size - 1;  // the list's final zero
    for (const Line& line : profile.lines) {
        if (line.kind != Line::Kind::Section || line.name.empty()) {
            continue;
        }
        const std::size_t need = line.name.size() + 1;
        if (used + need >= room) {
            // Cut the name so that the list still ends with two zeros.
            const std::size_t take = room - used - 1;
            std::copy_n(line.name.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(used));
            return size - 2;
        }
        std::copy(line.name.begin(), line.name.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(used));
        used += need;
    }
    return static_cast<uint32_t>(used);
}

bool ProfileWriteString(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& value) {
    Profile profile = Load(file);
    std::vector<std::wstring> raw;
    raw.reserve(profile.lines.size() + 3);
    for (const Line& line : profile.lines) {
        raw.push_back(line.raw);
    }
    const std::size_t header = FindSection(profile, section);
    if (header == std::wstring::npos) {
        if (!raw.empty() && !Trim(raw.back()).empty()) {
            raw.emplace_back();
        }
        raw.push_back(L"[" + section + L"]");
        raw.push_back(key + L"=" + value);
    } else if (const std::size_t at = FindKey(profile, header, key); at != std::wstring::npos) {
        raw[at] = profile.lines[at].name + L"=" + value;
    } else {
        // After the section's last non-blank line, so blank lines between sections stay.
        std::size_t insert = SectionEnd(profile, header);
        while (insert > header + 1 && Trim(raw[insert - 1]).empty()) {
            --insert;
        }
        raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(insert), key + L"=" + value);
    }
    std::wstring text;
    for (const std::wstring& line : raw) {
        text += line;
        text += profile.lineEnd;
    }
    std::string bytes = profile.utf8Bom ? "\xEF\xBB\xBF" : "";
    bytes += WideToUtf8(text);
    return WriteWholeFile(file, bytes);
}

}  // namespace platform
