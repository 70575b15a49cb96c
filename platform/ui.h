// The dialog layer of the windowed tool: dialogs made from templates in dialog units, the state of
// their controls, the user-interface thread's message loops (posted commands, timers, message
// boxes, the quit request) and the system menu. A toolkit draws it: Qt 6 Widgets for the real
// window (platform/ui_qt.h) or the headless one that tests drive (platform/ui_headless.h).
//
// The loop rules the windowed tool relies on:
// - posted commands run in the order they were posted, before any timer tick;
// - a timer ticks only while a loop waits, never during a sleep; a tick that came due during a
//   sleep fires once when the loop runs again, and the next one follows a period later; arming an
//   armed timer restarts it;
// - a message box runs a loop of its own that serves every dialog's commands and timers;
// - a quit request ends every loop once the posted commands have run and the quit gate is open;
//   until then the loops go on serving commands and timers;
// - a window the user opens aside (a box or a dialog shown without a loop of its own) is served
//   by whatever loop runs and holds none of them; a program's box waits until the windows aside
//   are closed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace platform::ui {

// A colour as blue, green, red from the high byte down (0x00BBGGRR).
using Colour = uint32_t;
inline constexpr int RedOf(Colour c) {
    return c & 0xFF;
}
inline constexpr int GreenOf(Colour c) {
    return (c >> 8) & 0xFF;
}
inline constexpr int BlueOf(Colour c) {
    return (c >> 16) & 0xFF;
}

// Control and command IDs of the dialog manager.
inline constexpr int IDC_STATIC = -1;  // a control that nothing addresses
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// System menu commands.
inline constexpr int SC_CLOSE = 0xF060;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The dialog font's average character width and height in pixels: a dialog unit is a quarter of
// the one across and an eighth of the other down.
struct BaseUnits {
    int x = 0;
    int y = 0;
};
// Rounded as Windows' MapDialogRect does.
Rect DialogUnitsToPixels(const Rect& dialogUnits, BaseUnits units);
// The average width from the width of "A".."Z" followed by "a".."z", by Windows' rule.
int AverageCharWidth(int alphabetWidth);

enum class ControlKind { Bitmap, Icon, Label, Edit, Button, Progress };

// Styles of a control in its template.
enum Style : uint32_t {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kBorder = 1u << 2,
    kTabStop = 1u << 3,
    kReadOnly = 1u << 4,     // an edit the user cannot change
    kMultiline = 1u << 5,    // an edit of several lines
    kAutoHScroll = 1u << 6,  // an edit that scrolls sideways as text is typed
    kAutoVScroll = 1u << 7,
    kVScroll = 1u << 8,  // with a vertical scroll bar
    kDefault = 1u << 9,  // the default push button, which Enter presses
    kRight = 1u << 10,   // right-aligned text
    kTransparent = 1u << 11,
};

struct ControlSpec {
    ControlSpec(int id, ControlKind kind, std::wstring text, Rect at, uint32_t style = 0,
                std::span<const uint8_t> image = {})
        : id(id), kind(kind), text(std::move(text)), at(at), style(style), image(image) {}

    int id;
    ControlKind kind;
    std::wstring text;
    Rect at;  // dialog units
    uint32_t style;
    std::span<const uint8_t> image;  // PNG of a bitmap or an icon
};

// A dialog template: a pop-up with a caption, a system menu and a modal frame.
struct DialogSpec {
    std::wstring caption;
    std::wstring font;
    int points = 8;
    int width = 0;  // dialog units
    int height = 0;
    std::vector<ControlSpec> controls;
};

enum class BoxIcon { None, Warning };

struct MenuItem {
    int id = 0;  // 0: a separator
    std::wstring text;
    bool enabled = true;
};

// What the program has set of a control; the toolkit shows it.
struct ControlState {
    std::wstring text;
    bool visible = true;
    bool enabled = true;
    bool coloured = false;  // the colours below apply
    Colour textColour = 0x000000;
    Colour backgroundColour = 0xFFFFFF;
    int rangeLow = 0;  // a progress bar's range and position
    int rangeHigh = 100;
    int position = 0;
    size_t selectionStart = 0;  // an edit's selection; the caret stands at its end
    size_t selectionEnd = 0;
    std::wstring font;  // empty: the dialog's font
    int points = 0;
    int redraws = 0;  // immediate redraws asked for
};

// Virtual-key codes of the keys an edit control handles.
namespace vk {
inline constexpr uint32_t kBack = 0x08;
inline constexpr uint32_t kTab = 0x09;
inline constexpr uint32_t kReturn = 0x0D;
inline constexpr uint32_t kEscape = 0x1B;
inline constexpr uint32_t kEnd = 0x23;
inline constexpr uint32_t kHome = 0x24;
inline constexpr uint32_t kLeft = 0x25;
inline constexpr uint32_t kUp = 0x26;
inline constexpr uint32_t kRight = 0x27;
inline constexpr uint32_t kDown = 0x28;
inline constexpr uint32_t kDelete = 0x2E;
}  // namespace vk

// A key press as an edit control receives it: the key-down of a virtual key and, when the key
// types one, its character (Backspace types 0x08, Ctrl+V types 0x16).
struct Key {
    uint32_t vk = 0;
    wchar_t ch = 0;
    bool shift = false;
};
// The key of a letter, digit or punctuation character as typed (Ctrl with a letter: its control
// character).
Key TypedKey(wchar_t ch, bool ctrl = false);

// A control's own handling of keys (the subclassing of an edit): true lets the edit's own
// processing follow.
class KeyFilter {
  public:
    virtual ~KeyFilter() = default;
    virtual bool OnKeyDown(uint32_t vk) = 0;
    virtual bool OnChar(wchar_t ch) = 0;
};

class Toolkit;

class Dialog {
  public:
    Dialog(Toolkit& toolkit, DialogSpec spec);
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // The message map. An empty handler takes the default processing.
    std::function<void(int id)> onCommand;     // buttons, posted commands, IDOK and IDCANCEL
    std::function<void(int id)> onTimer;       // timer ticks
    std::function<void(int id)> onSysCommand;  // system menu commands

    // Default processing: IDOK and IDCANCEL end the dialog with that code; SC_CLOSE sends
    // IDCANCEL while the menu's Close is enabled.
    void DefaultCommand(int id);
    void DefaultSysCommand(int id);

    // Creates the controls, runs `init` before the window is shown, then serves the loop until
    // End or a quit request ends it. End's code, or -1 after a quit.
    int RunModal(const std::function<void()>& init = {});
    // Shows the dialog aside, in front of the others and taking the input, without a loop of its
    // own: the loop that runs serves it, and it goes once End ended it.
    void OpenAside();
    bool IsOpen() const { return running_; }
    void End(int code);

    const DialogSpec& spec() const { return spec_; }
    Toolkit& toolkit() { return toolkit_; }

    // Controls by ID.
    bool HasControl(int id) const;
    const ControlState& State(int id) const;
    void SetText(int id, const std::wstring& text);
    std::wstring Text(int id) const;
    // Selects the end of the text and replaces the selection (no undo).
    void AppendText(int id, const std::wstring& text);
    void Show(int id, bool show);
    void Enable(int id, bool enable);
    void SetColours(int id, Colour text, Colour background);
    void Redraw(int id);
    void SetProgressRange(int id, int low, int high);
    void SetProgressPos(int id, int pos);
    void SetFont(int id, const std::wstring& face, int points);
    void SetFocus(int id);
    int Focus() const { return focus_; }
    void SetKeyFilter(int id, KeyFilter* filter);

    // The window.
    void SetTitle(const std::wstring& title);
    const std::wstring& Title() const { return title_; }
    void SetIcon(std::span<const uint8_t> png);
    std::span<const uint8_t> Icon() const { return icon_; }

    // The system menu: Close, then what the program appends (an item of ID 0 is a separator).
    void AppendSystemMenu(int id, const std::wstring& text);
    void EnableSystemMenuItem(int id, bool enable);
    bool SystemMenuItemEnabled(int id) const;
    const std::vector<MenuItem>& SystemMenu() const { return menu_; }

    // Served by the toolkit's loops.
    void PostCommand(int id);
    void SetTimer(int id, uint32_t periodMs);
    void KillTimer(int id);
    void MessageBox(const std::wstring& text, const std::wstring& caption,
                    BoxIcon icon = BoxIcon::None);
    // A box shown aside: it returns at once, and the box stays until the user answers it.
    void MessageBoxAside(const std::wstring& text, const std::wstring& caption,
                         BoxIcon icon = BoxIcon::None);

    // Input as the toolkit delivers it; the headless toolkit's tests call these directly.
    void Click(int id);                // a visible, enabled button: its command is posted
    void PressEscape();                // IDCANCEL
    void PressEnter();                 // the default button's command, when it is enabled
    void ChooseSystemCommand(int id);  // an item of the system menu that is enabled
    // Whether the edit's own processing of the key follows its control's filter.
    bool FilterKey(int id, const Key& key);
    // Text and selection the user changed in the toolkit's own edit.
    void UserEdited(int id, const std::wstring& text, size_t anchor, size_t caret);

  private:
    friend class Toolkit;
    ControlState& Mutable(int id);
    void Changed(int id);

    Toolkit& toolkit_;
    DialogSpec spec_;
    std::map<int, ControlState> controls_;
    std::map<int, KeyFilter*> filters_;
    std::wstring title_;
    std::span<const uint8_t> icon_;
    std::vector<MenuItem> menu_;
    int focus_ = 0;
    bool running_ = false;
    bool ended_ = false;
    int endCode_ = 0;
};

// A message box as the toolkit shows it.
struct Box {
    std::wstring text;
    std::wstring caption;
    BoxIcon icon = BoxIcon::None;
};

// The user-interface thread's loops, over a toolkit that draws the dialogs and waits for input.
class Toolkit {
  public:
    virtual ~Toolkit() = default;

    // Serves posted commands and timers until `done` holds (true) or a quit is taken, or nothing
    // can happen any more (false).
    bool RunUntil(const std::function<bool()>& done);
    // Ends every loop once the posted commands have run and the gate is open.
    void Quit(int exitCode);
    bool QuitRequested() const { return quit_; }
    int ExitCode() const { return exitCode_; }
    // While the gate says false a quit waits and the loops go on; it is asked after every command
    // or tick.
    void SetQuitGate(std::function<bool()> gate) { gate_ = std::move(gate); }

    // A loop stopped because nothing could happen any more (headless: no timer, no box, and the
    // scripted user did nothing).
    bool Stalled() const { return stalled_; }

    virtual BaseUnits UnitsOf(const DialogSpec& spec) = 0;

  protected:
    friend class Dialog;

    // The toolkit's own part.
    virtual void Create(Dialog& dialog) = 0;
    virtual void Present(Dialog& dialog) = 0;  // shows the window after its initialisation
    // Shows a dialog opened aside: in front, the others taking no input while it is up.
    virtual void PresentAside(Dialog& dialog) { Present(dialog); }
    virtual void Destroy(Dialog& dialog) = 0;
    // The state of a control (or, for 0, the window's title, icon and menu) changed.
    virtual void Refresh(Dialog& dialog, int id) = 0;
    virtual int OpenBox(Dialog& owner, const Box& box) = 0;
    virtual bool BoxAnswered(int box) = 0;
    virtual void CloseBox(int box) = 0;
    // Waits for input or until the counter reaches `deadlineUs` (kNoDeadline: no timer is armed);
    // false when nothing can happen any more.
    static constexpr uint64_t kNoDeadline = UINT64_MAX;
    virtual bool Wait(uint64_t deadlineUs) = 0;
    // Something was posted while the toolkit may be waiting.
    virtual void Wake() {}

    // The platform clock's counter in microseconds.
    static uint64_t NowUs();

  private:
    struct Message {
        Dialog* dialog;
        bool system;  // a system menu command
        int id;
    };
    struct Timer {
        Dialog* dialog;
        int id;
        uint32_t periodMs;
        uint64_t dueUs;
    };

    void Post(Dialog& dialog, bool system, int id);
    void SetTimer(Dialog& dialog, int id, uint32_t periodMs);
    void KillTimer(Dialog& dialog, int id);
    void Forget(Dialog& dialog);
    void ShowBox(Dialog& owner, const Box& box);
    void ShowBoxAside(Dialog& owner, const Box& box);
    void OpenAside(Dialog& dialog);
    // Closes the boxes aside that were answered and the dialogs aside that ended; with `owner`,
    // also every one of that dialog's (it goes).
    void CloseAside(const Dialog* owner = nullptr);
    bool QuitTaken() const;
    bool ServeOne();

    struct AsideBox {
        Dialog* owner;
        int id;
    };
    std::deque<Message> queue_;
    std::vector<Timer> timers_;
    std::vector<AsideBox> asideBoxes_;
    std::vector<Dialog*> asideDialogs_;
    bool quit_ = false;
    int exitCode_ = 0;
    bool stalled_ = false;
    std::function<bool()> gate_;
};

// The request that keeps the system and the display from sleeping (SetThreadExecutionState's
// role). This machine has no such request to make; each one is recorded.
void RequestKeepAwake(bool on);
bool KeepAwakeHeld();
std::vector<bool> KeepAwakeRequests();
void ResetKeepAwake();

}  // namespace platform::ui
