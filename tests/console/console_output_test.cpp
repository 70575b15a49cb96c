/*
 * Drives each console output helper on an 80 by 25 grid console and checks the characters,
 * per-cell attributes, cursor and current attribute it leaves. SetUp sets an odd attribute, and
 * most loops set it again each pass, so every expectation of the normal colour shows that the
 * helper restored it itself. Attributes renders a run of cells as joined hex pairs, so a whole row
 * compares as one string against Repeat. The grid also logs each call, which the progress test
 * reads to check the order of noting and drawing.
 */
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/screen_buffer.h"

namespace console {
namespace {

using platform::ConsolePos;

// The console tool's output on a grid console, with an odd attribute in force at the start so
// that each helper must set the normal one itself.
class ConsoleOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { grid_.SetTextAttribute(0x4F); }

    // The attributes of `count` cells from `at`, one hex pair each.
    std::string Attributes(ConsolePos at, int count) const {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char pair[8];
            // Uppercase hex with at least two digits, so an attribute of 0x07 becomes "07".
            std::snprintf(pair, sizeof pair, "%02X",
                          grid_.At({static_cast<int16_t>(at.x + i), at.y}).attribute);
            text += pair;
        }
        return text;
    }
    static std::string Repeat(const char* pair, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += pair;
        }
        return text;
    }
    uint16_t Attribute() { return grid_.BufferInfo().attributes; }
    ConsolePos Cursor() { return grid_.BufferInfo().cursor; }

    platform::GridConsole grid_{80, 25};
    // Declared after grid_, so it is constructed after the grid it references and destroyed before
    // it.
    platform::ConsoleScope scope_{grid_};
};

TEST_F(ConsoleOutputTest, PercentIsRightAlignedInThreeColumnsThenPercentSign) {
    const struct {
        int percent;
        const wchar_t* text;
    } cases[] = {{0, L"  0%"}, {7, L"  7%"}, {42, L" 42%"}, {100, L"100%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        grid_.SetTextAttribute(0x4F);
        grid_.SetCursorPosition({kProgressPercentColumn, 3});
        // With the log cleared, index 1 below counts only this helper's own calls.
        grid_.ClearCalls();
        PrintProgressPercent(c.percent);
        EXPECT_EQ(grid_.Text(3).substr(kProgressPercentColumn), c.text);
        // Blanks and digits in the progress colour, "%" in the normal one.
        EXPECT_EQ(Attributes({kProgressPercentColumn, 3}, 4), "0B0B0B07");
        EXPECT_EQ(Attribute(), CONSOLE_COLOR_NORMAL);
        // Four cells drawn from the percent column end at 18, so that column is 14 and the cursor
        // rests just past the "%".
        EXPECT_EQ(Cursor(), (ConsolePos{18, 3}));
        // The percent is noted before it is drawn, for output that cannot redraw.
        EXPECT_EQ(grid_.Calls()[1], L"progress " + std::to_wstring(c.percent));
    }
}

TEST_F(ConsoleOutputTest, BarFillsHalfACellAPercent) {
    const struct {
        uint8_t percent;
        int filled;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 2}, {99, 49}, {100, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        grid_.SetTextAttribute(0x4F);
        grid_.SetCursorPosition({kProgressBarColumn, 3});
        PrintProgressBar(c.percent);
        const std::wstring bar = L"[" + std::wstring(static_cast<std::size_t>(c.filled), L'=') +
                                 std::wstring(static_cast<std::size_t>(50 - c.filled), L'.') + L"]";
        EXPECT_EQ(grid_.Text(3).substr(kProgressBarColumn), bar);
        // Both brackets and all 50 body cells take the progress colour, 52 cells in all, and the
        // cursor ends one past the closing bracket.
        EXPECT_EQ(Attributes({kProgressBarColumn, 3}, 52), Repeat("0B", 52));
        EXPECT_EQ(Attribute(), CONSOLE_COLOR_NORMAL);
        EXPECT_EQ(Cursor(), (ConsolePos{72, 3}));
    }
}

TEST_F(ConsoleOutputTest, ColouredTextsEndInTheNormalColour) {
    const struct {
        const char* name;
        void (*print)(const std::wstring&);
        const char* colour;
    } cases[] = {
        {"error", PrintErrorText, "E9"},
        {"success", PrintSuccessText, "A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid_.SetTextAttribute(0x4F);
        grid_.SetCursorPosition({0, 0});
        // The trailing CRLF must move the cursor to the start of row 1 without leaving characters
        // in row 0.
        c.print(L"Text\r\n");
        EXPECT_EQ(grid_.Text(0), L"Text");
        EXPECT_EQ(Attributes({0, 0}, 4), Repeat(c.colour, 4));
        EXPECT_EQ(Attribute(), CONSOLE_COLOR_NORMAL);
        EXPECT_EQ(Cursor(), (ConsolePos{0, 1}));
    }
}

TEST_F(ConsoleOutputTest, FailedBannerDrawsElevenLinesThenTheMessageOnTheTwelfth) {
    PrintFailedBanner(L"ISP failed!");
    for (int16_t row = 0; row < 11; ++row) {
        SCOPED_TRACE(row);
        const std::string line = kFailedFigure[static_cast<std::size_t>(row)];
        EXPECT_EQ(grid_.Text(row), std::wstring(line.begin(), line.end()));
        EXPECT_EQ(Attributes({0, row}, 61), Repeat("0C", 61));
    }
    EXPECT_EQ(grid_.Text(0), std::wstring(61, L'#'));
    EXPECT_EQ(grid_.Text(1), L"#" + std::wstring(59, L' ') + L"#");
    EXPECT_EQ(grid_.Text(11), L"ISP failed!");
    EXPECT_EQ(Attributes({0, 11}, 11), Repeat("E9", 11));
    // The message gets no line break, so the cursor stays on row 11, just past its 11 characters.
    EXPECT_EQ(Cursor(), (ConsolePos{11, 11}));
    EXPECT_EQ(Attribute(), CONSOLE_COLOR_NORMAL);
}

TEST_F(ConsoleOutputTest, FigureLinesAreEach61Characters) {
    for (const char* line : kFailedFigure) {
        EXPECT_EQ(std::string(line).size(), 61u) << line;
    }
}

TEST_F(ConsoleOutputTest, ClearFromRowFiveKeepsTheRowsAboveAndBlanksTheRest) {
    for (int row = 0; row < 10; ++row) {
        // Each row gets its own attribute, so the check can tell kept rows from repainted ones.
        grid_.SetTextAttribute(static_cast<uint16_t>(0x10 + row));
        PrintNarrow("row " + std::to_string(row) + "\r\n");
    }
    grid_.SetTextAttribute(0x2E);
    // The cleared rows take the attribute that is current when the clear runs.
    ClearConsoleFromRow(5);
    for (int16_t row = 0; row < 5; ++row) {
        EXPECT_EQ(grid_.Text(row), L"row " + std::to_wstring(row));
        EXPECT_EQ(grid_.At({0, row}).attribute, 0x10 + row);
    }
    for (int16_t row = 5; row < 25; ++row) {
        EXPECT_EQ(grid_.Text(row), L"") << row;
        EXPECT_EQ(Attributes({0, row}, 80), Repeat("2E", 80)) << row;
    }
    EXPECT_EQ(Cursor(), (ConsolePos{0, 5}));
    EXPECT_EQ(Attribute(), 0x2E);  // the current attributes stay

    // Row 0 is the boundary case: the whole screen blanks and the cursor goes home.
    ClearConsoleFromRow(0);
    EXPECT_EQ(grid_.Text(0), L"");
    EXPECT_EQ(Cursor(), (ConsolePos{0, 0}));
}

TEST_F(ConsoleOutputTest, StreamsShareOneSinkInProgramOrder) {
    grid_.SetTextAttribute(CONSOLE_COLOR_NORMAL);
    PrintWide(L"\u00C9tat ");
    // The narrow printf-style text must land between the two wide writes on the same row.
    PrintNarrowFormat("m_bHDMI_Connected = %d,m_bHDMI_or_DP_Connected=%d ", 0, 1);
    PrintWide(L"fin");
    EXPECT_EQ(grid_.Text(0), L"\u00C9tat m_bHDMI_Connected = 0,m_bHDMI_or_DP_Connected=1 fin");
}

}  // namespace
}  // namespace console
