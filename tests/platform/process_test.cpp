#include "platform/process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    }
}

void MakeProgram(const TempFolder& folder, const std::string& relative, const std::string& body) {
    folder.Write(relative, "#!/bin/sh\n" + body);
    ::chmod((folder / relative).c_str(), 0755);
}

TEST(ProcessTest, BareNamesAreSearchedInExeFolderCurrentFolderThenPath) {
    TempFolder root;
    for (const char* dir : {"exe", "cwd", "path1", "path2"}) {
        MakeProgram(root, std::string(dir) + "/both", "");
    }
    MakeProgram(root, "cwd/cwdonly", "");
    MakeProgram(root, "path2/pathonly", "");
    root.Write("path1/pathonly", "not executable");
    MakeProgram(root, "exe/sub/deep", "");

    ExecutablePathScope exe(SystemPath(root / "exe/tool.exe"));
    CurrentFolderScope here(root / "cwd");
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (root / "path1:" + root.path() + "/path2").c_str(), 1);

    EXPECT_EQ(FindProgram("both"), root / "exe/both");
    EXPECT_EQ(FindProgram("cwdonly"), "./cwdonly");
    EXPECT_EQ(FindProgram("pathonly"), root / "path2/pathonly");
    EXPECT_EQ(FindProgram("nothere"), "");
    EXPECT_EQ(FindProgram("deep"), "");  // not in a subfolder
    EXPECT_EQ(FindProgram("..\\exe\\sub\\deep"), "../exe/sub/deep");
    EXPECT_EQ(FindProgram("C:" + root / "exe/both"), root / "exe/both");
    EXPECT_EQ(FindProgram(""), "");
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ProcessTest, StartHiddenGoesThroughTheInstalledLauncher) {
    {
        RecordingLauncher recorder;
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
    MakeProgram(root, "my", "touch wrong.txt\n");
    CurrentFolderScope here(root.path());

    const std::string program = "C:" + (root / "my tools") + "\\prog";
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
    EXPECT_EQ(WaitForStartedChildren(), 0);
}

}  // namespace
}  // namespace platform
