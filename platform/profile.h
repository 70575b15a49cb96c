// Private-profile (INI) files, read and written as the system's settings and summaries expect.
//
// Sections and keys are compared without regard to ASCII case; the first section of a name and
// the first of duplicate keys in it win. A line "[name]" opens a section, "key=value" is a key,
// a line starting with ';' is a comment. Values are trimmed of blanks and tabs and lose one pair
// of surrounding quotes ("..." or '...'). Files are read as UTF-8 (with or without BOM) or
// UTF-16LE with BOM; a write keeps the file's encoding (a new file is UTF-8 without BOM) and
// every line it does not replace byte for byte (a stray odd last byte of a UTF-16LE file, no
// character, is dropped).
//
// As Windows takes them, a bare file name (no folder, no drive) names a file of the Windows folder:
// the simulated machine's "Windows" folder, and none without a simulated machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A profile file read once: its look-ups answer from what was read, however many there are and
// whatever the file holds later. The functions below read the file again on every call.
class ProfileFile {
  public:
    // A file that cannot be read is taken as missing. A path stands for a file read for the one
    // look-up it is passed to.
    ProfileFile(const std::wstring& file);  // NOLINT(google-explicit-constructor)

    // As ProfileReadString, ProfileReadInt and ProfileSectionNames.
    uint32_t ReadString(const std::wstring& section, const std::wstring& key,
                        const std::wstring& defaultValue, std::wstring& out, uint32_t size) const;
    int32_t ReadInt(const std::wstring& section, const std::wstring& key,
                    int32_t defaultValue) const;
    uint32_t SectionNames(std::wstring& out, uint32_t size) const;

  private:
    struct Contents;
    std::shared_ptr<const Contents> contents_;
};

// The key's value, or `defaultValue` when the file, section or key is missing, cut to size - 1
// characters into `out`; the number of characters copied (0 for size 0).
uint32_t ProfileReadString(const std::wstring& file, const std::wstring& section,
                           const std::wstring& key, const std::wstring& defaultValue,
                           std::wstring& out, uint32_t size);

// The key's value as an integer: blanks, an optional sign, then decimal digits or "0x" and hex
// digits, up to the first other character (none: 0); wraps as a 32-bit value. A missing or empty
// value gives `defaultValue`.
int32_t ProfileReadInt(const std::wstring& file, const std::wstring& section,
                       const std::wstring& key, int32_t defaultValue);

// The section names as a buffer of `size` characters: each name ended by a zero, the list ended
// by an empty name. Returns the characters used without the final zero; when the names do not
// fit, the list is cut, still ends with two zeros, and the result is size - 2. A missing file
// gives 0.
uint32_t ProfileSectionNames(const std::wstring& file, std::wstring& out, uint32_t size);

// Sets a key, creating the file and the section when missing; an existing key is replaced where
// it stands and every other line is kept as it was. The value's control characters are written
// as '?', so it never starts a line of its own. False when the file cannot be written.
bool ProfileWriteString(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& value);

}  // namespace platform
