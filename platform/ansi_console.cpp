/*
 * Keeps every write in a ScreenBuffer model and turns each public operation into one string of
 * output, built and sent under the mutex. On a terminal, written characters are drawn cell by cell
 * as the buffer reports them, while fills only widen a dirty range that PaintDirty draws at the
 * next write, move or destruction. termRow_, termCol_ and bottom_ track where the terminal stands,
 * so MoveTo can use relative moves and line ends. For plain output, text at or past end_ goes
 * straight out, while cells changed above it mark their rows in held_ until WriteHeldRows prints
 * them as whole lines.
 */
#include "platform/ansi_console.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {

namespace {

// The Control Sequence Introducer that starts each escape code built below.
constexpr const char* kCsi = "\x1b[";

// Control characters the console neither processes nor may pass on: they could start a code of
// their own.
std::string Visible(std::wstring_view text) {
    return WideToUtf8(ShowControlChars(text));
}

// Windows' colour bits (blue 1, green 2, red 4) in ANSI's order (red 1, green 2, blue 4).
int AnsiColour(int bits) {
    return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0);
}

// Example: attribute 0x1C has foreground 0x0C, bright, so 90 + AnsiColour(4) = 91, and background
// 1, so 40 + 4 = 44, giving ESC[91;44m. Grey foreground 0x07 and black background 0 map to the
// terminal's defaults, 39 and 49.
std::string Sgr(ConsoleAttribute attribute) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x0F;
    const int fgCode = fg == 0x07 ? 39 : ((fg & 8) ? 90 : 30) + AnsiColour(fg);
    const int bgCode = bg == 0 ? 49 : ((bg & 8) ? 100 : 40) + AnsiColour(bg);
    return kCsi + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

// An escape code with one number, such as Csi(3, 'A') to move up three rows.
std::string Csi(int n, char command) {
    return kCsi + std::to_string(n) + command;
}

}  // namespace

// A zero or negative size falls back to 80 columns and 24 screen rows; the buffer is 9001 rows
// tall either way.
AnsiConsole::AnsiConsole(Output output, bool terminal, int16_t width, int16_t screenRows)
    : output_(std::move(output)),
      terminal_(terminal),
      screenRows_(screenRows > 0 ? screenRows : kDefaultScreenRows),
      buffer_(width > 0 ? width : kDefaultWidth, kBufferRows) {}

AnsiConsole::~AnsiConsole() {
    std::lock_guard lock(mutex_);
    // Draws any pending fill and leaves the terminal cursor where the buffer's is before the
    // colours are reset.
    if (terminal_) {
        PaintDirty();
        MoveTo(buffer_.Cursor());
        if (shown_ != kConsoleDefaultAttribute) {
            out_ += "\x1b[0m";
        }
    } else {
        // Plain output writes the redrawn rows the cursor never came back past.
        WriteHeldRows();
    }
    Send();
}

void AnsiConsole::Write(std::string_view utf8) {
    // Converted before the lock is taken, so only the buffer work is serialized.
    const std::wstring text = Utf8ToWide(utf8);
    std::lock_guard lock(mutex_);
    if (terminal_) {
        PaintDirty();
        for (const wchar_t ch : text) {
            buffer_.Put(ch, [this](const ScreenBuffer::Change& change) {
                if (change.kind == ScreenBuffer::Change::Kind::Cell) {
                    ShowCell(change.at);
                } else {
                    TerminalScrolled();
                }
            });
        }
        // Leaves the terminal's cursor at the buffer's, which can differ from where the last cell
        // was drawn, as after a carriage return.
        MoveTo(buffer_.Cursor());
    } else {
        for (const wchar_t ch : text) {
            PlainPut(ch);
        }
    }
    Send();
}

void AnsiConsole::SetTextAttribute(ConsoleAttribute attribute) {
    std::lock_guard lock(mutex_);
    buffer_.SetAttribute(attribute);
}

ConsoleBufferInfo AnsiConsole::BufferInfo() {
    std::lock_guard lock(mutex_);
    return {buffer_.Size(), buffer_.Cursor(), buffer_.Attribute()};
}

bool AnsiConsole::SetCursorPosition(ConsolePos at) {
    std::lock_guard lock(mutex_);
    // A position the buffer rejects changes nothing and sends nothing.
    if (!buffer_.SetCursor(at)) {
        return false;
    }
    if (terminal_) {
        PaintDirty();
        MoveTo(at);
    } else if (Linear(at) >= Linear(end_)) {
        WriteHeldRows();
    }
    Send();
    return true;
}

uint32_t AnsiConsole::FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) {
    std::lock_guard lock(mutex_);
    const uint32_t n = buffer_.FillCharacter(ch, count, at);
    if (n > 0) {
        if (terminal_) {
            // Drawn only at the next write, move or destruction, so a clear (a character fill,
            // then an attribute fill over the same cells) is drawn once.
            MarkDirty(Linear(at), Linear(at) + static_cast<int32_t>(n));
        } else {
            PlainFilled(at, n);
        }
    }
    Send();
    return n;
}

uint32_t AnsiConsole::FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) {
    std::lock_guard lock(mutex_);
    const uint32_t n = buffer_.FillAttribute(attribute, count, at);
    // Plain output has no colours to change.
    if (n > 0 && terminal_) {
        MarkDirty(Linear(at), Linear(at) + static_cast<int32_t>(n));
    }
    return n;
}

// Only plain output uses the percentage, to thin out repeated progress rows; a terminal ignores
// it.
void AnsiConsole::NoteProgress(int percent) {
    std::lock_guard lock(mutex_);
    if (!terminal_) {
        progress_ = percent;
    }
}

int32_t AnsiConsole::Linear(ConsolePos at) const {
    // Cell index in row order: with width 80, {5, 2} is 2 * 80 + 5 = 165.
    return static_cast<int32_t>(at.y) * buffer_.Size().x + at.x;
}

void AnsiConsole::Send() {
    if (!out_.empty()) {
        output_(out_);
        out_.clear();
    }
}

bool AnsiConsole::Reachable(int32_t row) const {
    // Only the last screenRows_ rows up to bottom_ are on screen: with bottom_ 30 and 24 rows,
    // rows 7..30.
    return row > bottom_ - screenRows_;
}

void AnsiConsole::MoveTo(ConsolePos at) {
    if (!Reachable(at.y)) {
        return;  // scrolled off the terminal
    }
    bool moved = false;
    if (at.y < termRow_) {
        out_ += Csi(termRow_ - at.y, 'A');
        moved = true;
    } else if (at.y > termRow_) {
        // Relative moves go down only as far as the lowest row shown, since a cursor-down code
        // cannot scroll the terminal.
        if (const int32_t down = std::min(static_cast<int32_t>(at.y), bottom_) - termRow_;
            down > 0) {
            out_ += Csi(down, 'B');
        }
        // Rows the terminal has not shown yet come with line ends, scrolling it.
        for (; bottom_ < at.y; ++bottom_) {
            out_ += "\r\n";
            termCol_ = 0;
        }
        moved = true;
    }
    termRow_ = at.y;
    // A cell written in the last column leaves the terminal waiting to wrap; a move ends that.
    if (at.x != termCol_ || (pendingWrap_ && !moved)) {
        // Column codes count from 1, hence at.x + 1.
        out_ += Csi(at.x + 1, 'G');
        termCol_ = at.x;
    }
    pendingWrap_ = false;
}

void AnsiConsole::Show(ConsoleAttribute attribute) {
    if (attribute != shown_) {
        out_ += Sgr(attribute);
        shown_ = attribute;
    }
}

void AnsiConsole::ShowCell(ConsolePos at) {
    if (!Reachable(at.y)) {
        return;
    }
    const ScreenBuffer::Cell cell = buffer_.At(at);
    MoveTo(at);
    Show(cell.attribute);
    out_ += Visible(std::wstring_view(&cell.ch, 1));
    // The terminal's cursor steps right after each character, except in the last column, where it
    // waits to wrap.
    if (termCol_ + 1 < buffer_.Size().x) {
        ++termCol_;
    } else {
        pendingWrap_ = true;
    }
}

// Cells from..to-1 of the row; a blank run to the row's end goes as one erase in its colours,
// or not at all when it is `blank`, which the screen already shows.
void AnsiConsole::PaintRow(int16_t row, int16_t from, int16_t to, const ScreenBuffer::Cell* blank) {
    int16_t end = to;
    const ScreenBuffer::Cell last = buffer_.At({static_cast<int16_t>(to - 1), row});
    // Only a row drawn to its end whose last cell is a space is trimmed; the run is the cells
    // equal to that last cell, character and attribute alike.
    if (to == buffer_.Size().x && last.ch == L' ') {
        while (end > from && buffer_.At({static_cast<int16_t>(end - 1), row}) == last) {
            --end;
        }
    }
    for (int16_t x = from; x < end; ++x) {
        ShowCell({x, row});
    }
    if (end < to && (blank == nullptr || last != *blank)) {
        MoveTo({end, row});
        Show(last.attribute);
        out_ += "\x1b[K";
    }
}

// One range covers every fill since the last paint: fills 10..20 and 50..60 give 10..60, and the
// cells between are redrawn too.
void AnsiConsole::MarkDirty(int32_t from, int32_t to) {
    dirty_ = dirty_ ? std::make_pair(std::min(dirty_->first, from), std::max(dirty_->second, to))
                    : std::make_pair(from, to);
}

void AnsiConsole::PaintDirty() {
    if (!dirty_) {
        return;
    }
    const auto [from, to] = *dirty_;
    dirty_.reset();
    const ConsolePos size = buffer_.Size();
    const int32_t width = size.x;
    // A range of width * rows cells from 0 is the whole buffer, as after a whole-buffer fill.
    if (from == 0 && to == width * size.y) {
        // The whole buffer: a clean screen with the buffer's top row at its top.
        const ScreenBuffer::Cell blank{L' ',
                                       buffer_.At({0, static_cast<int16_t>(size.y - 1)}).attribute};
        Show(blank.attribute);
        out_ += "\x1b[H\x1b[2J";
        // Rows below come with line ends, as after any other row: the screen may be shorter
        // than the console thinks.
        termRow_ = 0;
        termCol_ = 0;
        pendingWrap_ = false;
        bottom_ = 0;
        // Only row 0 is drawn here; later rows appear as moves reach them, with MoveTo sending
        // line ends past bottom_.
        PaintRow(0, 0, size.x, &blank);
        return;
    }
    // Rows clamped to those on the terminal: none above the top row shown, none below bottom_.
    // Example: width 80, range 100..300, bottom_ 2 and 24 screen rows paint rows 1..2, from column
    // 20 of row 1.
    const int32_t first = std::max(from / width, bottom_ - screenRows_ + 1);
    const int32_t last = std::min((to - 1) / width, bottom_);
    for (int32_t row = first; row <= last; ++row) {
        const auto x0 = static_cast<int16_t>(row == from / width ? from % width : 0);
        const auto x1 =
            static_cast<int16_t>(row == (to - 1) / width ? (to - 1) % width + 1 : width);
        PaintRow(static_cast<int16_t>(row), x0, x1, nullptr);
    }
}

void AnsiConsole::TerminalScrolled() {
    // The buffer scrolled up one row, so the terminal's row and bottom, kept in buffer rows, move
    // up by one.
    --termRow_;
    --bottom_;
}

void AnsiConsole::PlainPut(wchar_t ch) {
    const ConsolePos at = buffer_.Cursor();
    // A cell before where the output stands is a redraw: it stays in the buffer, and its row is
    // only marked for WriteHeldRows.
    if (Linear(at) < Linear(end_)) {
        buffer_.Put(ch, [this](const ScreenBuffer::Change& change) {
            if (change.kind == ScreenBuffer::Change::Kind::Cell) {
                held_.insert(change.at.y);
            } else {
                PlainScrolled();
            }
        });
        return;
    }
    // At or past that point, the held rows go out first, then the gap up to the cursor.
    WriteHeldRows();
    PlainCatchUp(at);
    buffer_.Put(ch, [this](const ScreenBuffer::Change& change) {
        if (change.kind == ScreenBuffer::Change::Kind::Scroll) {
            PlainScrolled();
        }
    });
    // Line ends and tabs pass as they are; backspace and bell change only the buffer; any other
    // character goes through Visible.
    if (ch == L'\r' || ch == L'\n' || ch == L'\t') {
        out_ += static_cast<char>(ch);
    } else if (ch != L'\b' && ch != L'\a') {
        out_ += Visible(std::wstring_view(&ch, 1));
    }
    // A carriage return or line feed closes the line, so the next held row needs no line end
    // before it.
    lineOpen_ = ch != L'\r' && ch != L'\n';
    end_ = buffer_.Cursor();
}

// Text written past where the output stands: the rows and blanks between come first.
void AnsiConsole::PlainCatchUp(ConsolePos at) {
    int16_t x = end_.x;
    // Example: end_ {5, 3} and text at {2, 5} send two line ends, then two spaces.
    if (at.y > end_.y) {
        for (int16_t row = end_.y; row < at.y; ++row) {
            out_ += "\r\n";
        }
        lineOpen_ = false;
        x = 0;
    }
    if (at.x > x) {
        out_.append(static_cast<std::size_t>(at.x - x), ' ');
        lineOpen_ = true;
    }
    end_ = at;
}

void AnsiConsole::PlainFilled(ConsolePos at, uint32_t count) {
    const int32_t from = Linear(at);
    const int32_t to = from + static_cast<int32_t>(count);
    const int32_t end = Linear(end_);
    // Three cases: the fill covers where the output stands; it lies wholly before it; or it starts
    // past it, where nothing was written, and nothing is done.
    if (from <= end && end < to) {
        // Blanked where the output stands: what follows starts a new line there.
        std::erase_if(held_, [&](int16_t row) { return row >= at.y; });
        end_ = at;
        if (lineOpen_) {
            out_ += "\r\n";
            lineOpen_ = false;
        }
    } else if (from < end) {
        // Each row from the fill's first to the last one it blanks before end_ is held for
        // rewriting.
        for (int32_t row = at.y; row <= (std::min(to, end) - 1) / buffer_.Size().x; ++row) {
            held_.insert(static_cast<int16_t>(row));
        }
    }
}

void AnsiConsole::PlainScrolled() {
    // The buffer scrolled up one row, so end_ and the held rows move up with it; a hold on row 0
    // goes with that row, and end_ on row 0 becomes the top-left corner.
    end_ = end_.y > 0 ? ConsolePos{end_.x, static_cast<int16_t>(end_.y - 1)} : ConsolePos{};
    std::set<int16_t> moved;
    for (const int16_t row : held_) {
        if (row > 0) {
            moved.insert(static_cast<int16_t>(row - 1));
        }
    }
    held_ = std::move(moved);
    // Keeps the progress-step row on the same text as it moves up.
    --lastStepRow_;
}

void AnsiConsole::WriteHeldRows() {
    for (const int16_t row : held_) {
        if (progress_) {
            // Example: progress 47 gives step 4; a row on the same buffer row as the last one
            // written, still at step 4, is skipped, so only whole ten-percent steps reach the
            // output.
            const int step = std::clamp(*progress_, 0, 100) / kProgressStep;
            if (row == lastStepRow_ && step == lastStep_) {
                continue;
            }
            lastStep_ = step;
            lastStepRow_ = row;
        }
        std::wstring text = buffer_.RowText(row);
        // Trailing spaces are dropped; an all-blank row becomes empty, since npos + 1 wraps to 0.
        text.erase(text.find_last_not_of(L' ') + 1);
        if (lineOpen_) {
            out_ += "\r\n";
        }
        out_ += Visible(text) + "\r\n";
        lineOpen_ = false;
    }
    held_.clear();
    // A noted progress applies to one batch of held rows; the next batch needs a new NoteProgress.
    progress_.reset();
}

}  // namespace platform
