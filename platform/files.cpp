#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/text.h"

namespace platform {

namespace {

std::mutex g_exeMutex;
std::optional<std::wstring> g_exeOverride;

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Writes all bytes to an open descriptor; false on any failed write.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteWithFlags(const std::wstring& path, std::string_view bytes, int flags) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        return false;
    }
    const int fd = ::open(native.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = WriteAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::string NativePath(const std::wstring& systemPath) {
    std::wstring path = systemPath;
    if (path.size() >= 2 && path[1] == L':' && IsDriveLetter(path[0])) {
        path.erase(0, 2);  // the drive names the one tree: "C:\x" is "\x", "C:x" is "x"
    }
    for (wchar_t& c : path) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    return WideToUtf8(path);
}

std::wstring SystemPath(const std::string& nativePath) {
    std::wstring path = Utf8ToWide(nativePath);
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

bool IsPlainFileName(const std::wstring& name) {
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." &&
           name != L"..";
}

std::wstring ExecutablePath() {
    {
        std::lock_guard lock(g_exeMutex);
        if (g_exeOverride) {
            return *g_exeOverride;
        }
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return SystemPath(std::string(buffer, static_cast<std::size_t>(n)));
}

ExecutablePathScope::ExecutablePathScope(std::wstring path) {
    std::lock_guard lock(g_exeMutex);
    hadPrevious_ = g_exeOverride.has_value();
    previous_ = g_exeOverride.value_or(std::wstring());
    g_exeOverride = std::move(path);
}

ExecutablePathScope::~ExecutablePathScope() {
    std::lock_guard lock(g_exeMutex);
    if (hadPrevious_) {
        g_exeOverride = previous_;
    } else {
        g_exeOverride.reset();
    }
}

bool CopyFileOver(const std::wstring& from, const std::wstring& to) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(from, bytes)) {
        return false;
    }
    if (!WriteWholeFile(
            to, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        return false;
    }
    // The copy keeps its source's attributes, so a staged program can still be started.
    std::error_code ec;
    const auto perms = std::filesystem::status(NativePath(from), ec).permissions();
    if (!ec) {
        std::filesystem::permissions(NativePath(to), perms, ec);
    }
    return !ec;
}

bool DeleteFileAt(const std::wstring& path) {
    const std::string native = NativePath(path);
    std::error_code ec;
    if (native.empty() || std::filesystem::is_directory(native, ec)) {
        return false;
    }
    return ::unlink(native.c_str()) == 0;
}

bool FileExists(const std::wstring& path) {
    const std::string native = NativePath(path);
    std::error_code ec;
    return !native.empty() && std::filesystem::is_regular_file(native, ec);
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out) {
    out.clear();
    const std::string native = NativePath(path);
    std::error_code ec;
    if (native.empty() || !std::filesystem::is_regular_file(native, ec)) {
        return false;
    }
    std::FILE* f = std::fopen(native.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        out.insert(out.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            ok = std::ferror(f) == 0;
            break;
        }
    }
    std::fclose(f);
    if (!ok) {
        out.clear();
    }
    return ok;
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes) {
    return WriteWithFlags(path, bytes, O_TRUNC);
}

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    return WriteWithFlags(path, bytes, O_APPEND);
}

}  // namespace platform
