/*
 * Tests for the run log, where AppendLog and AppendLogHeader add wide text as UTF-8 to the file
 * named by g_strLogFileName in the current folder. Each test runs in a fresh temporary folder that
 * the fixture makes current. SetUp sets the global name and TearDown clears it, so no test
 * inherits another's log name. The cases cover appending after an earlier run's content, cutting
 * text at its first zero, a 2048-byte limit that drops whole texts, and writing nothing when the
 * name is empty or names a folder.
 */
#include "update/run_log.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/text.h"
#include "tests/platform/temp_folder.h"

namespace update {
namespace {

using testing_support::CurrentFolderScope;
using testing_support::TempFolder;

class RunLogTest : public ::testing::Test {
  protected:
    // The log functions read this global name on every call, so each test must set it before its
    // first append.
    void SetUp() override { g_strLogFileName = L"Tavrin_USB-C_Dock_Z9.log"; }
    void TearDown() override { g_strLogFileName.clear(); }
    std::string Log() const { return folder_.Read("Tavrin_USB-C_Dock_Z9.log"); }

    TempFolder folder_;
    // Declared after folder_ because members are built in declaration order, so folder_.path() is
    // ready when this scope takes it.
    CurrentFolderScope here_{folder_.path()};
};

TEST_F(RunLogTest, TextsAreAppendedAsExactUtf8WithoutBomOrSeparator) {
    folder_.Write("Tavrin_USB-C_Dock_Z9.log", "earlier run\r\n");
    AppendLog(L"Tavrin USB-C Dock Z9 Firmware Update\r\n");
    AppendLog(L"caf\u00E9 \u20AC");
    // An empty text adds no bytes, so the next append follows the euro sign directly.
    AppendLog(L"");
    AppendLog(L"|end\r\n");
    EXPECT_EQ(
        Log(),
        "earlier run\r\nTavrin USB-C Dock Z9 Firmware Update\r\ncaf\xC3\xA9 \xE2\x82\xAC|end\r\n");
}

TEST_F(RunLogTest, HeaderFollowsTheEarlierRunWithoutASeparator) {
    platform::VirtualClockScope clock;
    // A fixed local time makes the header's date line predictable, and the check for "2026" ties
    // the compared text to this time.
    clock->SetLocalTime({2026, 12, 17, 9, 5, 3, 42});
    folder_.Write("Tavrin_USB-C_Dock_Z9.log", "last line of an earlier run\r\n");
    AppendLogHeader(L"Tavrin USB-C Dock Z9 Firmware Update\r\n");
    // The expected header is the title, a rule of 36 '=', the local date and time, then the rule
    // again, each line ending in CRLF.
    const std::string rule(36, '=');
    EXPECT_EQ(Log(), "last line of an earlier run\r\nTavrin USB-C Dock Z9 Firmware Update\r\n" +
                         rule + "\r\n" + platform::WideToUtf8(platform::LocalDateTimeText()) +
                         "\r\n" + rule + "\r\n");
    EXPECT_NE(Log().find("2026"), std::string::npos);
}

TEST_F(RunLogTest, TextEndsAtItsFirstZeroCharacter) {
    // The explicit length 26 keeps the embedded zero and the junk after it, so the test really
    // sees the cut at the zero.
    AppendLog(std::wstring(L"name\0junk after the zero\r\n", 26));
    // The zero comes first, so this text writes nothing; its 3000 characters are never counted.
    AppendLog(std::wstring(L"\0", 1) + std::wstring(3000, L'x'));  // nothing before the zero
    AppendLog(L"|\r\n");
    EXPECT_EQ(Log(), "name|\r\n");
}

TEST_F(RunLogTest, EmptyTextCreatesTheFile) {
    AppendLog(L"");
    // Even an empty append opens the log, so the file exists with no content.
    EXPECT_TRUE(folder_.Exists("Tavrin_USB-C_Dock_Z9.log"));
    EXPECT_EQ(Log(), "");
}

// The limit counts the terminating zero: 2047 ASCII plus the zero makes 2048 and is written, while
// 2048 plus the zero makes 2049 and is dropped. Likewise 682×3+1 is 2047 but 683×3+1 is 2050,
// 2043+4+1 is 2048 but 2044+4+1 is 2049, and 1023×2+1+1 is 2048.
TEST_F(RunLogTest, TextsNeedingMoreThan2048BytesWithTheirZeroAreDroppedWhole) {
    const std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};  // one 4-byte character
    const std::wstring lone = {wchar_t(0xD83D)};                   // becomes U+FFFD, 3 bytes
    const struct {
        const char* name;
        std::wstring text;
        std::size_t bytes;  // 0: dropped
    } cases[] = {
        {"2047 ascii", std::wstring(2047, L'a'), 2047},
        {"2048 ascii", std::wstring(2048, L'a'), 0},
        {"682 three-byte", std::wstring(682, wchar_t(0x800)), 2046},
        {"683 three-byte", std::wstring(683, wchar_t(0x800)), 0},
        {"700 three-byte", std::wstring(700, wchar_t(0x800)), 0},
        {"pair at the limit", std::wstring(2043, L'a') + pair, 2047},
        {"pair past the limit", std::wstring(2044, L'a') + pair, 0},
        {"lone surrogate at the limit", std::wstring(2044, L'a') + lone, 2047},
        {"two-byte at the limit", std::wstring(1023, wchar_t(0xE9)) + L"a", 2047},
        {"two-byte past the limit", std::wstring(1024, wchar_t(0xE9)), 0},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        AppendLog(c.text);
        expected += c.bytes;
        // The log grows across cases, so each check compares the running total of every accepted
        // case so far.
        EXPECT_EQ(Log().size(), expected) << c.name;
    }
    // The lone half was written as U+FFFD, right before the next written case.
    EXPECT_NE(Log().find("a\xEF\xBF\xBD\xC3\xA9"), std::string::npos);
}

TEST_F(RunLogTest, NothingIsWrittenWithoutAUsableName) {
    // An empty name must write nothing anywhere.
    g_strLogFileName.clear();
    AppendLog(L"lost\r\n");
    g_strLogFileName = L"folder";
    // Writing a file inside "folder" makes that name a directory, so the log name cannot be opened
    // as a file.
    folder_.Write("folder/x", "");
    AppendLog(L"lost\r\n");
    EXPECT_FALSE(folder_.Exists("Tavrin_USB-C_Dock_Z9.log"));
    // The directory's contents stay untouched by the refused append.
    EXPECT_EQ(folder_.Read("folder/x"), "");
}

}  // namespace
}  // namespace update
