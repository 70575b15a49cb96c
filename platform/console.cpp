/*
 * Gives every caller the process's console: the one installed through SetConsole, or else a single
 * ANSI console over standard output that is built on first use. The installed pointer is atomic,
 * so a swap on one thread and a read on another each see a whole pointer. The caller keeps
 * ownership of any console it installs.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/ansi_console.h"

namespace platform {

namespace {

std::atomic<Console*> g_console{nullptr};

void WriteToStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A failed or zero-byte write ends the loop, and the rest of the bytes is dropped.
            return;  // nothing to report to: the console calls report no failure
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

AnsiConsole& StandardOutputConsole() {
    static AnsiConsole console = [] {
        winsize size{};
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        // Without a terminal, or when its size cannot be read, the console is given 0 columns and
        // 0 rows.
        if (!terminal || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
            size = {};
        }
        return AnsiConsole(WriteToStandardOutput, terminal, static_cast<int16_t>(size.ws_col),
                           static_cast<int16_t>(size.ws_row));
    }();
    return console;
}

}  // namespace

Console& CurrentConsole() {
    Console* console = g_console.load();
    return console != nullptr ? *console : StandardOutputConsole();
}

Console* SetConsole(Console* console) {
    return g_console.exchange(console);
}

}  // namespace platform
