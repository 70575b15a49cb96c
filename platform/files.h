// Files and paths. The system writes Windows-form paths ("RZ3\\file.bin", ".\\x", "C:\\dir\\");
// they are mapped to POSIX here and only here: '\\' and '/' both separate.
//
// A drive prefix (a letter and ':' at the start) names this machine's one file tree:
// "C:\\fw\\a.bin" is "/fw/a.bin" whatever the letter, and a drive-relative "C:a.bin" is "a.bin" in
// the current folder. The executable's path is reported without a drive
// ("\\opt\\dock\\dockupdate"). Names keep their case: unlike Windows, "A.bin" and "a.bin" are two
// files here. A relative path is taken from the process's own current folder, which the system
// never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A system-form path as the POSIX path it names.
std::string NativePath(const std::wstring& systemPath);
// A POSIX path in system form ('/' becomes '\\').
std::wstring SystemPath(const std::string& nativePath);
// A name that stays in the folder it is taken in: not empty, no separator, no drive, not "." or
// "..".
bool IsPlainFileName(const std::wstring& name);
// Whether two plain names open the same file on Windows: letter case ignored (ASCII), trailing
// dots and blanks dropped.
bool SameFileName(std::wstring_view a, std::wstring_view b);
// Whether Windows opens a device for the plain name rather than a file: NUL, CON, PRN, AUX,
// COM1-COM9 or LPT1-LPT9, with any extension, compared as SameFileName compares.
bool IsDeviceName(std::wstring_view name);

// The running executable's full path in system form (backslashes), so that "up to and including
// the last backslash" gives its directory. Empty when it cannot be read.
std::wstring ExecutablePath();

// Makes ExecutablePath report `path` (empty: "cannot be read") for the life of the scope; tests
// place a program's folder in a temporary folder with it.
class ExecutablePathScope {
  public:
    explicit ExecutablePathScope(std::wstring path);
    ~ExecutablePathScope();
    ExecutablePathScope(const ExecutablePathScope&) = delete;
    ExecutablePathScope& operator=(const ExecutablePathScope&) = delete;

  private:
    bool hadPrevious_;
    std::wstring previous_;
};

// Copies with overwrite, the source's permissions with it (an executable stays one), a piece at a
// time whatever the file's size; false when the source cannot be read or the copy cannot be
// written, and a copy begun is then removed.
bool CopyFileOver(const std::wstring& from, const std::wstring& to);
// Deletes one file; false when it did not exist or could not be deleted.
bool DeleteFileAt(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Reads a whole file; false (and `out` empty) when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out);
// Reads at most `maxBytes` from the start of a file, so a file of any size costs no more: a
// reader that takes files up to N bytes asks for N + 1 and refuses what fills them. False (and
// `out` empty) when it cannot be opened or read.
bool ReadFileUpTo(const std::wstring& path, std::size_t maxBytes, std::vector<uint8_t>& out);
// Creates or replaces a file with the bytes; false when it cannot be written.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes);
// Appends the bytes at the end of the file, creating it when missing (open, write, close, so the
// file is complete on disk after each call); false when it cannot be opened.
bool AppendToFile(const std::wstring& path, std::string_view bytes);

}  // namespace platform
