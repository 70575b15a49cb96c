/*
 * Checks ReadFileUnshared and UnsharedWriter against real files in a temporary folder that is made
 * the current folder. A read returns at most its limit in bytes, and a missing file fails and
 * empties the output. While a writer holds a file, neither a read nor a second writer can open it,
 * and closing the writer makes the file readable again.
 */
#include "platform/unshared_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(UnsharedFileTest, ReadsAtMostTheLimitAndNotWhileHeld) {
    testing_support::TempFolder folder;
    testing_support::CurrentFolderScope inFolder(folder.path());
    // The output starts non-empty, so the failed read below shows that it clears the output.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(ReadFileUnshared(L"missing.log", 10, out));
    EXPECT_TRUE(out.empty());

    folder.Write("report.log", "0123456789abc");
    // A name starting with ".\\" finds the same file as the plain name.
    ASSERT_TRUE(ReadFileUnshared(L".\\report.log", 10, out));
    EXPECT_EQ(Text(out), "0123456789");
    ASSERT_TRUE(ReadFileUnshared(L"report.log", 100, out));
    EXPECT_EQ(Text(out), "0123456789abc");

    UnsharedWriter writer;
    ASSERT_TRUE(writer.Open(L"report.log"));  // empties it and holds it
    ASSERT_TRUE(writer.Write("new"));
    EXPECT_FALSE(ReadFileUnshared(L"report.log", 100, out));
    UnsharedWriter second;
    EXPECT_FALSE(second.Open(L"report.log"));
    writer.Close();
    ASSERT_TRUE(ReadFileUnshared(L"report.log", 100, out));
    EXPECT_EQ(Text(out), "new");
}

}  // namespace
}  // namespace platform
