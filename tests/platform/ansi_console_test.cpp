#include "platform/ansi_console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace platform {
namespace {

// A console over a string: `Take` gives what it sent since the last call.
class CapturedConsole {
  public:
    explicit CapturedConsole(bool terminal, int16_t width = 20, int16_t screenRows = 10)
        : console([this](std::string_view bytes) { sent_ += bytes; }, terminal, width, screenRows) {
    }
    std::string Take() { return std::exchange(sent_, {}); }

  private:
    std::string sent_;  // before `console`, which may still send when it ends

  public:
    AnsiConsole console;
};

// The progress row redrawn in place, as the console tool does: the percent at column 14, then
// the cursor back where it was.
void RedrawPercent(Console& console, int16_t row, int percent) {
    const ConsolePos saved = console.BufferInfo().cursor;
    console.SetCursorPosition({14, row});
    console.SetTextAttribute(0x0B);
    console.NoteProgress(percent);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%3d", percent);
    console.Write(digits);
    console.SetTextAttribute(0x07);
    console.Write("%");
    console.SetCursorPosition(saved);
}

// A title, an error text, the progress line, one redraw, then the rows from the progress row
// blanked and a line written there.
std::vector<std::string> RunScript(CapturedConsole& c) {
    std::vector<std::string> steps;
    Console& console = c.console;
    console.Write("Title\r\n");
    console.SetTextAttribute(0xE9);
    console.Write("Err");
    console.SetTextAttribute(0x07);
    console.Write("\r\n");
    steps.push_back(c.Take());
    console.Write("ISP Progress:   0%\r\n");
    steps.push_back(c.Take());
    RedrawPercent(console, 2, 42);
    steps.push_back(c.Take());
    const ConsoleBufferInfo info = console.BufferInfo();
    const auto cells = static_cast<uint32_t>(info.size.x * info.size.y);
    console.FillCharacter(L' ', cells, {0, 2});
    console.FillAttribute(info.attributes, cells, {0, 2});
    console.SetCursorPosition({0, 2});
    console.Write("Host: done\r\n");
    steps.push_back(c.Take());
    return steps;
}

TEST(AnsiConsoleTest, TerminalGetsColoursRelativeMovesAndErases) {
    CapturedConsole c(/*terminal=*/true);
    EXPECT_EQ(RunScript(c),
              (std::vector<std::string>{
                  "Title\r\n\x1b[94;103mErr\r\n",
                  "\x1b[39;49mISP Progress:   0%\r\n",
                  "\x1b[1A\x1b[15G\x1b[96;49m 42\x1b[39;49m%\x1b[1B\x1b[1G",
                  // Rows 2 and 3 erased in the normal colours, back to row 2, the line written; row
                  // 3 is on the screen already, so its line end is a move.
                  "\x1b[1A\x1b[K\x1b[1B\x1b[K\x1b[1AHost: done\x1b[1B\x1b[1G",
              }));
    EXPECT_EQ(c.console.BufferInfo().cursor, (ConsolePos{0, 3}));
}

TEST(AnsiConsoleTest, PlainOutputHasNoEscapeCodeAndKeepsTheTextInOrder) {
    CapturedConsole c(/*terminal=*/false);
    EXPECT_EQ(RunScript(c), (std::vector<std::string>{
                                "Title\r\nErr\r\n",
                                "ISP Progress:   0%\r\n",
                                "ISP Progress:  42%\r\n",
                                "Host: done\r\n",
                            }));
    // The model is the same as on a terminal.
    EXPECT_EQ(c.console.BufferInfo().cursor, (ConsolePos{0, 3}));
}

TEST(AnsiConsoleTest, AttributesBecomeSgrColours) {
    const struct {
        ConsoleAttribute attribute;
        const char* bytes;
    } cases[] = {
        {0x07, "x"},  // the terminal's own colours are in force at the start
        {0x0C, "\x1b[91;49mx"},
        {0x0B, "\x1b[96;49mx"},
        {0xE9, "\x1b[94;103mx"},
        {0xA9, "\x1b[94;102mx"},
        {0x04, "\x1b[31;49mx"},
        {0x06, "\x1b[33;49mx"},
        {0x70, "\x1b[30;47mx"},
        {0x1F, "\x1b[97;44mx"},
        {0x8F, "\x1b[97;100mx"},
    };
    for (const auto& row : cases) {
        CapturedConsole c(true);
        c.console.SetTextAttribute(row.attribute);
        c.console.Write("x");
        EXPECT_EQ(c.Take(), row.bytes) << std::hex << row.attribute;
    }
}

TEST(AnsiConsoleTest, EndingGivesTheTerminalItsColoursBack) {
    std::string sent;
    {
        AnsiConsole console([&](std::string_view bytes) { sent += bytes; }, true);
        console.SetTextAttribute(0x0C);
        console.Write("x");
    }
    EXPECT_EQ(sent, "\x1b[91;49mx\x1b[0m");
}

TEST(AnsiConsoleTest, TextCannotSendCodesOfItsOwn) {
    for (const bool terminal : {true, false}) {
        CapturedConsole c(terminal);
        c.console.Write(
            "a\x1b[31mb\x01\xC2\x9B"
            "c\r\n");
        EXPECT_EQ(c.Take(), "a?[31mb??c\r\n") << terminal;
    }
}

TEST(AnsiConsoleTest, RowsWrapAtTheWidth) {
    CapturedConsole terminal(true, 10);
    terminal.console.Write("0123456789AB");
    EXPECT_EQ(terminal.Take(), "0123456789\r\nAB");
    terminal.console.SetCursorPosition({0, 0});
    EXPECT_EQ(terminal.Take(), "\x1b[1A\x1b[1G");
    terminal.console.Write("0123456789");  // the last column, then below: no blank row between
    EXPECT_EQ(terminal.Take(), "0123456789\x1b[1B\x1b[1G");
    EXPECT_EQ(terminal.console.BufferInfo().cursor, (ConsolePos{0, 1}));

    CapturedConsole plain(false, 10);
    plain.console.Write("0123456789AB");
    EXPECT_EQ(plain.Take(), "0123456789AB");
    EXPECT_EQ(plain.console.BufferInfo().cursor, (ConsolePos{2, 1}));
}

TEST(AnsiConsoleTest, UnknownWidthIs80) {
    CapturedConsole c(true, 0, 0);
    EXPECT_EQ(c.console.BufferInfo().size, (ConsolePos{80, AnsiConsole::kBufferRows}));
}

TEST(AnsiConsoleTest, ARowScrolledOffTheTerminalIsNotRedrawn) {
    CapturedConsole c(true, 20, /*screenRows=*/3);
    c.console.Write("r0\r\nr1\r\nr2\r\nr3\r\n");
    c.Take();
    // Rows 0 and 1 are off the screen: the model changes, the terminal gets nothing.
    c.console.SetCursorPosition({0, 0});
    c.console.Write("X");
    c.console.SetCursorPosition({0, 1});
    c.console.FillCharacter(L'-', 20, {0, 1});
    EXPECT_EQ(c.Take(), "");
    c.console.SetCursorPosition({0, 2});
    c.console.Write("Y");
    c.console.SetCursorPosition({0, 4});
    EXPECT_EQ(c.Take(), "\x1b[2AY\x1b[2B\x1b[1G");
}

TEST(AnsiConsoleTest, FillingTheWholeBufferClearsTheScreen) {
    CapturedConsole c(true);
    c.console.Write("old\r\n");
    c.Take();
    const ConsoleBufferInfo info = c.console.BufferInfo();
    const auto cells = static_cast<uint32_t>(info.size.x) * static_cast<uint32_t>(info.size.y);
    c.console.FillCharacter(L' ', cells, {0, 0});
    c.console.FillAttribute(0x1E, cells, {0, 0});
    EXPECT_EQ(c.Take(), "");  // shown at the next move or write
    c.console.SetCursorPosition({0, 0});
    EXPECT_EQ(c.Take(), "\x1b[93;44m\x1b[H\x1b[2J");
    c.console.SetCursorPosition({3, 2});
    EXPECT_EQ(c.Take(), "\r\n\r\n\x1b[4G");
}

TEST(AnsiConsoleTest, PlainProgressIsWrittenOncePerStepOfTen) {
    CapturedConsole c(false, 80);
    c.console.Write("ISP Progress:   0%\r\n");
    for (int percent = 0; percent <= 100; ++percent) {
        RedrawPercent(c.console, 0, percent);
        if (percent == 55) {
            c.console.Write("log line\r\n");
        }
    }
    std::string expected = "ISP Progress:   0%\r\n";
    for (int step = 0; step <= 10; ++step) {
        char line[32];
        std::snprintf(line, sizeof line, "ISP Progress: %3d%%\r\n", step * 10);
        expected += line;
        if (step == 5) {
            expected += "log line\r\n";
        }
    }
    EXPECT_EQ(c.Take(), expected);
}

TEST(AnsiConsoleTest, PlainOutputStartsANewLineWhereAFillBlankedIt) {
    CapturedConsole c(false);
    c.console.Write("abc");
    c.console.FillCharacter(L' ', 10, {0, 0});
    c.console.SetCursorPosition({0, 0});
    c.console.Write("new");
    EXPECT_EQ(c.Take(), "abc\r\nnew");
    // Text written past where the output stands brings its rows and blanks along.
    c.console.SetCursorPosition({2, 2});
    c.console.Write("x");
    EXPECT_EQ(c.Take(), "\r\n\r\n  x");
}

}  // namespace
}  // namespace platform
