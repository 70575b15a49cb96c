// The Windows console's screen buffer as a grid of cells: the model that the standard output's
// console keeps of what it has shown, and, as GridConsole, a console for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console.h"

namespace platform {

class ScreenBuffer {
  public:
    struct Cell {
        wchar_t ch = L' ';
        ConsoleAttribute attribute = kConsoleDefaultAttribute;
        bool operator==(const Cell&) const = default;
    };
    // What one character did to the buffer, in order: a cell written, or every row moved up one.
    struct Change {
        enum class Kind { Cell, Scroll };
        Kind kind;
        ConsolePos at;  // the cell written (Cell)
    };
    using Observer = std::function<void(const Change&)>;

    // Blank cells in the default attributes, the cursor at the top left.
    ScreenBuffer(int16_t width, int16_t height);

    // One character as the console processes it (console.h); each change is reported.
    void Put(wchar_t ch, const Observer& observe = {});
    void Write(std::wstring_view text);

    ConsolePos Size() const { return {width_, height_}; }
    ConsolePos Cursor() const { return cursor_; }
    ConsoleAttribute Attribute() const { return attribute_; }
    void SetAttribute(ConsoleAttribute attribute) { attribute_ = attribute; }
    bool SetCursor(ConsolePos at);
    bool Contains(ConsolePos at) const;
    uint32_t FillCharacter(wchar_t ch, uint32_t count, ConsolePos at);
    uint32_t FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at);

    Cell At(ConsolePos at) const;
    // The row's characters, all `width` of them.
    std::wstring RowText(int16_t row) const;

  private:
    using Row = std::vector<Cell>;
    Row& Materialize(int16_t row);
    template <typename Apply>
    uint32_t Fill(uint32_t count, ConsolePos at, Apply apply);
    void NextRow(const Observer& observe);
    void Print(wchar_t ch, const Observer& observe);

    int16_t width_;
    int16_t height_;
    ConsolePos cursor_;
    ConsoleAttribute attribute_ = kConsoleDefaultAttribute;
    // Rows from the top as far as anything has been written; every row below them is `tail_`,
    // so a tall buffer costs only what it holds.
    std::vector<Row> rows_;
    Cell tail_;
};

// A console that is only its screen buffer, with a record of the calls it took, for tests.
class GridConsole : public Console {
  public:
    explicit GridConsole(int16_t width = 80, int16_t height = 25) : buffer_(width, height) {}

    void Write(std::string_view utf8) override;
    void SetTextAttribute(ConsoleAttribute attribute) override;
    ConsoleBufferInfo BufferInfo() override;
    bool SetCursorPosition(ConsolePos at) override;
    uint32_t FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) override;
    uint32_t FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) override;
    void NoteProgress(int percent) override;

    // The row's text without its trailing blanks.
    std::wstring Text(int16_t row) const;
    ScreenBuffer::Cell At(ConsolePos at) const;
    // One line a call: "write <text>", "attr 0B", "cursor 14,3", "fill ' ' 2000 at 0,5",
    // "fill attr 07 2000 at 0,5", "progress 42".
    std::vector<std::wstring> Calls() const;
    void ClearCalls();

  private:
    mutable std::mutex mutex_;
    ScreenBuffer buffer_;
    std::vector<std::wstring> calls_;
};

}  // namespace platform
