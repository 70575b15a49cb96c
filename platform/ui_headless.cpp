/*
 * Simulates the toolkit with no windows, on the platform clock. OpenBox records each message box
 * with its opening time and an answer time taken from answerBox. BoxAnswered compares the clock
 * with that answer time, and CloseBox stamps the closing time and whether the answer had come.
 * Wait moves the clock to the earliest of the caller's deadline, any open box's answer time and
 * the outside end, or asks onIdle when none of these is set. Type replays an edit's own key
 * handling on the control's state and reports the result through UserEdited.
 */
#include "platform/ui_headless.h"

#include <algorithm>

#include "platform/clock.h"

namespace platform::ui {

std::vector<std::wstring> HeadlessToolkit::BoxTexts() const {
    std::vector<std::wstring> texts;
    for (const BoxRecord& r : boxes_) {
        texts.push_back(r.box.caption + L"|" + r.box.text);
    }
    return texts;
}

void HeadlessToolkit::Refresh(Dialog& dialog, int id) {
    std::vector<std::wstring>& texts = texts_[id];
    const std::wstring text = dialog.Text(id);
    // Id 0 still gets an empty history entry but never records text. A text equal to the last one
    // recorded is skipped, so refreshing an unchanged control leaves its history as it was.
    if (id != 0 && (texts.empty() || texts.back() != text)) {
        texts.push_back(text);
    }
}

int HeadlessToolkit::OpenBox(Dialog&, const Box& box) {
    const uint64_t now = NowUs();
    boxes_.push_back({box, now, 0, false});
    const uint32_t afterMs = answerBox ? answerBox(box) : 0;
    // The answer time is the opening time plus the user's delay: opened at 1,000,000 µs with 250
    // ms gives 1,250,000 µs. The 1000ull keeps the product in 64 bits.
    open_.push_back({static_cast<int>(boxes_.size() - 1), now + afterMs * 1000ull});
    return static_cast<int>(boxes_.size() - 1);
}

bool HeadlessToolkit::BoxAnswered(int box) {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [box](const OpenRecord& r) { return r.index == box; });
    // A box no longer in open_, because it was closed or was never opened, counts as answered.
    return it == open_.end() || NowUs() >= it->answerUs;
}

void HeadlessToolkit::CloseBox(int box) {
    BoxRecord& r = boxes_[box];
    r.closedUs = NowUs();
    // This is read before the erase below, because after it BoxAnswered would report every box as
    // answered.
    r.answered = BoxAnswered(box);
    std::erase_if(open_, [box](const OpenRecord& o) { return o.index == box; });
}

bool HeadlessToolkit::Wait(uint64_t deadlineUs) {
    if (NowUs() >= endedFromOutsideAtUs) {
        return false;
    }
    for (const OpenRecord& r : open_) {
        deadlineUs = std::min(deadlineUs, r.answerUs);
    }
    deadlineUs = std::min(deadlineUs, endedFromOutsideAtUs);
    // The deadline stays unset only when the caller gave none, no box is open and no outside end
    // is set.
    if (deadlineUs == kNoDeadline) {
        return onIdle && onIdle();
    }
    if (beforeTimePasses) {
        beforeTimePasses();  // a test may hold time there
    }
    const uint64_t now = NowUs();
    // The clock only moves forward; a deadline already past lets no time pass.
    if (deadlineUs > now) {
        PassTime(deadlineUs - now);
    }
    return true;
}

void HeadlessToolkit::Type(Dialog& dialog, int id, const Key& key) {
    if (!dialog.FilterKey(id, key)) {
        return;
    }
    const ControlState& s = dialog.State(id);
    std::wstring text = s.text;
    // The edit is done on the span from..to, while anchor and caret keep the selection's direction
    // for Shift moves.
    size_t from = std::min(s.selectionStart, s.selectionEnd);
    size_t to = std::max(s.selectionStart, s.selectionEnd);
    size_t anchor = s.selectionStart;
    size_t caret = s.selectionEnd;
    const auto replace = [&](const std::wstring& with) {
        text.replace(from, to - from, with);
        // The selection collapses after the inserted text: "abc" with 1..2 selected and 'x' typed
        // gives "axc" with the caret at 2.
        anchor = caret = from + with.size();
    };
    const auto move = [&](size_t where) {
        // The caret is clamped, so Right at the end of the text stays at the end.
        caret = std::min(where, text.size());
        if (!key.shift) {
            anchor = caret;
        }
    };
    switch (key.vk) {
        case vk::kLeft:
            move(caret > 0 ? caret - 1 : 0);
            break;
        case vk::kRight:
            move(caret + 1);
            break;
        case vk::kHome:
            move(0);
            break;
        case vk::kEnd:
            move(text.size());
            break;
        case vk::kDelete:
            // Delete with no selection takes the character after the caret; at the end of the text
            // it removes nothing.
            if (from == to && to < text.size()) {
                ++to;
            }
            replace(L"");
            break;
        default:
            // Backspace with no selection takes the character before the caret; 0x16 pastes the
            // clipboard. Other control characters below 0x20 change nothing.
            if (key.ch == 0x08) {
                if (from == to && from > 0) {
                    --from;
                }
                replace(L"");
            } else if (key.ch == 0x16) {
                replace(clipboard);
            } else if (key.ch >= 0x20) {
                replace(std::wstring(1, key.ch));
            }
            break;
    }
    dialog.UserEdited(id, text, anchor, caret);
}

}  // namespace platform::ui
