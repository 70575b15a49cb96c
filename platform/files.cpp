/*
 * Maps Windows-form paths to POSIX paths and does file I/O on them through raw descriptors,
 * retrying reads and writes that a signal cut short. Each file call converts its path with
 * NativePath first and fails on an empty result. ExecutablePathScope can override the executable
 * path. Its state is an optional behind a mutex, shared with ExecutablePath, and each scope
 * restores the value it found, so nested scopes must end in reverse order.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/text.h"

namespace platform {

namespace {

// The copy and read buffers are stack arrays of this size.
constexpr std::size_t kChunkBytes = 65536;

std::mutex g_exeMutex;
std::optional<std::wstring> g_exeOverride;

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Writes all bytes to an open descriptor; false on any failed write.
bool WriteAll(int fd, std::string_view bytes) {
    // A short write moves past the bytes taken and writes the rest.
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

// One read, again when a signal cut it short: the bytes read, 0 at the end, -1 on a failure.
ssize_t ReadRetrying(int fd, void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// O_CREAT with mode 0644, before the umask, makes a missing file, and flags adds O_TRUNC or
// O_APPEND. The result of close counts too, so a write error reported only at close fails the
// call.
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
    // Only a letter followed by a colon at the start counts as a drive: "C:\\x" becomes "\\x" and
    // then "/x", while "1:x" keeps its prefix.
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

bool SameFileName(std::wstring_view a, std::wstring_view b) {
    const auto opened = [](std::wstring_view name) {
        // Trailing dots and blanks go: "a.txt. " compares as "a.txt", and a name made only of dots
        // becomes empty.
        return name.substr(0, name.find_last_not_of(L". ") + 1);  // npos + 1: nothing is left
    };
    const auto upper = [](wchar_t c) {
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    };
    a = opened(a);
    b = opened(b);
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](wchar_t x, wchar_t y) { return upper(x) == upper(y); });
}

bool IsDeviceName(std::wstring_view name) {
    static constexpr std::wstring_view kDevices[] = {
        L"NUL",  L"CON",  L"PRN",  L"AUX",  L"COM1", L"COM2", L"COM3", L"COM4",
        L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
        L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
    };
    // Everything from the first dot on is dropped, so "con.txt" and "COM1.tar.gz" match. A name of
    // just "." leaves an empty base, which matches no device.
    const std::wstring_view base = name.substr(0, name.find(L'.'));  // the extension goes
    return std::any_of(std::begin(kDevices), std::end(kDevices),
                       [&](std::wstring_view device) { return SameFileName(base, device); });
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
    // A failure, a zero result, or a result that fills the whole buffer all give an empty path.
    // readlink adds no terminating zero and does not report truncation, so a full buffer may hold
    // a cut path.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return SystemPath(std::string(buffer, static_cast<std::size_t>(n)));
}

ExecutablePathScope::ExecutablePathScope(std::wstring path) {
    std::lock_guard lock(g_exeMutex);
    // An override that is an empty string is kept as an override, which is not the same as having
    // none.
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
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    std::error_code ec;
    // A source that is missing or is not a regular file fails before the target is opened.
    if (source.empty() || target.empty() || !std::filesystem::is_regular_file(source, ec)) {
        return false;
    }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char chunk[kChunkBytes];
    while (ok) {
        const ssize_t n = ReadRetrying(in, chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        // A failed read (-1) or a failed write ends the loop with ok false.
        ok = n > 0 && WriteAll(out, std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    ::close(in);
    if (out >= 0) {
        // Closing the target can report a late write error, so it decides ok as well.
        ok = ::close(out) == 0 && ok;
        if (!ok) {
            ::unlink(target.c_str());  // half a copy must not pass for the file
        }
    }
    if (!ok) {
        return false;
    }
    // The copy keeps its source's attributes, so a staged program can still be started.
    const auto perms = std::filesystem::status(source, ec).permissions();
    if (!ec) {
        std::filesystem::permissions(target, perms, ec);
    }
    return !ec;
}

bool DeleteFileAt(const std::wstring& path) {
    const std::string native = NativePath(path);
    std::error_code ec;
    // A folder is refused; a missing file fails at unlink.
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
    return ReadFileUpTo(path, SIZE_MAX, out);
}

bool ReadFileUpTo(const std::wstring& path, std::size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    const std::string native = NativePath(path);
    std::error_code ec;
    if (native.empty() || !std::filesystem::is_regular_file(native, ec)) {
        return false;
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // What the file holds, at most what is asked for: no more is allocated unless it grows.
    const std::uintmax_t size = std::filesystem::file_size(native, ec);
    if (!ec) {
        // The reserve is only a size hint. If file_size fails it is skipped, and a file that grew
        // since still reads up to maxBytes.
        out.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes)));
    }
    uint8_t chunk[kChunkBytes];
    ssize_t n = 1;
    while (n > 0 && out.size() < maxBytes) {
        // Each read asks for no more than what remains below maxBytes. For example, with maxBytes
        // 100001 and a 200 KB file, it reads 65536 bytes and then 34465.
        n = ReadRetrying(fd, chunk, std::min(sizeof chunk, maxBytes - out.size()));
        if (n > 0) {
            out.insert(out.end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    // n ends at 0 at end of file, above 0 when the limit is reached, or -1 on failure. Only -1
    // fails, and it discards what was read.
    if (n < 0) {
        out.clear();
    }
    return n >= 0;
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes) {
    return WriteWithFlags(path, bytes, O_TRUNC);
}

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    return WriteWithFlags(path, bytes, O_APPEND);
}

}  // namespace platform
