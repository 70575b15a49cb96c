/*
 * Reads and writes files under an exclusive, non-blocking flock, so a file held open by an
 * UnsharedWriter makes ReadFileUnshared fail at once instead of waiting. The lock lives as long as
 * the descriptor, so closing it releases the lock, and Write only succeeds between a successful
 * Open and Close.
 */
#include "platform/unshared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

bool ReadFileUnshared(const std::wstring& path, std::size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // With LOCK_NB, a lock held elsewhere fails at once rather than blocking.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // The buffer is sized up front and trimmed to what arrived: a 10-byte file with maxBytes 4
    // gives 4 bytes, and maxBytes 0 reads nothing yet returns true.
    out.resize(maxBytes);
    std::size_t got = 0;
    bool ok = true;
    while (got < maxBytes) {
        const ssize_t n = read(fd, out.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);  // also drops the lock
    out.resize(ok ? got : 0);
    return ok;
}

UnsharedWriter::~UnsharedWriter() {
    Close();
}

bool UnsharedWriter::Open(const std::wstring& path) {
    Close();
    // There is no O_TRUNC here, because truncating at open would empty a file another writer still
    // holds; ftruncate runs only once the lock is taken.
    const int fd = open(NativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool UnsharedWriter::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Returns false when no file is open, even for empty bytes.
    return fd_ >= 0;
}

void UnsharedWriter::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform
