/*
 * Sends every console write through platform::CurrentConsole, converting wide text to UTF-8 so
 * both streams share one sink in program order. Each colour helper sets an attribute, writes, then
 * goes back to the normal colour. The progress percent also reports its value to the console
 * through NoteProgress before drawing its digits.
 */
#include "console/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/text.h"

namespace console {

void SetConsoleColor(ConsoleColor color) {
    platform::CurrentConsole().SetTextAttribute(color);
}

void PrintWide(std::wstring_view text) {
    platform::CurrentConsole().Write(platform::WideToUtf8(text));
}

void PrintNarrow(std::string_view text) {
    platform::CurrentConsole().Write(text);
}

void PrintNarrowFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This first vsnprintf call only measures the length and uses up args, so the copy made above
    // feeds the real formatting.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty result or a format error (a negative length) prints nothing.
    if (length > 0) {
        // One extra byte holds the terminator that vsnprintf writes; the view passed on leaves it
        // out.
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        PrintNarrow(std::string_view(text.data(), static_cast<std::size_t>(length)));
    }
    va_end(again);
}

namespace {

void PrintInColor(ConsoleColor color, const std::wstring& text) {
    SetConsoleColor(color);
    PrintWide(text);
    SetConsoleColor(CONSOLE_COLOR_NORMAL);
}

}  // namespace

void PrintErrorText(const std::wstring& text) {
    PrintInColor(CONSOLE_COLOR_ERROR, text);
}

void PrintSuccessText(const std::wstring& text) {
    PrintInColor(CONSOLE_COLOR_SUCCESS, text);
}

void PrintFailedBanner(const std::wstring& message) {
    SetConsoleColor(CONSOLE_COLOR_BANNER);
    for (const char* line : kFailedFigure) {
        PrintNarrow(std::string(line) + "\r\n");
    }
    PrintInColor(CONSOLE_COLOR_ERROR, message);
}

void PrintProgressPercent(int percent) {
    SetConsoleColor(CONSOLE_COLOR_PROGRESS);
    platform::CurrentConsole().NoteProgress(percent);
    // Pads the number to three columns: 5 prints as "  5", 42 as " 42" and 100 as "100".
    std::string digits = percent < 10 ? "  " : percent < 100 ? " " : "";
    PrintNarrow(digits + std::to_string(percent));
    SetConsoleColor(CONSOLE_COLOR_NORMAL);
    PrintNarrow("%");
}

void PrintProgressBar(uint8_t percent) {
    // Integer division truncates: 37 percent fills 37 * 50 / 100 = 18 cells and leaves 32 dots.
    const int filled = percent * kProgressBarCells / 100;
    SetConsoleColor(CONSOLE_COLOR_PROGRESS);
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '=');
    if (filled < kProgressBarCells) {
        bar.append(static_cast<std::size_t>(kProgressBarCells - filled), '.');
    }
    PrintNarrow(bar + "]");
    SetConsoleColor(CONSOLE_COLOR_NORMAL);
}

void ClearConsoleFromRow(uint16_t row) {
    platform::Console& console = platform::CurrentConsole();
    const platform::ConsoleBufferInfo info = console.BufferInfo();
    // Width times height is never less than the cells left from any row to the end, so one fill
    // reaches the end of the buffer.
    const auto cells = static_cast<uint32_t>(info.size.x) * static_cast<uint32_t>(info.size.y);
    const platform::ConsolePos from{0, static_cast<int16_t>(row)};
    console.FillCharacter(L' ', cells, from);
    // Gives the blanked cells the buffer's current attributes, so colours from earlier text do not
    // stay behind.
    console.FillAttribute(info.attributes, cells, from);
    console.SetCursorPosition(from);
}

}  // namespace console
