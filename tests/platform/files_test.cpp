#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::TempFolder;

TEST(FilesTest, SystemPathsMapToPosix) {
    const struct {
        std::wstring system;
        std::string native;
    } cases[] = {
        {L"RZ3\\fw.bin", "RZ3/fw.bin"},
        {L".\\x.dll", "./x.dll"},
        {L"a/b\\c", "a/b/c"},
        {L"C:\\dock\\Config.ini", "/dock/Config.ini"},
        {L"z:/dock/x", "/dock/x"},
        {L"C:fw.bin", "fw.bin"},
        {L"\\opt\\dock\\", "/opt/dock/"},
        {L"dir\\\\dpinst.exe", "dir//dpinst.exe"},
        {L"caf\u00E9", "caf\xC3\xA9"},
        {L"1:x", "1:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativePath(c.system), c.native);
    }
    EXPECT_EQ(SystemPath("/opt/dock/x"), L"\\opt\\dock\\x");
}

TEST(FilesTest, PlainFileNamesStayInTheirFolder) {
    const struct {
        const wchar_t* name;
        bool plain;
    } cases[] = {
        {L"RvcLib.dll", true}, {L"fw v1.bin", true}, {L".hidden", true},  {L"...", true},
        {L"", false},          {L".", false},        {L"..", false},      {L"sub\\a.bin", false},
        {L"sub/a.bin", false}, {L"C:a.bin", false},  {L"\\a.bin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << WideToUtf8(c.name);
    }
}

TEST(FilesTest, ExecutablePathIsInSystemFormAndCanBeReplaced) {
    const std::wstring real = ExecutablePath();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.find(L'/'), std::wstring::npos);
    EXPECT_TRUE(FileExists(real));
    {
        ExecutablePathScope scope(L"\\tmp\\x\\tool.exe");
        EXPECT_EQ(ExecutablePath(), L"\\tmp\\x\\tool.exe");
        {
            ExecutablePathScope unreadable(L"");
            EXPECT_EQ(ExecutablePath(), L"");
        }
        EXPECT_EQ(ExecutablePath(), L"\\tmp\\x\\tool.exe");
    }
    EXPECT_EQ(ExecutablePath(), real);
}

TEST(FilesTest, CopyDeleteReadAndAppendInTheCurrentFolder) {
    TempFolder folder;
    CurrentFolderScope here(folder.path());
    folder.Write("src/a.bin", std::string("\0\x01\xFFz", 4));
    folder.Write("a.bin", "stale and longer");

    EXPECT_TRUE(CopyFileOver(L"src\\a.bin", L".\\a.bin"));
    EXPECT_EQ(folder.Read("a.bin"), std::string("\0\x01\xFFz", 4));
    // The source's permissions come along, also over an existing copy.
    folder.Write("src/prog", "#!/bin/sh\n");
    std::filesystem::permissions(folder / "src/prog", std::filesystem::perms(0750));
    folder.Write("prog", "stale");
    EXPECT_TRUE(CopyFileOver(L"src\\prog", L".\\prog"));
    EXPECT_EQ(std::filesystem::status("prog").permissions(), std::filesystem::perms(0750));
    EXPECT_FALSE(CopyFileOver(L"src\\missing", L".\\m"));
    EXPECT_FALSE(folder.Exists("m"));
    EXPECT_FALSE(CopyFileOver(L"src\\", L".\\dir"));  // a folder is not a file
    EXPECT_FALSE(CopyFileOver(L"src\\a.bin", L"nodir\\a.bin"));

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(L".\\a.bin", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 0xFF, 'z'}));
    EXPECT_FALSE(ReadWholeFile(L"src", bytes));
    EXPECT_TRUE(bytes.empty());

    EXPECT_TRUE(AppendToFile(L"log.txt", "ab"));
    EXPECT_TRUE(AppendToFile(L"log.txt", ""));
    EXPECT_TRUE(AppendToFile(L"log.txt", "c"));
    EXPECT_EQ(folder.Read("log.txt"), "abc");
    EXPECT_FALSE(AppendToFile(L"", "x"));
    EXPECT_FALSE(AppendToFile(L"src", "x"));

    EXPECT_TRUE(DeleteFileAt(L".\\a.bin"));
    EXPECT_FALSE(FileExists(L"a.bin"));
    EXPECT_FALSE(DeleteFileAt(L".\\a.bin"));
    EXPECT_FALSE(DeleteFileAt(L"src"));
    EXPECT_FALSE(DeleteFileAt(L""));
    EXPECT_TRUE(folder.Exists("src"));
}

}  // namespace
}  // namespace platform
