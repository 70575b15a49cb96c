// Console output: the Windows console's model of a screen buffer (cells with character attributes,
// a cursor, fills) behind one byte sink for narrow and wide text. The process's console is the
// standard output's own (ansi_console.h) unless a test installed another (screen_buffer.h has a
// grid fake with the Windows semantics).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Character attributes as the Windows console keeps them: foreground blue 0x01, green 0x02,
// red 0x04, intensity 0x08; the background the same bits shifted left by four.
using ConsoleAttribute = uint16_t;
inline constexpr ConsoleAttribute kConsoleDefaultAttribute = 0x07;  // grey on black

// A cell of the screen buffer: column x, row y (row 0 is the buffer's top).
struct ConsolePos {
    int16_t x = 0;
    int16_t y = 0;
    bool operator==(const ConsolePos&) const = default;
};

struct ConsoleBufferInfo {
    ConsolePos size;  // columns, rows
    ConsolePos cursor;
    ConsoleAttribute attributes;  // given to text written from now on
};

// One console. Every operation is safe to call from any thread; each is applied whole.
class Console {
  public:
    virtual ~Console() = default;

    // Narrow and wide text alike, as UTF-8 bytes, written at the cursor in the current attributes.
    // Processed as the Windows console does: "\r" to column 0, "\n" to column 0 of the next row,
    // "\b" one column back, "\t" blanks to the next multiple of 8, "\a" nothing; a character in
    // the last column moves the cursor to the next row; past the last row the buffer scrolls up.
    // No line end is translated.
    virtual void Write(std::string_view utf8) = 0;
    virtual void SetTextAttribute(ConsoleAttribute attribute) = 0;
    virtual ConsoleBufferInfo BufferInfo() = 0;
    // False, and nothing moves, for a position outside the buffer.
    virtual bool SetCursorPosition(ConsolePos at) = 0;
    // From `at` on, row after row, `count` cells or up to the buffer's end; the other part of each
    // cell stays. The number of cells filled; 0 for a start outside the buffer.
    virtual uint32_t FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) = 0;
    virtual uint32_t FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) = 0;
    // The percent that the text about to be drawn in place shows. Output that cannot redraw (a
    // file or a pipe) uses it to write a redrawn row only when the percent moves by a whole step.
    virtual void NoteProgress(int percent) = 0;
};

// The process's console, taken anew by every caller.
Console& CurrentConsole();
// Installs a console for the process (null restores the standard output's); the one installed
// before (null when that was the standard output's).
Console* SetConsole(Console* console);

// Installs a console for the life of the scope.
class ConsoleScope {
  public:
    explicit ConsoleScope(Console& console) : previous_(SetConsole(&console)) {}
    ~ConsoleScope() { SetConsole(previous_); }
    ConsoleScope(const ConsoleScope&) = delete;
    ConsoleScope& operator=(const ConsoleScope&) = delete;

  private:
    Console* previous_;
};

}  // namespace platform
