// The standard output's console: a tall Windows screen buffer (screen_buffer.h) kept as the model,
// shown on an ANSI terminal, or written as plain text when the output is a file or a pipe.
//
// On a terminal, attributes become SGR colours (grey on black, 0x07, is the terminal's own
// default colours; 0x08 and 0x80 the bright ones), the console knows its row from what it wrote
// (line ends, and wrapping at its width), and cursor moves go up and down relative to that row.
// The terminal shows only the last `screenRows` rows it was given: a row that has scrolled off
// them is not redrawn. A fill is shown when the next write or move comes, so a clear (characters,
// then attributes) is drawn once, and only on rows the terminal has shown (rows below it come as
// blank lines); a fill of the whole buffer clears the screen. Control
// characters the console does not process are shown as '?', so no text can send a code of its own.
//
// Plain output holds no escape code at all: text goes out as written where the output stands;
// text written in place above that (a redraw) is held and its row written as a line of its own
// when the cursor comes back, and only when its noted progress has moved by a whole step of ten
// percent; a fill that blanks where the output stands lets the next text start a new line there.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "platform/screen_buffer.h"

namespace platform {

class AnsiConsole : public Console {
  public:
    using Output = std::function<void(std::string_view)>;
    static constexpr int16_t kDefaultWidth = 80;
    static constexpr int16_t kDefaultScreenRows = 24;
    static constexpr int16_t kBufferRows = 9001;
    static constexpr int kProgressStep = 10;

    // Everything goes to `output`, one call per operation. `terminal`: escape codes are
    // understood. `width` and `screenRows`: the terminal's size, 0 when unknown.
    AnsiConsole(Output output, bool terminal, int16_t width = 0, int16_t screenRows = 0);
    // Shows what a fill left and gives the terminal back its default colours.
    ~AnsiConsole() override;
    AnsiConsole(const AnsiConsole&) = delete;
    AnsiConsole& operator=(const AnsiConsole&) = delete;

    void Write(std::string_view utf8) override;
    void SetTextAttribute(ConsoleAttribute attribute) override;
    ConsoleBufferInfo BufferInfo() override;
    bool SetCursorPosition(ConsolePos at) override;
    uint32_t FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) override;
    uint32_t FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) override;
    void NoteProgress(int percent) override;

  private:
    int32_t Linear(ConsolePos at) const;
    void Send();

    // Terminal.
    bool Reachable(int32_t row) const;
    void MoveTo(ConsolePos at);
    void Show(ConsoleAttribute attribute);
    void ShowCell(ConsolePos at);
    void PaintRow(int16_t row, int16_t from, int16_t to, const ScreenBuffer::Cell* blank);
    void MarkDirty(int32_t from, int32_t to);
    void PaintDirty();
    void TerminalScrolled();

    // Plain output.
    void PlainPut(wchar_t ch);
    void PlainCatchUp(ConsolePos at);
    void PlainFilled(ConsolePos at, uint32_t count);
    void PlainScrolled();
    void WriteHeldRows();

    std::mutex mutex_;
    Output output_;
    const bool terminal_;
    const int16_t screenRows_;
    ScreenBuffer buffer_;
    std::string out_;  // what the current operation sends

    // The terminal's cursor and lowest row shown, in buffer rows (they move with the buffer's
    // scrolling), the attribute it writes in, the cells a fill changed and not yet shown.
    int32_t termRow_ = 0;
    int16_t termCol_ = 0;
    bool pendingWrap_ = false;
    int32_t bottom_ = 0;
    ConsoleAttribute shown_ = kConsoleDefaultAttribute;
    std::optional<std::pair<int32_t, int32_t>> dirty_;

    // Where plain output stands in the buffer, whether its last line is unfinished, the rows
    // redrawn above it, and the progress steps last written.
    ConsolePos end_;
    bool lineOpen_ = false;
    std::set<int16_t> held_;
    std::optional<int> progress_;
    int lastStep_ = -1;
    int32_t lastStepRow_ = -1;
};

}  // namespace platform
