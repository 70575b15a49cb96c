/*
 * Dialog keeps each control's state and the system menu, and reports every change through Changed,
 * which refreshes the toolkit only while the window exists. Input methods and PostCommand put
 * messages on the toolkit's queue. RunUntil drains that queue, fires the earliest due timer when
 * the queue is empty, and otherwise waits in the toolkit until the next deadline. Each loop pass
 * closes the aside windows that were answered or ended. A dialog's destructor removes its aside
 * windows, messages and timers from the toolkit. Keep-awake requests are only recorded, under a
 * mutex.
 */
#include "platform/ui.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"

namespace platform::ui {

namespace {

// As on Windows, a shorter period is taken as this, so a timer cannot starve the loop.
constexpr uint32_t kMinTimerMs = 10;

// Windows' MulDiv: the product over the divisor, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator) {
    // Widened to 64 bits so the product cannot overflow int. MulDiv(3, 7, 4) gives (21 + 2) / 4 =
    // 5, and MulDiv(-3, 7, 4) gives (-21 - 2) / 4 = -5, because division truncates toward zero.
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

Rect DialogUnitsToPixels(const Rect& r, BaseUnits units) {
    // Horizontal values scale by x/4 and vertical values by y/8. With base units 6×13, a width of
    // 50 becomes MulDiv(50, 6, 4) = 75 pixels.
    return {MulDiv(r.x, units.x, 4), MulDiv(r.y, units.y, 8), MulDiv(r.width, units.x, 4),
            MulDiv(r.height, units.y, 8)};
}

int AverageCharWidth(int alphabetWidth) {
    // This is the width of the 52 letters divided by 52 and rounded. A total of 338 gives (13 + 1)
    // / 2 = 7.
    return (alphabetWidth / 26 + 1) / 2;
}

Key TypedKey(wchar_t ch, bool ctrl) {
    const wchar_t upper = (ch >= L'a' && ch <= L'z') ? ch - L'a' + L'A' : ch;
    if (ctrl && upper >= L'A' && upper <= L'Z') {
        // Ctrl with A..Z types 1..26, so Ctrl+v gives vk 'V' and the character 0x16.
        return {static_cast<uint32_t>(upper), static_cast<wchar_t>(upper - L'A' + 1)};
    }
    return {static_cast<uint32_t>(upper), ch};
}

// --- Dialog ---

Dialog::Dialog(Toolkit& toolkit, DialogSpec spec)
    : toolkit_(toolkit), spec_(std::move(spec)), title_(spec_.caption) {
    for (const ControlSpec& c : spec_.controls) {
        // IDC_STATIC controls get no state, so HasControl is false for them and every setter
        // called on -1 writes into Mutable's sink.
        if (c.id == IDC_STATIC) {
            continue;
        }
        ControlState& s = controls_[c.id];
        s.text = c.text;
        s.visible = !(c.style & kHidden);
        s.enabled = !(c.style & kDisabled);
    }
    // Close comes first, and the program's items are appended after it.
    menu_.push_back({SC_CLOSE, L"&Close", true});
}

Dialog::~Dialog() {
    // The dialog's aside windows close before the window itself goes. Forget then drops its queued
    // messages and timers, so no loop reaches the destroyed dialog.
    toolkit_.CloseAside(this);
    if (running_) {
        toolkit_.Destroy(*this);
    }
    toolkit_.Forget(*this);
}

void Dialog::DefaultCommand(int id) {
    if (id == IDOK || id == IDCANCEL) {
        End(id);
    }
}

void Dialog::DefaultSysCommand(int id) {
    if (id == SC_CLOSE && SystemMenuItemEnabled(SC_CLOSE)) {
        // Posted rather than run directly, so IDCANCEL reaches onCommand like a button press.
        toolkit_.Post(*this, false, IDCANCEL);
    }
}

int Dialog::RunModal(const std::function<void()>& init) {
    // Reset so that an End from an earlier run does not end this run at once.
    ended_ = false;
    running_ = true;
    toolkit_.Create(*this);
    if (init) {
        init();
    }
    // If init already ended the dialog or a quit is taken, the window is never shown and no loop
    // runs.
    if (!ended_ && !toolkit_.QuitTaken()) {
        toolkit_.Present(*this);
        toolkit_.RunUntil([this] { return ended_; });
    }
    toolkit_.CloseAside(this);
    toolkit_.Destroy(*this);
    running_ = false;
    // RunUntil returns false on a quit or a stall. In either case ended_ stays false and the
    // result is -1.
    return ended_ ? endCode_ : -1;
}

void Dialog::OpenAside() {
    // Opening a dialog that is already open does nothing. CloseAside clears running_ once the
    // dialog has ended.
    if (running_) {
        return;
    }
    ended_ = false;
    running_ = true;
    toolkit_.Create(*this);
    toolkit_.OpenAside(*this);
}

void Dialog::End(int code) {
    ended_ = true;
    endCode_ = code;
}

bool Dialog::HasControl(int id) const {
    return controls_.count(id) != 0;
}

const ControlState& Dialog::State(int id) const {
    // An unknown ID reads as default state.
    static const ControlState none;
    const auto it = controls_.find(id);
    return it == controls_.end() ? none : it->second;
}

ControlState& Dialog::Mutable(int id) {
    static ControlState sink;
    const auto it = controls_.find(id);
    if (it == controls_.end()) {
        sink = ControlState{};  // a control the dialog does not have takes nothing
        return sink;
    }
    return it->second;
}

void Dialog::Changed(int id) {
    // ID 0 stands for the window itself. No refresh is sent before Create or after Destroy.
    if (running_ && (id == 0 || HasControl(id))) {
        toolkit_.Refresh(*this, id);
    }
}

void Dialog::SetText(int id, const std::wstring& text) {
    ControlState& s = Mutable(id);
    s.text = text;
    s.selectionStart = s.selectionEnd = 0;
    Changed(id);
}

std::wstring Dialog::Text(int id) const {
    return State(id).text;
}

void Dialog::AppendText(int id, const std::wstring& text) {
    ControlState& s = Mutable(id);
    s.text += text;
    s.selectionStart = s.selectionEnd = s.text.size();
    Changed(id);
}

void Dialog::Show(int id, bool show) {
    Mutable(id).visible = show;
    Changed(id);
}

void Dialog::Enable(int id, bool enable) {
    Mutable(id).enabled = enable;
    Changed(id);
}

void Dialog::SetColours(int id, Colour text, Colour background) {
    ControlState& s = Mutable(id);
    s.coloured = true;
    s.textColour = text;
    s.backgroundColour = background;
    Changed(id);
}

void Dialog::Redraw(int id) {
    ++Mutable(id).redraws;
    Changed(id);
}

void Dialog::SetProgressRange(int id, int low, int high) {
    ControlState& s = Mutable(id);
    s.rangeLow = low;
    s.rangeHigh = high;
    // std::max keeps clamp's upper bound from falling below its lower bound, so a high value below
    // low collapses the range to low.
    s.position = std::clamp(s.position, low, std::max(low, high));
    Changed(id);
}

void Dialog::SetProgressPos(int id, int pos) {
    ControlState& s = Mutable(id);
    s.position = std::clamp(pos, s.rangeLow, std::max(s.rangeLow, s.rangeHigh));
    Changed(id);
}

void Dialog::SetFont(int id, const std::wstring& face, int points) {
    ControlState& s = Mutable(id);
    s.font = face;
    s.points = points;
    Changed(id);
}

void Dialog::SetFocus(int id) {
    // Focus moves only to a control the dialog has. Otherwise it stays where it was.
    if (HasControl(id)) {
        focus_ = id;
        Changed(0);
    }
}

void Dialog::SetKeyFilter(int id, KeyFilter* filter) {
    // A null filter acts as none, because FilterKey skips it.
    filters_[id] = filter;
}

void Dialog::SetTitle(const std::wstring& title) {
    title_ = title;
    Changed(0);
}

void Dialog::SetIcon(std::span<const uint8_t> png) {
    icon_ = png;
    Changed(0);
}

void Dialog::AppendSystemMenu(int id, const std::wstring& text) {
    menu_.push_back({id, text, true});
    Changed(0);
}

void Dialog::EnableSystemMenuItem(int id, bool enable) {
    // Every item with this ID changes. An unknown ID changes nothing but still refreshes the
    // window.
    for (MenuItem& item : menu_) {
        if (item.id == id) {
            item.enabled = enable;
        }
    }
    Changed(0);
}

bool Dialog::SystemMenuItemEnabled(int id) const {
    return std::any_of(menu_.begin(), menu_.end(),
                       [id](const MenuItem& item) { return item.id == id && item.enabled; });
}

void Dialog::PostCommand(int id) {
    toolkit_.Post(*this, false, id);
}

void Dialog::SetTimer(int id, uint32_t periodMs) {
    toolkit_.SetTimer(*this, id, periodMs);
}

void Dialog::KillTimer(int id) {
    toolkit_.KillTimer(*this, id);
}

void Dialog::MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) {
    toolkit_.ShowBox(*this, {text, caption, icon});
}

void Dialog::MessageBoxAside(const std::wstring& text, const std::wstring& caption, BoxIcon icon) {
    toolkit_.ShowBoxAside(*this, {text, caption, icon});
}

void Dialog::Click(int id) {
    const ControlState& s = State(id);
    // HasControl is checked because State of an unknown ID reads as visible and enabled.
    if (HasControl(id) && s.visible && s.enabled) {
        toolkit_.Post(*this, false, id);
    }
}

void Dialog::PressEscape() {
    toolkit_.Post(*this, false, IDCANCEL);
}

void Dialog::PressEnter() {
    for (const ControlSpec& c : spec_.controls) {
        if (c.style & kDefault) {
            // The dialog manager takes the first default button and refuses a disabled one.
            if (State(c.id).enabled) {
                toolkit_.Post(*this, false, c.id);
            }
            return;
        }
    }
    // With no default button in the template, Enter posts IDOK.
    toolkit_.Post(*this, false, IDOK);
}

void Dialog::ChooseSystemCommand(int id) {
    if (SystemMenuItemEnabled(id)) {
        // true marks a system command, so ServeOne routes it to onSysCommand.
        toolkit_.Post(*this, true, id);
    }
}

bool Dialog::FilterKey(int id, const Key& key) {
    const auto it = filters_.find(id);
    if (it == filters_.end() || !it->second) {
        return true;
    }
    // Both handlers run even when OnKeyDown refuses the key, and OnChar is skipped for a key that
    // types nothing. Backspace calls OnKeyDown(0x08) and then OnChar(0x08).
    const bool keyDown = it->second->OnKeyDown(key.vk);
    const bool ch = key.ch == 0 || it->second->OnChar(key.ch);
    return keyDown && ch;
}

void Dialog::UserEdited(int id, const std::wstring& text, size_t anchor, size_t caret) {
    ControlState& s = Mutable(id);
    s.text = text;
    // The anchor and caret are clamped to the new text. There is no Changed call, because the
    // change came from the toolkit's own edit.
    s.selectionStart = std::min(anchor, text.size());
    s.selectionEnd = std::min(caret, text.size());
}

// --- Toolkit ---

uint64_t Toolkit::NowUs() {
    const int64_t ticks = QueryCounter();
    const int64_t frequency = CounterFrequency();
    // Splitting into whole seconds and a remainder keeps ticks * 1'000'000 from overflowing. At 10
    // MHz, 25'000'007 ticks give 2'000'000 + 500'000 = 2'500'000 µs.
    return static_cast<uint64_t>(ticks / frequency * 1'000'000 +
                                 ticks % frequency * 1'000'000 / frequency);
}

void Toolkit::Post(Dialog& dialog, bool system, int id) {
    queue_.push_back({&dialog, system, id});
    Wake();
}

void Toolkit::SetTimer(Dialog& dialog, int id, uint32_t periodMs) {
    // Arming again replaces the old entry, so the period restarts from now.
    KillTimer(dialog, id);
    // A period of 1 ms therefore ticks every 10 ms.
    periodMs = std::max(periodMs, kMinTimerMs);
    timers_.push_back({&dialog, id, periodMs, NowUs() + periodMs * 1000ull});
    Wake();
}

void Toolkit::KillTimer(Dialog& dialog, int id) {
    std::erase_if(timers_, [&](const Timer& t) { return t.dialog == &dialog && t.id == id; });
}

void Toolkit::Forget(Dialog& dialog) {
    std::erase_if(queue_, [&](const Message& m) { return m.dialog == &dialog; });
    std::erase_if(timers_, [&](const Timer& t) { return t.dialog == &dialog; });
}

void Toolkit::Quit(int exitCode) {
    // Only the first quit's exit code is kept. Later calls still wake the loop.
    if (!quit_) {
        quit_ = true;
        exitCode_ = exitCode;
    }
    Wake();
}

bool Toolkit::QuitTaken() const {
    // Requiring an empty queue lets commands already posted run before a quit ends any loop.
    return quit_ && queue_.empty() && (!gate_ || gate_());
}

void Toolkit::ShowBox(Dialog& owner, const Box& box) {
    // One box at a time: the windows the user opened aside go first.
    RunUntil([this] { return asideBoxes_.empty() && asideDialogs_.empty(); });
    const int id = OpenBox(owner, box);
    // A quit or stall ends this loop as well, and the box is then closed unanswered.
    RunUntil([&] { return BoxAnswered(id); });
    CloseBox(id);
}

void Toolkit::ShowBoxAside(Dialog& owner, const Box& box) {
    asideBoxes_.push_back({&owner, OpenBox(owner, box)});
}

void Toolkit::OpenAside(Dialog& dialog) {
    asideDialogs_.push_back(&dialog);
    PresentAside(dialog);
}

void Toolkit::CloseAside(const Dialog* owner) {
    std::erase_if(asideBoxes_, [&](const AsideBox& b) {
        if (b.owner != owner && !BoxAnswered(b.id)) {
            return false;
        }
        CloseBox(b.id);
        return true;
    });
    std::erase_if(asideDialogs_, [&](Dialog* d) {
        if (d != owner && !d->ended_) {
            return false;
        }
        Destroy(*d);
        // Cleared here because a dialog shown aside has no RunModal of its own to clear it.
        d->running_ = false;
        return true;
    });
}

// One command or tick; false when there was none to serve.
bool Toolkit::ServeOne() {
    if (!queue_.empty()) {
        // The message is copied and popped before its handler runs, so the handler may post or run
        // a nested loop.
        const Message m = queue_.front();
        queue_.pop_front();
        Dialog& d = *m.dialog;
        if (m.system) {
            d.onSysCommand ? d.onSysCommand(m.id) : d.DefaultSysCommand(m.id);
        } else {
            d.onCommand ? d.onCommand(m.id) : d.DefaultCommand(m.id);
        }
        return true;
    }
    const uint64_t now = NowUs();
    const auto due = std::min_element(timers_.begin(), timers_.end(),
                                      [](auto& a, auto& b) { return a.dueUs < b.dueUs; });
    // Only the earliest timer is served per call. When none is due, the caller waits.
    if (due == timers_.end() || due->dueUs > now) {
        return false;
    }
    // Ticks missed while the thread was busy come as one; the next follows a period later.
    due->dueUs = now + due->periodMs * 1000ull;
    // The due time is moved and the ID copied before the handler runs, because a handler that
    // kills or re-arms a timer erases from timers_ and leaves due dangling.
    Dialog& d = *due->dialog;
    const int id = due->id;
    if (d.onTimer) {
        d.onTimer(id);
    }
    return true;
}

bool Toolkit::RunUntil(const std::function<bool()>& done) {
    for (;;) {
        // Finished aside windows are closed before done is checked, so a condition about them sees
        // them gone.
        CloseAside();
        if (done()) {
            return true;
        }
        if (QuitTaken()) {
            return false;
        }
        if (ServeOne()) {
            continue;
        }
        // With no timers the deadline stays kNoDeadline, and the toolkit waits for input alone.
        uint64_t deadline = kNoDeadline;
        for (const Timer& t : timers_) {
            deadline = std::min(deadline, t.dueUs);
        }
        if (!Wait(deadline)) {
            // Nothing here clears stalled_ once it is set.
            stalled_ = true;
            return false;
        }
    }
}

// --- Keep-awake ---

namespace {

struct KeepAwake {
    std::mutex mutex;
    bool held = false;
    std::vector<bool> requests;
};

KeepAwake& TheKeepAwake() {
    static KeepAwake k;
    return k;
}

}  // namespace

void RequestKeepAwake(bool on) {
    KeepAwake& k = TheKeepAwake();
    std::lock_guard lock(k.mutex);
    // Each request is recorded in order, repeats included. held reflects only the last one.
    k.held = on;
    k.requests.push_back(on);
}

bool KeepAwakeHeld() {
    KeepAwake& k = TheKeepAwake();
    std::lock_guard lock(k.mutex);
    return k.held;
}

std::vector<bool> KeepAwakeRequests() {
    KeepAwake& k = TheKeepAwake();
    std::lock_guard lock(k.mutex);
    return k.requests;
}

void ResetKeepAwake() {
    KeepAwake& k = TheKeepAwake();
    std::lock_guard lock(k.mutex);
    k.held = false;
    k.requests.clear();
}

}  // namespace platform::ui
