/*
 * Tests for the process layer. SplitCommandLine splits by the Windows argument rules, and
 * FindProgram resolves a bare name through the executable's folder, then the current folder, then
 * PATH. StartHidden and StartHiddenProcess hand a line to the installed Launcher, or start a real
 * child without a shell when the test installs none. Children from StartHidden are collected by
 * ReapFinishedChildren and WaitForStartedChildren, while a handed-back Process is collected by its
 * owner unless it is dropped while still running. WaitForExit polls ExitStatus through the clock,
 * which VirtualClockScope replaces so waits can be measured without time passing.
 */
#include "platform/process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "tests/platform/recording_launcher.h"
#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::RecordingLauncher;
using testing_support::TempFolder;

TEST(ProcessTest, CommandLinesSplitByTheWindowsRules) {
    using Args = std::vector<std::string>;
    const struct {
        const char* line;
        Args args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a  ", {"prog", "a"}},
        {"", {}},
        {"   ", {}},
        {"\"C:\\My Tools\\dpinst.exe\" /sw /c", {"C:\\My Tools\\dpinst.exe", "/sw", "/c"}},
        {"C:\\My Tools\\dpinst.exe /sw", {"C:\\My", "Tools\\dpinst.exe", "/sw"}},
        {"\"a\\\"b\" x", {"a\\", "b x"}},  // no backslash rules in the program name
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2n backslashes: n, quote groups
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // 2n+1: n and a literal quote
        {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},  // backslashes alone are literal
        {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes
        {"p \"\"", {"p", ""}},
        {"p \"unclosed arg", {"p", "unclosed arg"}},
        {"\"unclosed program", {"unclosed program"}},
        {"p -vid 0x29C1 -pid 0x0D09 -dpc 1",
         {"p", "-vid", "0x29C1", "-pid", "0x0D09", "-dpc", "1"}},
    };
    // The first token takes backslashes literally and ends at a blank outside quotes. Later tokens
    // apply the backslash counting the cases show, and an unclosed quote runs to the end of the
    // line.
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    }
}

// Writes a shell script with a shebang line and sets mode 0755, so the search and the launcher
// treat it as a program.
void MakeProgram(const TempFolder& folder, const std::string& relative, const std::string& body) {
    folder.Write(relative, "#!/bin/sh\n" + body);
    ::chmod((folder / relative).c_str(), 0755);
}

TEST(ProcessTest, BareNamesAreSearchedInExeFolderCurrentFolderThenPath) {
    TempFolder root;
    // "both" exists in all four folders, so only the search order decides which one is found.
    for (const char* dir : {"exe", "cwd", "path1", "path2"}) {
        MakeProgram(root, std::string(dir) + "/both", "");
    }
    MakeProgram(root, "cwd/cwdonly", "");
    MakeProgram(root, "path2/pathonly", "");
    // This pathonly has no execute bit, so the search passes over it to path2.
    root.Write("path1/pathonly", "not executable");
    MakeProgram(root, "exe/sub/deep", "");

    // The program's own folder becomes root/exe for the test; tool.exe itself is never created.
    ExecutablePathScope exe(SystemPath(root / "exe/tool.exe"));
    CurrentFolderScope here(root / "cwd");
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (root / "path1:" + root.path() + "/path2").c_str(), 1);

    EXPECT_EQ(FindProgram("both"), root / "exe/both");
    // A hit in the current folder comes back as a relative "./" path, not an absolute one.
    EXPECT_EQ(FindProgram("cwdonly"), "./cwdonly");
    EXPECT_EQ(FindProgram("pathonly"), root / "path2/pathonly");
    EXPECT_EQ(FindProgram("nothere"), "");
    EXPECT_EQ(FindProgram("deep"), "");  // not in a subfolder
    // A name with a path is not searched: its backslashes become slashes and it is taken relative
    // to the current folder.
    EXPECT_EQ(FindProgram("..\\exe\\sub\\deep"), "../exe/sub/deep");
    // The "C:" prefix is dropped and the rest is taken as an absolute path.
    EXPECT_EQ(FindProgram("C:" + root / "exe/both"), root / "exe/both");
    EXPECT_EQ(FindProgram(""), "");
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ProcessTest, StartHiddenGoesThroughTheInstalledLauncher) {
    {
        RecordingLauncher recorder;
        // While the recorder is installed, the line is recorded verbatim and nothing runs. After
        // it goes out of scope, starting an unknown program or an empty line fails.
        EXPECT_TRUE(StartHidden("x.exe -v"));
        EXPECT_EQ(recorder.lines, std::vector<std::string>{"x.exe -v"});
    }
    EXPECT_FALSE(StartHidden("surely-no-such-program-here"));
    EXPECT_FALSE(StartHidden(""));
}

TEST(ProcessTest, StartsARealChildWithoutAShellAndReapsIt) {
    TempFolder root;
    // The program's folder has a blank in its name; quoting keeps it one program.
    MakeProgram(root, "my tools/prog", "for a; do echo \"[$a]\"; done > args.txt\n");
    // A program named "my" catches a wrong split: if the blank in "my tools" broke the line, it
    // would run and create wrong.txt.
    MakeProgram(root, "my", "touch wrong.txt\n");
    CurrentFolderScope here(root.path());

    // The program is written in Windows form, with a drive prefix and a backslash before its name,
    // yet it still runs.
    const std::string program = "C:" + (root / "my tools") + "\\prog";
    // "$HOME;x" reaches the script unchanged, so no shell expanded it, and a\"q arrives as a"q by
    // the backslash rule.
    EXPECT_TRUE(StartHidden("\"" + program + "\" /sw \"a b\" $HOME;x a\\\"q"));
    EXPECT_TRUE(StartHidden("touch \"made by touch\""));
    // The second start reaps the first child when it has already ended, so one or two are left.
    const int waited = WaitForStartedChildren();
    EXPECT_GE(waited, 1);
    EXPECT_LE(waited, 2);
    EXPECT_EQ(root.Read("args.txt"), "[/sw]\n[a b]\n[$HOME;x]\n[a\"q]\n");
    EXPECT_TRUE(root.Exists("made by touch"));
    EXPECT_FALSE(root.Exists("wrong.txt"));
    ReapFinishedChildren();
    // Once everything has been waited for, reaping leaves nothing behind.
    EXPECT_EQ(WaitForStartedChildren(), 0);
}

TEST(ProcessTest, AStartedProcessTellsItsExitStatus) {
    TempFolder root;
    MakeProgram(root, "fails", "exit 3\n");
    MakeProgram(root, "works", "exit 0\n");
    MakeProgram(root, "killed", "kill -9 $$\n");
    CurrentFolderScope here(root.path());
    const struct {
        const char* line;
        int status;
    } cases[] = {{"./fails", 3}, {"./works", 0}, {"./killed", -1}};
    for (const auto& c : cases) {
        auto process = StartHiddenProcess(c.line);
        ASSERT_TRUE(process) << c.line;
        // The real clock: the child ends in real time.
        EXPECT_EQ(WaitForExit(*process, 10'000, 5), c.status) << c.line;
        EXPECT_EQ(process->ExitStatus(), c.status) << c.line;  // kept once collected
    }
    // A missing program or an empty line gives no process object.
    EXPECT_FALSE(StartHiddenProcess("./nothere"));
    EXPECT_FALSE(StartHiddenProcess(""));
    // A process handed back is not the reaper's: nothing is left for it.
    EXPECT_EQ(WaitForStartedChildren(), 0);
}

TEST(ProcessTest, AProcessDroppedWhileRunningIsReapedLater) {
    TempFolder root;
    MakeProgram(root, "slow", "sleep 0.05\n");
    CurrentFolderScope here(root.path());
    auto process = StartHiddenProcess("./slow");
    ASSERT_TRUE(process);
    // Dropping the handle before the child ends hands the child to the reaper, which waits for it
    // and counts it.
    process.reset();
    EXPECT_EQ(WaitForStartedChildren(), 1);
}

// A program that ends after a number of looks at it.
class CountdownProcess : public Process {
  public:
    explicit CountdownProcess(int looks, int status) : looks_(looks), status_(status) {}
    // Reports nothing for the first looks calls and the status from then on, so the number of
    // polls WaitForExit makes is known in advance.
    std::optional<int> ExitStatus() override {
        if (looks_ > 0) {
            --looks_;
            return std::nullopt;
        }
        return status_;
    }

  private:
    int looks_;
    int status_;
};

TEST(ProcessTest, TheWaitForAnExitIsBoundedAndGoesThroughTheClock) {
    VirtualClockScope clock;
    CountdownProcess ends(3, 7);
    // Three looks report running, and each is followed by a 100 ms sleep, so 300 ms of virtual
    // time passes before the fourth look gives 7.
    EXPECT_EQ(WaitForExit(ends, 1000, 100), 7);
    EXPECT_EQ(clock->ElapsedUs(), 300'000u);

    CountdownProcess never(1'000'000, 0);
    // The clock is not reset between cases, so the 250 ms this wait spends lands on the 300 ms
    // already counted.
    EXPECT_EQ(WaitForExit(never, 250, 100), std::nullopt);
    EXPECT_EQ(clock->ElapsedUs(), 550'000u);  // 100, 100 and the last 50
    EXPECT_EQ(clock->Sleeps().back().microseconds, 50'000u);

    CountdownProcess zeroStep(2, 1);
    EXPECT_EQ(WaitForExit(zeroStep, 10, 0), 1);  // a step of 0 still moves on
}

TEST(ProcessTest, ARecordingLauncherCountsItsStartsAsEndedWell) {
    RecordingLauncher recorder;
    auto process = StartHiddenProcess("x.exe -bf a");
    ASSERT_TRUE(process);
    // A started process from the recorder reports status 0 at once, without anything being run.
    EXPECT_EQ(process->ExitStatus(), 0);
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"x.exe -bf a"});
}

}  // namespace
}  // namespace platform
