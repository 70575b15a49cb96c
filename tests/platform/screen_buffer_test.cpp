/*
 * Tests for GridConsole, a console kept as a grid of cells that each hold a character and an
 * attribute, and for ScreenBuffer and ConsoleScope. Write moves the cursor as a console does,
 * wrapping at the last column and scrolling past the last row. Fills run from a position and stop
 * at the buffer's end, changing only the character or only the attribute, and SetCursorPosition
 * refuses positions outside the grid. GridConsole also records each call as a line of text, and
 * ConsoleScope installs a console as CurrentConsole and restores the previous one.
 */
#include "platform/screen_buffer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

ConsolePos Cursor(GridConsole& grid) {
    return grid.BufferInfo().cursor;
}

TEST(GridConsoleTest, ControlCharactersMoveTheCursorAsTheConsoleDoes) {
    const struct {
        const char* name;
        std::string text;
        std::wstring row0;
        std::wstring row1;
        ConsolePos cursor;
    } cases[] = {
        {"plain", "abc", L"abc", L"", {3, 0}},
        {"carriage return overwrites", "abc\rX", L"Xbc", L"", {1, 0}},
        {"line feed returns too", "ab\ncd", L"ab", L"cd", {2, 1}},
        {"\\n\\r is one row down", "ab\n\rcd", L"ab", L"cd", {2, 1}},
        {"\\r\\n is one row down", "ab\r\ncd", L"ab", L"cd", {2, 1}},
        {"backspace stops at column 0", "\bab\b\bX", L"Xb", L"", {1, 0}},
        {"tab blanks to the next stop", "ab\tc", L"ab      c", L"", {9, 0}},
        {"bell does nothing", "a\ab", L"ab", L"", {2, 0}},
        {"wrap at the last column", "0123456789AB", L"0123456789", L"AB", {2, 1}},
        {"a full row leaves the cursor below", "0123456789", L"0123456789", L"", {0, 1}},
        {"utf-8 is one cell a character", "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9", L"", {3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid is 10 columns by 4 rows, and positions are written column first.
        GridConsole grid(10, 4);
        // Tab stops fall every 8 columns: after "ab" the tab blanks columns 2 to 7 and c lands at
        // 8. A line feed also returns to column 0, so a \r after it changes nothing.
        grid.Write(c.text);
        EXPECT_EQ(grid.Text(0), c.row0);
        EXPECT_EQ(grid.Text(1), c.row1);
        EXPECT_EQ(Cursor(grid), c.cursor);
    }
}

TEST(GridConsoleTest, TextTakesTheAttributeOfItsTime) {
    GridConsole grid(10, 4);
    grid.Write("a");
    grid.SetTextAttribute(0xE9);
    grid.Write("b");
    // 0x07 is the attribute before any SetTextAttribute, and cells never written keep it.
    EXPECT_EQ(grid.At({0, 0}).attribute, 0x07);
    EXPECT_EQ(grid.At({1, 0}).attribute, 0xE9);
    EXPECT_EQ(grid.At({2, 0}).attribute, 0x07);  // blank, never written
    EXPECT_EQ(grid.BufferInfo().attributes, 0xE9);
}

TEST(GridConsoleTest, PastTheLastRowTheBufferScrollsAndTheNewRowTakesTheAttribute) {
    GridConsole grid(10, 3);
    grid.Write("a\nb\nc");
    grid.SetTextAttribute(0x1E);
    grid.Write("\nd");
    EXPECT_EQ(grid.Text(0), L"b");
    EXPECT_EQ(grid.Text(1), L"c");
    EXPECT_EQ(grid.Text(2), L"d");
    // The row scrolled in takes the attribute current at the scroll across its whole width, while
    // the row above keeps 0x07.
    EXPECT_EQ(grid.At({5, 2}).attribute, 0x1E);
    EXPECT_EQ(grid.At({5, 1}).attribute, 0x07);
    EXPECT_EQ(Cursor(grid), (ConsolePos{1, 2}));

    // "d" is at column 0, so these nine characters fill columns 1 to 9; the scroll moves the row
    // up to 1 and leaves the cursor at column 0 of the last row.
    grid.Write("123456789");  // the last cell of the last row scrolls at once
    EXPECT_EQ(grid.Text(1), L"d123456789");
    EXPECT_EQ(Cursor(grid), (ConsolePos{0, 2}));
}

TEST(GridConsoleTest, FillsStopAtTheBufferEndAndKeepTheOtherHalfOfEachCell) {
    GridConsole grid(10, 3);
    grid.SetTextAttribute(0x0C);
    grid.Write("abcdef");
    // Three cells from column 4 overwrite e, f and one blank, and their attributes stay as they
    // were: 0x0C where text was, 0x07 beyond it.
    EXPECT_EQ(grid.FillCharacter(L'x', 3, {4, 0}), 3u);
    EXPECT_EQ(grid.Text(0), L"abcdxxx");
    EXPECT_EQ(grid.At({5, 0}).attribute, 0x0C);
    EXPECT_EQ(grid.At({6, 0}).attribute, 0x07);
    // From {8,1} to the end of a 10 by 3 grid there are 2 + 10 = 12 cells, so the request for 1000
    // is cut to 12 and runs on across rows.
    EXPECT_EQ(grid.FillAttribute(0x2F, 1000, {8, 1}), 12u);
    EXPECT_EQ(grid.At({7, 1}).attribute, 0x07);
    EXPECT_EQ(grid.At({8, 1}).attribute, 0x2F);
    EXPECT_EQ(grid.At({9, 2}).attribute, 0x2F);
    // An attribute fill leaves the characters alone, so the last row is still empty.
    EXPECT_EQ(grid.Text(2), L"");
    // Row 3 is past the last row and column -1 is before the first; neither changes any cell.
    EXPECT_EQ(grid.FillCharacter(L'x', 5, {0, 3}), 0u);  // outside
    EXPECT_EQ(grid.FillCharacter(L'x', 5, {-1, 0}), 0u);
}

TEST(GridConsoleTest, CursorOutsideTheBufferIsRefused) {
    GridConsole grid(10, 3);
    EXPECT_TRUE(grid.SetCursorPosition({9, 2}));
    EXPECT_FALSE(grid.SetCursorPosition({10, 0}));
    EXPECT_FALSE(grid.SetCursorPosition({0, 3}));
    EXPECT_FALSE(grid.SetCursorPosition({0, -1}));
    // The refused calls leave the cursor where the accepted call put it.
    EXPECT_EQ(Cursor(grid), (ConsolePos{9, 2}));
}

TEST(GridConsoleTest, RecordsEachCall) {
    GridConsole grid;
    grid.SetTextAttribute(0x0B);
    grid.NoteProgress(42);
    grid.Write(" 42");
    grid.SetCursorPosition({14, 3});
    grid.FillCharacter(L' ', 2000, {0, 5});
    grid.FillAttribute(0x07, 2000, {0, 5});
    // Attributes are recorded as two hex digits and written text follows one blank verbatim, so "
    // 42" shows as two blanks.
    EXPECT_EQ(grid.Calls(),
              (std::vector<std::wstring>{L"attr 0B", L"progress 42", L"write  42", L"cursor 14,3",
                                         L"fill ' ' 2000 at 0,5", L"fill attr 07 2000 at 0,5"}));
    grid.ClearCalls();
    EXPECT_TRUE(grid.Calls().empty());
}

TEST(ScreenBufferTest, ATallBufferHoldsOnlyTheRowsWrittenYetFillsReachItsEnd) {
    ScreenBuffer buffer(80, 9001);
    buffer.Write(L"top");
    // The fill counts all 80 × 9001 = 720,080 cells, and the last cell takes the attribute
    // although only the first row was written.
    EXPECT_EQ(buffer.FillAttribute(0x1F, 80u * 9001u, {0, 0}), 80u * 9001u);
    EXPECT_EQ(buffer.At({79, 9000}).attribute, 0x1F);
    // The fill changed only the attribute, so the 't' written before it is still there.
    EXPECT_EQ(buffer.At({0, 0}), (ScreenBuffer::Cell{L't', 0x1F}));
    ASSERT_TRUE(buffer.SetCursor({0, 9000}));
    buffer.Put(L'z');
    EXPECT_EQ(buffer.At({0, 9000}).ch, L'z');
    // Putting a character on the last row leaves the fill attribute on the row above.
    EXPECT_EQ(buffer.At({0, 8999}).attribute, 0x1F);
}

TEST(ConsoleScopeTest, InstallsAConsoleAndRestoresTheOneBefore) {
    GridConsole outer;
    GridConsole inner;
    // The console current before any scope, which must come back once the nested scopes end in
    // reverse order.
    Console* standard = &CurrentConsole();
    {
        ConsoleScope a(outer);
        EXPECT_EQ(&CurrentConsole(), &outer);
        {
            ConsoleScope b(inner);
            EXPECT_EQ(&CurrentConsole(), &inner);
        }
        EXPECT_EQ(&CurrentConsole(), &outer);
    }
    EXPECT_EQ(&CurrentConsole(), standard);
}

}  // namespace
}  // namespace platform
