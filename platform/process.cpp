#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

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

// The started child's id, or 0 when nothing was started. `timeFd`, when given, becomes the
// child's kTimeFd, on which it tells how far its virtual time has come.
pid_t Spawn(const std::string& commandLine, int timeFd = -1) {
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
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(kTimeFdEnvVar + std::string("="))) {
            env.push_back(*e);
        }
    }
    std::string timeFdVar = std::string(kTimeFdEnvVar) + "=" + std::to_string(kTimeFd);
    if (timeFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, timeFd, kTimeFd);
        env.push_back(timeFdVar.data());
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Left to the reaper: a child nobody waits for.
void KeepForReaping(pid_t pid) {
    std::lock_guard lock(g_childMutex);
    g_children.push_back(pid);
}

// Blocks until the child has ended; its exit status as ExitStatus gives it (-1 when it was not
// our child or a signal ended it).
int AwaitChild(pid_t pid) {
    int raw = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    return r == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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

// A child on virtual time, followed on its own clock: it has ended for the starter once the
// starter's time since the start has reached the child's end. Until the child has told a time
// past the starter's, the starter waits for it in real time and lets none of its own pass.
class FollowedChild : public Process {
  public:
    FollowedChild(pid_t pid, int timeFd) : pid_(pid), fd_(timeFd), startUs_(ThreadNowUs()) {}
    ~FollowedChild() override {
        if (fd_ >= 0) {
            ::close(fd_);  // no one follows it any more: it goes on on real time
        }
        if (!status_) {
            KeepForReaping(pid_);
        }
    }

    std::optional<int> ExitStatus() override {
        const uint64_t atUs = ThreadNowUs() - startUs_;
        while (!status_ && reachedUs_ <= atUs) {
            ReadMore();
        }
        return status_ && reachedUs_ <= atUs ? status_ : std::nullopt;
    }

  private:
    // The times it told, one decimal number a line; its end when it closes the line.
    void ReadMore() {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::read(fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
        }
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            status_ = AwaitChild(pid_);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                reachedUs_ =
                    std::max<uint64_t>(reachedUs_, std::strtoull(line_.c_str(), nullptr, 10));
                line_.clear();
            } else {
                line_ += buf[i];
            }
        }
    }

    pid_t pid_;
    int fd_;
    uint64_t startUs_;
    uint64_t reachedUs_ = 0;
    std::string line_;
    std::optional<int> status_;
};

// What a recording launcher's start gives: a program that has already ended.
class EndedProcess : public Process {
  public:
    std::optional<int> ExitStatus() override { return 0; }
};

class RealLauncher : public Launcher {
  public:
    // On virtual time a program nobody waits for runs to its end before its start returns,
    // taking none of the starter's time, so the fixed waits that follow it come after it.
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
        if (!MachineOnVirtualTime()) {
            const pid_t pid = Spawn(commandLine);
            return pid == 0 ? nullptr : std::make_unique<ChildProcess>(pid);
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return nullptr;
        }
        int childEnd = fds[1];
        if (childEnd == kTimeFd) {  // a dup2 onto itself would leave it closed on exec
            childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kTimeFd + 1);
            ::close(fds[1]);
        }
        const pid_t pid = childEnd < 0 ? 0 : Spawn(commandLine, childEnd);
        ::close(childEnd);
        if (pid == 0) {
            ::close(fds[0]);
            return nullptr;
        }
        return std::make_unique<FollowedChild>(pid, fds[0]);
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

void FollowStarterTime(VirtualClock& clock) {
    const char* fd = std::getenv(kTimeFdEnvVar);
    if (fd == nullptr || std::atoi(fd) != kTimeFd || ::fcntl(kTimeFd, F_SETFD, FD_CLOEXEC) != 0) {
        return;
    }
    ::unsetenv(kTimeFdEnvVar);  // its own children are followed by it, if at all
    clock.SetFollower([followed = true](uint64_t fromUs, uint64_t toUs) mutable {
        const std::string line = std::to_string(toUs) + "\n";
        if (followed && ::send(kTimeFd, line.data(), line.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(line.size())) {
            followed = false;
            ::close(kTimeFd);
        }
        if (!followed) {  // its starter no longer follows it: its waits take real time
            std::this_thread::sleep_for(std::chrono::microseconds(toUs - fromUs));
        }
    });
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
        CurrentClock().BlockOutside([pid] { (void)AwaitChild(pid); });
    }
    return static_cast<int>(children.size());
}

}  // namespace platform
