// The console tool's output: its colours, the wide and narrow streams (one sink, program order),
// texts in a colour, the FAILED figure, the progress percent and bar drawn in place and the
// clearing of the screen from a row. Every helper that sets a colour ends in the normal one. None
// of them writes the run log: the callers append to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace console {

enum ConsoleColor : platform::ConsoleAttribute {
    CONSOLE_COLOR_NORMAL = 0x07,    // grey on black
    CONSOLE_COLOR_BANNER = 0x0C,    // bright red on black: the FAILED figure
    CONSOLE_COLOR_PROGRESS = 0x0B,  // bright cyan on black: the percent's digits and the bar
    CONSOLE_COLOR_ERROR = 0xE9,     // bright blue on bright yellow
    CONSOLE_COLOR_SUCCESS = 0xA9,   // bright blue on bright green
};

// The progress line begins with the 14 characters "ISP Progress: "; its percent is drawn from
// this column (digits and "%"), its bar from the next, two blanks between.
inline constexpr int16_t kProgressPercentColumn = 14;
inline constexpr int16_t kProgressBarColumn = 20;
inline constexpr int kProgressBarCells = 50;

// The FAILED figure, one line each, without line ends.
inline constexpr std::array<const char*, 11> kFailedFigure = {
    "#############################################################",
    "#                                                           #",
    "#    ########    ###    #### ##       ######## ########     #",
    "#    ##         ## ##    ##  ##       ##       ##     ##    #",
    "#    ##        ##   ##   ##  ##       ##       ##     ##    #",
    "#    ######   ##     ##  ##  ##       ######   ##     ##    #",
    "#    ##       #########  ##  ##       ##       ##     ##    #",
    "#    ##       ##     ##  ##  ##       ##       ##     ##    #",
    "#    ##       ##     ## #### ######## ######## ########     #",
    "#                                                           #",
    "#############################################################",
};

void SetConsoleColor(ConsoleColor color);
// The wide stream: the system's own texts and the engine's log lines.
void PrintWide(std::wstring_view text);
// The narrow stream: single-byte texts as they are.
void PrintNarrow(std::string_view text);
// A narrow text with placeholders, formatted as printf does.
void PrintNarrowFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text on the wide stream in the error or success colour.
void PrintErrorText(const std::wstring& text);
void PrintSuccessText(const std::wstring& text);
// The FAILED figure (each line ended "\r\n") in the banner colour, then the message in the error
// colour with no line end of its own.
void PrintFailedBanner(const std::wstring& message);
// The percent right-aligned in three columns in the progress colour, then "%".
void PrintProgressPercent(int percent);
// "[", percent * 50 / 100 cells "=", the rest of the 50 ".", "]", in the progress colour.
void PrintProgressBar(uint8_t percent);
// Blanks the screen buffer from column 0 of `row` to its end in the current attributes and puts
// the cursor there; row 0 clears the whole buffer.
void ClearConsoleFromRow(uint16_t row);

}  // namespace console
