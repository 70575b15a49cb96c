#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

struct Line {
    enum class Kind { Other, Section, Key };
    bool blank = true;  // nothing but blanks and tabs
    Kind kind = Kind::Other;
    std::wstring name;   // section or key name
    std::wstring value;  // key value, trimmed and unquoted
    std::string bytes;   // the line as the file holds it, its line end included
    bool ended = false;  // the file gave it a line end
};

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

struct Profile {
    bool exists = false;
    Encoding encoding = Encoding::Utf8;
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

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

std::size_t UnitSize(Encoding encoding) {
    return encoding == Encoding::Utf16Le ? 2 : 1;
}

// The code unit at `at`.
int32_t UnitAt(std::string_view body, std::size_t at, Encoding encoding) {
    if (encoding != Encoding::Utf16Le) {
        return static_cast<uint8_t>(body[at]);
    }
    return static_cast<uint8_t>(body[at]) | (static_cast<uint8_t>(body[at + 1]) << 8);
}

std::wstring DecodeText(std::string_view bytes, Encoding encoding) {
    if (encoding != Encoding::Utf16Le) {
        return Utf8ToWide(bytes);
    }
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                         (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return Utf16ToWide(units);
}

std::string EncodeText(const std::wstring& text, Encoding encoding) {
    if (encoding != Encoding::Utf16Le) {
        return WideToUtf8(text);
    }
    std::string bytes;
    const auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    };
    for (const wchar_t c : text) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp <= 0xFFFF ? cp : 0xFFFD);
        }
    }
    return bytes;
}

Line ParseLine(const std::wstring& raw) {
    Line line;
    const std::wstring text = Trim(raw);
    line.blank = text.empty();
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

// Where Windows' profile calls take a file: a bare name (no folder, no drive) in the Windows
// folder, which is the simulated machine's "Windows" folder here, and none without one.
std::wstring Located(const std::wstring& file) {
    if (!IsPlainFileName(file)) {
        return file;
    }
    const std::string machine = SimulatedMachineFolder();
    return machine.empty() ? std::wstring() : SystemPath(machine + "/Windows") + L"\\" + file;
}

// Lines are split on the file's own code units before decoding, so that each line keeps its
// bytes: a write hands back every line it does not replace exactly as it found it.
Profile Load(const std::wstring& file) {
    Profile profile;
    std::vector<uint8_t> data;
    if (!ReadWholeFile(Located(file), data)) {
        return profile;
    }
    profile.exists = true;
    std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
    if (body.starts_with(kUtf16LeBom)) {
        profile.encoding = Encoding::Utf16Le;
        body.remove_prefix(kUtf16LeBom.size());
        // An odd last byte is no character: reads pass over it, and a write drops it, since
        // anything written behind it would be read one byte off.
        if (body.size() % 2 != 0) {
            body.remove_suffix(1);
        }
    } else if (body.starts_with(kUtf8Bom)) {
        profile.encoding = Encoding::Utf8Bom;
        body.remove_prefix(kUtf8Bom.size());
    }
    const std::size_t unit = UnitSize(profile.encoding);
    bool endSeen = false;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = start;
        int32_t u = UnitAt(body, end, profile.encoding);
        while (end < body.size() && u != L'\r' && u != L'\n') {
            end += unit;
            u = end < body.size() ? UnitAt(body, end, profile.encoding) : -1;
        }
        end = std::min(end, body.size());
        std::size_t next = end;
        if (next < body.size()) {
            next += unit;
            if (u == L'\r' && next < body.size() && UnitAt(body, next, profile.encoding) == L'\n') {
                next += unit;
            }
            if (!endSeen) {
                profile.lineEnd = DecodeText(body.substr(end, next - end), profile.encoding);
                endSeen = true;
            }
        }
        // A comment is neither decoded nor kept twice: a large one costs only its bytes.
        std::size_t first = start;
        while (first < end &&
               IsBlank(static_cast<wchar_t>(UnitAt(body, first, profile.encoding)))) {
            first += unit;
        }
        Line line;
        if (first < end && UnitAt(body, first, profile.encoding) == L';') {
            line.blank = false;
        } else {
            line = ParseLine(DecodeText(body.substr(start, end - start), profile.encoding));
        }
        line.bytes = std::string(body.substr(start, next - start));
        line.ended = next > end;
        profile.lines.push_back(std::move(line));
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

struct ProfileFile::Contents {
    Profile profile;
};

ProfileFile::ProfileFile(const std::wstring& file)
    : contents_(std::make_shared<const Contents>(Contents{Load(file)})) {}

uint32_t ProfileFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::wstring& out,
                                 uint32_t size) const {
    out.clear();
    if (size == 0) {
        return 0;
    }
    const std::wstring* value = FindValue(contents_->profile, section, key);
    const std::wstring& source = value != nullptr ? *value : defaultValue;
    out = source.substr(0, std::min<std::size_t>(source.size(), size - 1));
    return static_cast<uint32_t>(out.size());
}

int32_t ProfileFile::ReadInt(const std::wstring& section, const std::wstring& key,
                             int32_t defaultValue) const {
    std::wstring text;
    // The value is taken into 30 characters, as the system's integer read does.
    if (ReadString(section, key, L"", text, 30) == 0) {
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

uint32_t ProfileFile::SectionNames(std::wstring& out, uint32_t size) const {
    out.assign(size, L'\0');
    if (size < 2) {
        return 0;
    }
    const Profile& profile = contents_->profile;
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

uint32_t ProfileReadString(const std::wstring& file, const std::wstring& section,
                           const std::wstring& key, const std::wstring& defaultValue,
                           std::wstring& out, uint32_t size) {
    return ProfileFile(file).ReadString(section, key, defaultValue, out, size);
}

int32_t ProfileReadInt(const std::wstring& file, const std::wstring& section,
                       const std::wstring& key, int32_t defaultValue) {
    return ProfileFile(file).ReadInt(section, key, defaultValue);
}

uint32_t ProfileSectionNames(const std::wstring& file, std::wstring& out, uint32_t size) {
    return ProfileFile(file).SectionNames(out, size);
}

bool ProfileWriteString(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& text) {
    // A line end in the value would start a line of its own: a section or key of the file.
    const std::wstring value = ShowControlChars(text);
    Profile profile = Load(file);
    const Encoding encoding = profile.encoding;
    const std::string lineEnd = EncodeText(profile.lineEnd, encoding);
    // Each line's bytes with its line end; a line of our own is encoded as the file is.
    std::vector<std::string> out;
    out.reserve(profile.lines.size() + 3);
    for (const Line& line : profile.lines) {
        out.push_back(line.bytes);
    }
    if (!profile.lines.empty() && !profile.lines.back().ended) {
        out.back() += lineEnd;  // the last line gets its end before anything follows it
    }
    const auto own = [&](const std::wstring& text) { return EncodeText(text, encoding) + lineEnd; };
    const std::size_t header = FindSection(profile, section);
    if (header == std::wstring::npos) {
        if (!profile.lines.empty() && !profile.lines.back().blank) {
            out.push_back(lineEnd);
        }
        out.push_back(own(L"[" + section + L"]"));
        out.push_back(own(key + L"=" + value));
    } else if (const std::size_t at = FindKey(profile, header, key); at != std::wstring::npos) {
        out[at] = own(profile.lines[at].name + L"=" + value);
    } else {
        // After the section's last non-blank line, so blank lines between sections stay.
        std::size_t insert = SectionEnd(profile, header);
        while (insert > header + 1 && profile.lines[insert - 1].blank) {
            --insert;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert), own(key + L"=" + value));
    }
    std::string bytes(encoding == Encoding::Utf16Le   ? kUtf16LeBom
                      : encoding == Encoding::Utf8Bom ? kUtf8Bom
                                                      : std::string_view());
    for (const std::string& line : out) {
        bytes += line;
    }
    return WriteWholeFile(Located(file), bytes);
}

}  // namespace platform
