// Interim files layer until the full one lands: enough for the outside programs' code and tests.
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

std::string NativePath(const std::wstring& systemPath) {
    // Only backslashes become slashes; a drive prefix such as "C:" stays in the path as text.
    std::string path = WideToUtf8(systemPath);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

std::wstring ExecutablePath() {
    std::error_code ec;
    // When read_symlink fails it sets ec, and the converted path is then replaced by an empty one.
    std::wstring path = Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return ec ? std::wstring() : path;
}

bool CopyFileOver(const std::wstring& from, const std::wstring& to) {
    std::error_code ec;
    // Errors come back as false through ec rather than as exceptions.
    return std::filesystem::copy_file(NativePath(from), NativePath(to),
                                      std::filesystem::copy_options::overwrite_existing, ec);
}

bool DeleteFileAt(const std::wstring& path) {
    std::error_code ec;
    const std::string native = NativePath(path);
    // A folder is refused, and remove gives false when nothing existed at the path.
    return !std::filesystem::is_directory(native, ec) && std::filesystem::remove(native, ec);
}

bool FileExists(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(NativePath(path), ec);
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out) {
    out.clear();
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) {
        return false;
    }
    // Reads through the stream to its end. Only a bad stream counts as failure; reaching end of
    // file does not.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace platform
