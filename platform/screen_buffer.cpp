/*
 * Models a console's screen buffer as rows of cells with a cursor that characters move through,
 * and wraps it in a test console that logs each call. Rows are held only from the top down to the
 * lowest one touched; every row below is the single `tail_` cell, so Materialize runs before any
 * cell is written. Printing wraps at the width, and a wrap or line feed on the last row scrolls
 * through NextRow, reporting each change to an optional observer.
 */
#include "platform/screen_buffer.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {

// A width or height of zero or less becomes 1, so the starting cursor (0,0) always lies inside the
// buffer.
ScreenBuffer::ScreenBuffer(int16_t width, int16_t height)
    : width_(std::max<int16_t>(width, 1)), height_(std::max<int16_t>(height, 1)) {}

void ScreenBuffer::Put(wchar_t ch, const Observer& observe) {
    switch (ch) {
        case L'\r':
            cursor_.x = 0;
            break;
        case L'\n':
            cursor_.x = 0;
            NextRow(observe);
            break;
        case L'\b':
            if (cursor_.x > 0) {
                --cursor_.x;
            }
            break;
        case L'\t':
            // The do-while puts at least one blank even on a tab stop: on an 80-wide row from
            // column 78 it prints 78 and 79, wraps, and stops at column 0 of the next row.
            do {
                Print(L' ', observe);
            } while (cursor_.x % 8 != 0);
            break;
        case L'\a':
            break;
        default:
            Print(ch, observe);
    }
}

void ScreenBuffer::Write(std::wstring_view text) {
    for (const wchar_t ch : text) {
        Put(ch);
    }
}

bool ScreenBuffer::Contains(ConsolePos at) const {
    return at.x >= 0 && at.x < width_ && at.y >= 0 && at.y < height_;
}

bool ScreenBuffer::SetCursor(ConsolePos at) {
    if (!Contains(at)) {
        return false;
    }
    cursor_ = at;
    return true;
}

uint32_t ScreenBuffer::FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) {
    return Fill(count, at, [ch](Cell& cell) { cell.ch = ch; });
}

uint32_t ScreenBuffer::FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) {
    return Fill(count, at, [attribute](Cell& cell) { cell.attribute = attribute; });
}

template <typename Apply>
uint32_t ScreenBuffer::Fill(uint32_t count, ConsolePos at, Apply apply) {
    if (!Contains(at)) {
        return 0;
    }
    const uint32_t width = static_cast<uint32_t>(width_);
    const uint32_t total = width * static_cast<uint32_t>(height_);
    const uint32_t start = static_cast<uint32_t>(at.y) * width + static_cast<uint32_t>(at.x);
    // Cells are taken in row order from `at`, wrapping onto later rows, and the count is cut at
    // the buffer's last cell; the number actually filled is returned.
    const uint32_t n = std::min(count, total - start);
    if (n == 0) {
        return 0;
    }
    const uint32_t end = start + n;
    // A fill to the buffer's end covers every row below those held, so it changes `tail_`.
    const bool toEnd = end == total;
    // Example: 80x25, at (0,5), count 2000 gives start 400 and n 1600, reaching the end, so only
    // rows up to 5 are made, cells 400 to 479 are set, and `tail_` covers rows 6 to 24. A fill
    // that stops short makes every row up to its last cell.
    Materialize(static_cast<int16_t>(toEnd ? at.y : (end - 1) / width));
    const uint32_t held = static_cast<uint32_t>(rows_.size()) * width;
    for (uint32_t i = start; i < std::min(end, held); ++i) {
        apply(rows_[i / width][i % width]);
    }
    if (toEnd) {
        apply(tail_);
    }
    return n;
}

ScreenBuffer::Cell ScreenBuffer::At(ConsolePos at) const {
    if (!Contains(at)) {
        return {};
    }
    const auto row = static_cast<std::size_t>(at.y);
    return row < rows_.size() ? rows_[row][static_cast<std::size_t>(at.x)] : tail_;
}

std::wstring ScreenBuffer::RowText(int16_t row) const {
    std::wstring text(static_cast<std::size_t>(width_), tail_.ch);
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size()) {
        std::transform(rows_[row].begin(), rows_[row].end(), text.begin(),
                       [](const Cell& cell) { return cell.ch; });
    }
    return text;
}

ScreenBuffer::Row& ScreenBuffer::Materialize(int16_t row) {
    const auto needed = static_cast<std::size_t>(row) + 1;
    if (rows_.size() < needed) {
        // New rows are copies of `tail_`, so making a row never changes what it reads as.
        rows_.resize(needed, Row(static_cast<std::size_t>(width_), tail_));
    }
    return rows_[static_cast<std::size_t>(row)];
}

void ScreenBuffer::Print(wchar_t ch, const Observer& observe) {
    Materialize(cursor_.y)[static_cast<std::size_t>(cursor_.x)] = {ch, attribute_};
    if (observe) {
        observe({Change::Kind::Cell, cursor_});
    }
    // Reaching the width moves the cursor to the next row's start at once, scrolling when it was
    // the last row.
    if (++cursor_.x == width_) {
        cursor_.x = 0;
        NextRow(observe);
    }
}

void ScreenBuffer::NextRow(const Observer& observe) {
    if (cursor_.y + 1 < height_) {
        ++cursor_.y;
        return;
    }
    // The top row goes; the new last row is blank in the current attributes.
    if (!rows_.empty()) {
        rows_.erase(rows_.begin());
    }
    const Cell blank{L' ', attribute_};
    // When the blank row differs from `tail_`, every row is held so the new last row can differ;
    // when they match, dropping the top row leaves the last row among the unheld `tail_` rows.
    if (blank != tail_) {
        rows_.resize(static_cast<std::size_t>(height_) - 1,
                     Row(static_cast<std::size_t>(width_), tail_));
        rows_.emplace_back(static_cast<std::size_t>(width_), blank);
    }
    if (observe) {
        observe({Change::Kind::Scroll, cursor_});
    }
}

void GridConsole::Write(std::string_view utf8) {
    const std::wstring text = Utf8ToWide(utf8);
    std::lock_guard lock(mutex_);
    calls_.push_back(L"write " + text);
    buffer_.Write(text);
}

void GridConsole::SetTextAttribute(ConsoleAttribute attribute) {
    std::lock_guard lock(mutex_);
    calls_.push_back(FormatText(L"attr %02X", attribute));
    buffer_.SetAttribute(attribute);
}

ConsoleBufferInfo GridConsole::BufferInfo() {
    std::lock_guard lock(mutex_);
    return {buffer_.Size(), buffer_.Cursor(), buffer_.Attribute()};
}

bool GridConsole::SetCursorPosition(ConsolePos at) {
    std::lock_guard lock(mutex_);
    // The call is recorded even when the position lies outside the buffer and the move is refused.
    calls_.push_back(FormatText(L"cursor %d,%d", at.x, at.y));
    return buffer_.SetCursor(at);
}

uint32_t GridConsole::FillCharacter(wchar_t ch, uint32_t count, ConsolePos at) {
    std::lock_guard lock(mutex_);
    calls_.push_back(FormatText(L"fill '%lc' %u at %d,%d", ch, count, at.x, at.y));
    return buffer_.FillCharacter(ch, count, at);
}

uint32_t GridConsole::FillAttribute(ConsoleAttribute attribute, uint32_t count, ConsolePos at) {
    std::lock_guard lock(mutex_);
    calls_.push_back(FormatText(L"fill attr %02X %u at %d,%d", attribute, count, at.x, at.y));
    return buffer_.FillAttribute(attribute, count, at);
}

void GridConsole::NoteProgress(int percent) {
    std::lock_guard lock(mutex_);
    calls_.push_back(FormatText(L"progress %d", percent));
}

std::wstring GridConsole::Text(int16_t row) const {
    std::lock_guard lock(mutex_);
    std::wstring text = buffer_.RowText(row);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the text comes
    // back empty.
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

ScreenBuffer::Cell GridConsole::At(ConsolePos at) const {
    std::lock_guard lock(mutex_);
    return buffer_.At(at);
}

std::vector<std::wstring> GridConsole::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void GridConsole::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace platform
