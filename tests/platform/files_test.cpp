/*
 * Checks the file helpers that take Windows-style system paths: translation to POSIX paths,
 * file-name rules and comparison, the replaceable executable path, and copying, reading, appending
 * and deleting in a temporary current folder, where each failing call leaves no file or data
 * behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/isp/alloc_count.h"
#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::TempFolder;

TEST(FilesTest, SystemPathsMapToPosix) {
    // Backslashes become slashes and a drive letter with its colon is dropped, with or without a
    // separator after it; doubled separators stay doubled, text becomes UTF-8, and "1:x" keeps its
    // colon because a digit is no drive letter.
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
    // A plain name has no separator or drive prefix and is not empty, "." or ".."; "..." and names
    // with blanks still count.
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

// As Windows opens them: letter case and trailing dots and blanks make no other file.
TEST(FilesTest, SameFileNameComparesAsWindowsOpens) {
    // Trailing dots and blanks are dropped before an ASCII case-insensitive compare, so "..."
    // matches the empty name, while a leading blank still makes another name.
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"Config.ini", L"Config.ini", true},    {L"config.INI", L"Config.ini", true},
        {L"Config.ini. .", L"Config.ini", true}, {L"Config.ini ", L"CONFIG.INI.", true},
        {L"Config.in", L"Config.ini", false},    {L" Config.ini", L"Config.ini", false},
        {L"Config_ini", L"Config.ini", false},   {L"...", L"", true},
        {L"caf\u00E9", L"CAF\u00C9", false},  // ASCII letters only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameFileName(c.a, c.b), c.same) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
    }
}

TEST(FilesTest, ExecutablePathIsInSystemFormAndCanBeReplaced) {
    const std::wstring real = ExecutablePath();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.find(L'/'), std::wstring::npos);
    EXPECT_TRUE(FileExists(real));
    {
        // Scopes nest, even an empty path is returned as set, and each scope's end restores the
        // path before it.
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

    // The longer stale destination is replaced whole, with no tail of its old text left, and the
    // bytes NUL and 0xFF copy unchanged.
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
    // Reading a folder fails and empties the buffer, dropping the four bytes read before.
    EXPECT_FALSE(ReadWholeFile(L"src", bytes));
    EXPECT_TRUE(bytes.empty());

    // At most what is asked for is read; asking for one byte more tells a larger file.
    folder.Write("big.bin", std::string(200000, 'b') + "end");
    // The file holds 200003 bytes; a limit of 200001 stops right after the 'e' of the trailing
    // "end", while 1 MiB gets all of it.
    EXPECT_TRUE(ReadFileUpTo(L"big.bin", 200001, bytes));
    ASSERT_EQ(bytes.size(), 200001u);
    EXPECT_EQ(bytes.back(), 'e');
    EXPECT_TRUE(ReadFileUpTo(L"big.bin", 1u << 20, bytes));
    EXPECT_EQ(bytes.size(), 200003u);
    EXPECT_FALSE(ReadFileUpTo(L"missing.bin", 10, bytes));
    EXPECT_TRUE(bytes.empty());
    // A copy larger than a piece of it is whole, and costs no memory of the file's size.
    EXPECT_TRUE(CopyFileOver(L"big.bin", L"copy.bin"));
    EXPECT_EQ(folder.Read("copy.bin"), folder.Read("big.bin"));
    folder.Write("huge.bin", "");
    std::filesystem::resize_file(folder / "huge.bin", 16u << 20);  // sparse
    // The 16 MiB copy must succeed with no single allocation reaching 1 MiB, so the copy goes
    // piece by piece.
    isptest::StartCountingAllocations();
    EXPECT_TRUE(CopyFileOver(L"huge.bin", L"copy.bin"));
    EXPECT_LT(isptest::LargestCountedAllocation(), 1u << 20);
    isptest::StopCountingAllocations();
    EXPECT_EQ(std::filesystem::file_size(folder / "copy.bin"), 16u << 20);

    EXPECT_TRUE(AppendToFile(L"log.txt", "ab"));
    // Appending nothing still succeeds, and the three calls leave "abc".
    EXPECT_TRUE(AppendToFile(L"log.txt", ""));
    EXPECT_TRUE(AppendToFile(L"log.txt", "c"));
    EXPECT_EQ(folder.Read("log.txt"), "abc");
    EXPECT_FALSE(AppendToFile(L"", "x"));
    EXPECT_FALSE(AppendToFile(L"src", "x"));

    EXPECT_TRUE(DeleteFileAt(L".\\a.bin"));
    EXPECT_FALSE(FileExists(L"a.bin"));
    // A second delete of the same file fails, as do a folder and an empty name, and the folder
    // stays.
    EXPECT_FALSE(DeleteFileAt(L".\\a.bin"));
    EXPECT_FALSE(DeleteFileAt(L"src"));
    EXPECT_FALSE(DeleteFileAt(L""));
    EXPECT_TRUE(folder.Exists("src"));
}

}  // namespace
}  // namespace platform
