// Files and paths. The system writes Windows-form paths ("RZ3\\file.bin", ".\\x", "C:\\dir\\");
// they are mapped to POSIX here and only here: '\\' and '/' both separate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A system-form path as the POSIX path it names.
std::string NativePath(const std::wstring& systemPath);

// The running executable's full path in system form (backslashes), so that "up to and including
// the last backslash" gives its directory. Empty when it cannot be read.
std::wstring ExecutablePath();

// Copies with overwrite; false when the source cannot be read or the copy cannot be written.
bool CopyFileOver(const std::wstring& from, const std::wstring& to);
// Deletes one file; false when it did not exist or could not be deleted.
bool DeleteFileAt(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Reads a whole file; false (and `out` empty) when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out);

}  // namespace platform
