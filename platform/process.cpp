#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

std::mutex g_childMutex;
std::vector<pid_t> g_children;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Narrow command-line bytes as the UTF-8 a POSIX program expects.
std::string BytesToUtf8(const std::string& bytes) {
    return WideToUtf8(BytesToWide(bytes));
}

bool IsProgramFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string Folder(const std::wstring& systemPath) {
    const std::size_t slash = systemPath.rfind(L'\\');
    return slash == std::wstring::npos ? std::string() : NativePath(systemPath.substr(0, slash));
}

// The started child's id, or 0 when nothing was started.
pid_t Spawn(const std::string& commandLine) {
    ReapFinishedChildren();
    const std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
        return 0;
    }
    const std::string program = FindProgram(args[0]);
    if (program.empty()) {
        return 0;
    }
    std::vector<std::string> utf8;
    utf8.reserve(args.size());
    utf8.push_back(program);
    for (std::size_t i = 1; i < args.size(); ++i) {
        utf8.push_back(BytesToUtf8(args[i]));
    }
    std::vector<char*> argv;
    for (std::string& a : utf8) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Hidden: no console of its own, so nothing in or out.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Left to the reaper: a child nobody waits for.
void KeepForReaping(pid_t pid) {
    std::lock_guard lock(g_childMutex);
    g_children.push_back(pid);
}

// Blocks until the child has ended; its raw wait status, or nothing when it was not our child.
std::optional<int> BlockUntilEnded(pid_t pid) {
    int raw = 0;
    pid_t r = 0;
    CurrentClock().BlockOutside([&] {
        while ((r = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
        }
    });
    return r == pid ? std::optional<int>(raw) : std::nullopt;
}

// Blocks until the child has ended; its exit status as ExitStatus gives it.
int AwaitChild(pid_t pid) {
    const std::optional<int> raw = BlockUntilEnded(pid);
    return raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : -1;
}

class ChildProcess : public Process {
  public:
    explicit ChildProcess(pid_t pid, std::optional<int> status = std::nullopt)
        : pid_(pid), status_(status) {}
    ~ChildProcess() override {
        if (!status_) {
            KeepForReaping(pid_);
        }
    }

    std::optional<int> ExitStatus() override {
        if (!status_) {
            int raw = 0;
            pid_t r = 0;
            while ((r = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
            }
            if (r == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            } else if (r < 0) {
                status_ = -1;  // no longer our child: nothing will ever tell its status
            }
        }
        return status_;
    }

  private:
    pid_t pid_;
    std::optional<int> status_;
};

// What a recording launcher's start gives: a program that has already ended.
class EndedProcess : public Process {
  public:
    std::optional<int> ExitStatus() override { return 0; }
};

class RealLauncher : public Launcher {
  public:
    bool Start(const std::string& commandLine) override {
        const pid_t pid = Spawn(commandLine);
        if (pid != 0 && MachineOnVirtualTime()) {
            AwaitChild(pid);
        } else if (pid != 0) {
            KeepForReaping(pid);
        }
        return pid != 0;
    }
    std::unique_ptr<Process> StartProcess(const std::string& commandLine) override {
        const pid_t pid = Spawn(commandLine);
        if (pid == 0) {
            return nullptr;
        }
        // On virtual time the waits after a start pass at once: the program ends first.
        return MachineOnVirtualTime() ? std::make_unique<ChildProcess>(pid, AwaitChild(pid))
                                      : std::make_unique<ChildProcess>(pid);
    }
};

RealLauncher g_realLauncher;
std::atomic<Launcher*> g_launcher{&g_realLauncher};

}  // namespace

bool StartHidden(const std::string& commandLine) {
    return g_launcher.load()->Start(commandLine);
}

std::unique_ptr<Process> Launcher::StartProcess(const std::string& commandLine) {
    return Start(commandLine) ? std::make_unique<EndedProcess>() : nullptr;
}

std::unique_ptr<Process> StartHiddenProcess(const std::string& commandLine) {
    return g_launcher.load()->StartProcess(commandLine);
}

std::optional<int> WaitForExit(Process& process, uint32_t limitMs, uint32_t stepMs) {
    uint32_t waited = 0;
    for (;;) {
        if (const auto status = process.ExitStatus()) {
            return status;
        }
        if (waited >= limitMs) {
            return std::nullopt;
        }
        const uint32_t step = std::min(std::max(stepMs, 1u), limitMs - waited);
        SleepMs(step);
        waited += step;
    }
}

Launcher* SetLauncher(Launcher* launcher) {
    return g_launcher.exchange(launcher != nullptr ? launcher : &g_realLauncher);
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    const std::size_t n = commandLine.size();
    std::size_t i = 0;
    while (i < n && IsBlank(commandLine[i])) {
        ++i;
    }
    if (i == n) {
        return args;
    }
    // The program name: no backslash rules, as the system finds the module to run.
    std::string program;
    if (commandLine[i] == '"') {
        const std::size_t close = commandLine.find('"', i + 1);
        program = commandLine.substr(
            i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? n : close + 1;
    } else {
        while (i < n && !IsBlank(commandLine[i])) {
            program += commandLine[i++];
        }
    }
    args.push_back(program);

    for (;;) {
        while (i < n && IsBlank(commandLine[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        while (i < n) {
            std::size_t slashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            arg.append(slashes, '\\');
            if (i == n || (!quoted && IsBlank(commandLine[i]))) {
                break;
            }
            arg += commandLine[i++];
        }
        args.push_back(arg);
    }
    return args;
}

std::string FindProgram(const std::string& program) {
    if (program.empty()) {
        return {};
    }
    const std::wstring name = BytesToWide(program);
    if (!IsPlainFileName(name)) {
        const std::string path = NativePath(name);
        return IsProgramFile(path) ? path : std::string();
    }
    const std::string file = WideToUtf8(name);
    std::vector<std::string> folders;
    const std::string exeFolder = Folder(ExecutablePath());
    if (!exeFolder.empty()) {
        folders.push_back(exeFolder);
    }
    folders.push_back(".");
    if (const char* path = std::getenv("PATH")) {
        const std::string list = path;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = list.find(':', start);
            const std::string entry = list.substr(start, colon - start);
            folders.push_back(entry.empty() ? "." : entry);
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + file;
        if (IsProgramFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

void ReapFinishedChildren() {
    std::lock_guard lock(g_childMutex);
    std::erase_if(g_children, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

int WaitForStartedChildren() {
    std::vector<pid_t> children;
    {
        std::lock_guard lock(g_childMutex);
        children.swap(g_children);
    }
    for (pid_t pid : children) {
        (void)BlockUntilEnded(pid);
    }
    return static_cast<int>(children.size());
}

}  // namespace platform
