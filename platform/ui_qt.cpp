/*
 * Shows each dialog model as a Qt window. Create builds the widgets from the template, sized in
 * dialog units converted with base units measured on the dialog font, and wires edits, buttons and
 * keys back to the model. Refresh copies one control's state onto its widget, or for id 0 the
 * title, icon and focus. Message boxes are kept under increasing ids and are marked answered when
 * they finish, which also ends the current Wait's event loop. Wait runs a nested event loop until
 * a timer, Wake or, on virtual time, just serves pending events and moves the clock on. Inspect,
 * OpenBoxes, AnswerBoxes and SaveImage read the windows back.
 */
#include "platform/ui_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/clock.h"

namespace platform::ui {

namespace {

QString ToQ(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// Windows lines end in "\r\n"; Qt wants "\n".
QString Shown(const std::wstring& text) {
    QString s = ToQ(text);
    // "a\r\nb" becomes "a\nb"; a lone '\r' is dropped too.
    s.remove(QLatin1Char('\r'));
    return s;
}

QColor ToQColor(Colour c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

uint32_t Rgb(const QColor& c) {
    // The mask drops the alpha byte, leaving 0xRRGGBB.
    return static_cast<uint32_t>(c.rgb()) & 0xFFFFFF;
}

QFont FontOf(const std::wstring& face, int points) {
    // Any face with "Courier" in its name falls back to the monospace family; every other face
    // falls back to the proportional one.
    const bool fixed = face.find(L"Courier") != std::wstring::npos;
    QFont font;
    // The faces of a Windows dialog are rarely here; the nearest of ours stands in.
    font.setFamilies(
        {ToQ(face), fixed ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans")});
    font.setStyleHint(fixed ? QFont::TypeWriter : QFont::SansSerif);
    font.setPointSize(points);
    return font;
}

QPixmap PixmapOf(std::span<const uint8_t> png) {
    QPixmap pixmap;
    // Data that is not a valid PNG leaves the pixmap null.
    pixmap.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG");
    return pixmap;
}

// A picture at the control's height, its last column drawn on across the rest of the width: a
// banner keeps its shape when the dialog font makes the dialog wider than the picture.
QPixmap FitToHeight(const QPixmap& image, const QSize& size) {
    // Example: a 100×40 picture in a 300×60 control scales to 150×60. Columns 150 to 299 are its
    // column 149 stretched, and the picture is drawn over columns 0 to 149.
    const QPixmap scaled = image.scaledToHeight(size.height(), Qt::SmoothTransformation);
    if (scaled.isNull() || scaled.width() >= size.width()) {
        // A picture as wide as the control or wider, or one that failed to scale, is stretched to
        // the control's size without keeping its aspect.
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap fitted(size);
    QPainter painter(&fitted);
    // The stretched last column is drawn first, and the scaled picture is then drawn on top of it.
    painter.drawPixmap(QRect(scaled.width(), 0, size.width() - scaled.width(), size.height()),
                       scaled, QRect(scaled.width() - 1, 0, 1, size.height()));
    painter.drawPixmap(0, 0, scaled);
    return fitted;
}

QRect ToQRect(const Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

// A key press as an edit control would receive it.
Key KeyOf(const QKeyEvent& e) {
    // Editing keys map to a virtual key and the character an edit receives for them. Delete, the
    // arrows, Home and End type no character.
    static const std::map<int, Key> kEditingKeys = {
        {Qt::Key_Backspace, {vk::kBack, 0x08}},
        {Qt::Key_Tab, {vk::kTab, 0x09}},
        {Qt::Key_Return, {vk::kReturn, 0x0D}},
        {Qt::Key_Enter, {vk::kReturn, 0x0D}},
        {Qt::Key_Escape, {vk::kEscape, 0x1B}},
        {Qt::Key_Delete, {vk::kDelete, 0}},
        {Qt::Key_Left, {vk::kLeft, 0}},
        {Qt::Key_Right, {vk::kRight, 0}},
        {Qt::Key_Up, {vk::kUp, 0}},
        {Qt::Key_Down, {vk::kDown, 0}},
        {Qt::Key_Home, {vk::kHome, 0}},
        {Qt::Key_End, {vk::kEnd, 0}},
    };
    const bool ctrl = e.modifiers() & Qt::ControlModifier;
    Key key;
    if (const auto it = kEditingKeys.find(e.key()); it != kEditingKeys.end()) {
        key = it->second;
    } else if (ctrl && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) {
        key = TypedKey(static_cast<wchar_t>(e.key()), true);
    } else if (!e.text().isEmpty()) {
        key = TypedKey(static_cast<wchar_t>(e.text().at(0).unicode()));
    } else {
        // Qt's special key codes carry the key in their low byte, and this keeps only that byte.
        key = {static_cast<uint32_t>(e.key() & 0xFF), 0};  // a key that types nothing
    }
    // Shift is set after the branches, so it also applies to the table's entries.
    key.shift = e.modifiers() & Qt::ShiftModifier;
    return key;
}

// One dialog's window: its widgets in template order, wired back to the dialog.
class Window : public QDialog {
  public:
    // onPaint_ is a reference to the function passed in, so that function must outlive the window,
    // and later changes to it are seen here.
    Window(Dialog& model, const std::function<void(const Dialog&)>& onPaint)
        : model_(model), onPaint_(onPaint) {}

    // Static controls are included here; byId holds only the controls with an id.
    std::vector<QWidget*> widgets;  // by place in the template
    std::map<int, QWidget*> byId;
    // The last redraw counter seen per control id, compared in Refresh to decide on a repaint.
    std::map<int, int> redraws;
    // Set while Refresh writes to the widgets, so that a multiline edit's textChanged is not
    // reported back as a user edit.
    bool refreshing = false;

  protected:
    void paintEvent(QPaintEvent* e) override {
        QDialog::paintEvent(e);
        if (onPaint_) {
            onPaint_(model_);
        }
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape and Enter go to the model instead of QDialog's own accept and reject. Alt+Space
        // opens the system menu at the window's top-left corner.
        if (e->key() == Qt::Key_Escape) {
            model_.PressEscape();
        } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            model_.PressEnter();
        } else if (e->key() == Qt::Key_Space && (e->modifiers() & Qt::AltModifier)) {
            SystemMenu(mapToGlobal(QPoint(0, 0)));
        } else {
            QWidget::keyPressEvent(e);
        }
    }
    // Qt's own rejection paths also end up in the model's Escape handling.
    void reject() override { model_.PressEscape(); }
    void closeEvent(QCloseEvent* e) override {
        // The window stays open; the model's SC_CLOSE handling decides what happens.
        e->ignore();  // the dialog ends by its own command, if at all
        model_.ChooseSystemCommand(SC_CLOSE);
    }
    void contextMenuEvent(QContextMenuEvent* e) override { SystemMenu(e->globalPos()); }

  private:
    Dialog& model_;
    const std::function<void(const Dialog&)>& onPaint_;

    void SystemMenu(const QPoint& at) {
        QMenu menu(this);
        for (const MenuItem& item : model_.SystemMenu()) {
            // An item with id 0 becomes a separator; every other item keeps its command id in the
            // action's data.
            if (item.id == 0) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(ToQ(item.text));
            action->setEnabled(item.enabled);
            action->setData(item.id);
        }
        // A menu dismissed without a choice returns null, and no command is sent.
        if (QAction* chosen = menu.exec(at)) {
            model_.ChooseSystemCommand(chosen->data().toInt());
        }
    }
};

// The platform clock as the user-interface thread sleeps on it while a Qt window is up: the
// windows are drawn again during the sleep, user input waits for the next loop, and neither the
// dialogs' timers nor posted commands run (they are the toolkit's own, served by its loops). On
// a virtual clock the sleep passes at once, after one round of drawing.
class PaintingClock : public ForwardingClock {
  public:
    explicit PaintingClock(Clock& inner)
        : ForwardingClock(inner), virtual_(dynamic_cast<VirtualClock*>(&inner) != nullptr) {}

    void Sleep(uint32_t ms) override {
        // ui_ is the thread that built this clock. Sleeps on any other thread pass straight to the
        // wrapped clock.
        if (std::this_thread::get_id() != ui_) {
            inner_.Sleep(ms);
            return;
        }
        if (virtual_) {
            // On virtual time the clock jumps at once, then one pass of pending non-input events
            // draws the windows.
            inner_.Sleep(ms);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return;
        }
        // On real time a nested loop runs until the single-shot timer quits it, so painting
        // continues while user input is held back.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    bool OnVirtualTime() const { return virtual_; }

  private:
    const bool virtual_;
    const std::thread::id ui_ = std::this_thread::get_id();
};

// Hands an edit's key presses to the dialog's key filter first.
class KeyGate : public QObject {
  public:
    KeyGate(Dialog& model, int id, QObject* parent) : QObject(parent), model_(model), id_(id) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            // Returning true swallows the key press: the edit sees it only when FilterKey returns
            // true.
            return !model_.FilterKey(id_, KeyOf(*static_cast<QKeyEvent*>(e)));
        }
        return QObject::eventFilter(watched, e);
    }

  private:
    Dialog& model_;
    int id_;
};

}  // namespace

struct QtToolkit::Impl {
    std::unique_ptr<QApplication> app;
    // Wraps whatever clock is current when Impl is built.
    PaintingClock clock{CurrentClock()};
    // Declared after clock, so it is destroyed before the clock it refers to.
    std::optional<ClockScope> sleepsPaint;
    std::map<const Dialog*, Window*> windows;
    struct OpenBox {
        QMessageBox* box = nullptr;
        bool answered = false;
    };
    // Keyed by ids from nextBox, which only grows, so an id is never reused.
    std::map<int, OpenBox> boxes;
    int nextBox = 0;
    // The innermost running Wait loop, or null. Each Wait saves the outer one and puts it back, so
    // nested waits stack.
    QEventLoop* waiting = nullptr;

    Window* WindowOf(const Dialog& d) const {
        const auto it = windows.find(&d);
        return it == windows.end() ? nullptr : it->second;
    }
};

QtToolkit::QtToolkit(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    // The application must exist before any widget or font metric is made.
    impl_->app = std::make_unique<QApplication>(argc, argv);
    // The program ends by its own loop's quit, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The scope over the painting clock opens last, after the application whose events it
    // processes.
    impl_->sleepsPaint.emplace(impl_->clock);
}

QtToolkit::~QtToolkit() {
    // Boxes are children of their owner windows. Deleting them first takes them out of their
    // parents, so deleting a window does not delete a box a second time.
    for (auto& [id, open] : impl_->boxes) {
        delete open.box;
    }
    for (auto& [dialog, window] : impl_->windows) {
        delete window;
    }
}

BaseUnits QtToolkit::UnitsOf(const DialogSpec& spec) {
    // The width comes from the advance of the 52 letters, through AverageCharWidth, and the height
    // comes from the font's line height.
    const QFontMetrics metrics(FontOf(spec.font, spec.points));
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {AverageCharWidth(alphabet), metrics.height()};
}

void QtToolkit::Create(Dialog& dialog) {
    const DialogSpec& spec = dialog.spec();
    auto* window = new Window(dialog, onPaint);
    impl_->windows[&dialog] = window;
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setFont(FontOf(spec.font, spec.points));
    const BaseUnits units = UnitsOf(spec);
    // The dialog's size in dialog units becomes a fixed pixel size with the same base units that
    // place the controls.
    const Rect client = DialogUnitsToPixels({0, 0, spec.width, spec.height}, units);
    window->setFixedSize(client.width, client.height);

    for (const ControlSpec& c : spec.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
            case ControlKind::Bitmap: {
                auto* label = new QLabel(window);
                const Rect at = DialogUnitsToPixels(c.at, units);
                label->setPixmap(FitToHeight(PixmapOf(c.image), QSize(at.width, at.height)));
                widget = label;
                break;
            }
            case ControlKind::Icon: {
                auto* label = new QLabel(window);
                // An icon is always drawn at most 32×32, with its aspect kept, whatever the
                // control's rectangle.
                label->setPixmap(PixmapOf(c.image).scaled(32, 32, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case ControlKind::Label: {
                auto* label = new QLabel(window);
                label->setAlignment(((c.style & kRight) ? Qt::AlignRight : Qt::AlignLeft) |
                                    Qt::AlignTop);
                label->setWordWrap(true);
                widget = label;
                break;
            }
            case ControlKind::Edit:
                if (c.style & kMultiline) {
                    auto* edit = new QPlainTextEdit(window);
                    edit->setReadOnly(c.style & kReadOnly);
                    edit->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel
                                                            : QFrame::NoFrame);
                    edit->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAlwaysOff);
                    QObject::connect(
                        edit, &QPlainTextEdit::textChanged, [&dialog, window, edit, id = c.id] {
                            if (!window->refreshing) {
                                std::wstring text = edit->toPlainText().toStdWString();
                                // Each '\n' gets a '\r' before it. The insert moves the '\n' one
                                // place right, so the search resumes two places on: "a\nb" becomes
                                // "a\r\nb", and the next search starts at 3.
                                for (size_t at = 0;
                                     (at = text.find(L'\n', at)) != std::wstring::npos; at += 2) {
                                    text.insert(at, 1, L'\r');  // the edit's own line ends
                                }
                                dialog.UserEdited(id, text, text.size(), text.size());
                            }
                        });
                    widget = edit;
                } else {
                    auto* edit = new QLineEdit(window);
                    edit->setReadOnly(c.style & kReadOnly);
                    edit->setFrame(c.style & kBorder);
                    // textEdited fires only for the user's edits, so no guard is needed, and the
                    // cursor position serves as both anchor and caret.
                    QObject::connect(edit, &QLineEdit::textEdited,
                                     [&dialog, edit, id = c.id](const QString& text) {
                                         const auto caret =
                                             static_cast<size_t>(edit->cursorPosition());
                                         dialog.UserEdited(id, text.toStdWString(), caret, caret);
                                     });
                    widget = edit;
                }
                // The gate is parented to the widget and is deleted with it.
                widget->installEventFilter(new KeyGate(dialog, c.id, widget));
                break;
            case ControlKind::Button: {
                auto* button = new QPushButton(window);
                // With autoDefault off, only a button styled kDefault becomes the default.
                button->setAutoDefault(false);
                button->setDefault(c.style & kDefault);
                QObject::connect(button, &QPushButton::clicked,
                                 [&dialog, id = c.id] { dialog.Click(id); });
                widget = button;
                break;
            }
            case ControlKind::Progress: {
                auto* bar = new QProgressBar(window);
                bar->setTextVisible(false);
                widget = bar;
                break;
            }
        }
        widget->setGeometry(ToQRect(DialogUnitsToPixels(c.at, units)));
        widget->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
        // A label's text is set here from the template; a label with an id gets its text from its
        // state in the Refresh below.
        if (c.kind == ControlKind::Label) {
            static_cast<QLabel*>(widget)->setText(Shown(c.text));
        }
        window->widgets.push_back(widget);
        // Controls without an id are never refreshed, so only their hidden style applies to them.
        if (c.id != IDC_STATIC) {
            window->byId[c.id] = widget;
            Refresh(dialog, c.id);
        } else {
            widget->setHidden(c.style & kHidden);
        }
    }
    // Title, icon and focus are applied after every control exists, so the focus target can be
    // found.
    Refresh(dialog, 0);
}

void QtToolkit::Present(Dialog& dialog) {
    if (Window* window = impl_->WindowOf(dialog)) {
        window->show();
        window->raise();
        window->activateWindow();
        // Drawn before the first command runs: it may sleep on this thread for seconds.
        window->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void QtToolkit::PresentAside(Dialog& dialog) {
    if (Window* window = impl_->WindowOf(dialog)) {
        // The window is made application-modal before it is shown.
        window->setWindowModality(Qt::ApplicationModal);
    }
    Present(dialog);
}

void QtToolkit::Destroy(Dialog& dialog) {
    // A dialog with no window deletes a null pointer, which does nothing.
    delete impl_->WindowOf(dialog);
    impl_->windows.erase(&dialog);
}

void QtToolkit::Refresh(Dialog& dialog, int id) {
    Window* window = impl_->WindowOf(dialog);
    if (!window) {
        return;
    }
    if (id == 0) {
        window->setWindowTitle(ToQ(dialog.Title()));
        if (!dialog.Icon().empty()) {
            window->setWindowIcon(QIcon(PixmapOf(dialog.Icon())));
        }
        if (QWidget* focus =
                window->byId.count(dialog.Focus()) ? window->byId[dialog.Focus()] : nullptr) {
            focus->setFocus();
        }
        return;
    }
    const auto it = window->byId.find(id);
    if (it == window->byId.end()) {
        return;
    }
    QWidget* widget = it->second;
    const ControlState& s = dialog.State(id);
    window->refreshing = true;
    widget->setHidden(!s.visible);
    widget->setEnabled(s.enabled);
    if (!s.font.empty()) {
        widget->setFont(FontOf(s.font, s.points));
    }
    // A label that shows a picture keeps it; only text labels take the state's text.
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->pixmap().isNull()) {
        label->setText(Shown(s.text));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // The text is replaced only when it differs, so the cursor is not moved while the user
        // types. The cursor goes to the start when selectionEnd is 0, otherwise to the end.
        if (line->text() != Shown(s.text)) {
            line->setText(Shown(s.text));
            line->setCursorPosition(s.selectionEnd == 0 ? 0 : line->text().size());
        }
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        if (text->toPlainText() != Shown(s.text)) {
            text->setPlainText(Shown(s.text));
            text->moveCursor(s.selectionEnd == 0 ? QTextCursor::Start : QTextCursor::End);
        }
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(ToQ(s.text));
    } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        bar->setRange(s.rangeLow, s.rangeHigh);
        bar->setValue(s.position);
    }
    if (s.coloured) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, ToQColor(s.textColour));
        palette.setColor(QPalette::WindowText, ToQColor(s.textColour));
        palette.setColor(QPalette::Base, ToQColor(s.backgroundColour));
        palette.setColor(QPalette::Window, ToQColor(s.backgroundColour));
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget); line && line->isReadOnly()) {
        // A read-only edit shows the dialog's face, as on Windows.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        widget->setPalette(palette);
    }
    // operator[] starts an unseen id at 0, so a control whose counter is still 0 is not repainted
    // on its first refresh.
    if (window->redraws[id] != s.redraws) {
        window->redraws[id] = s.redraws;
        widget->repaint();
    }
    window->refreshing = false;
}

int QtToolkit::OpenBox(Dialog& owner, const Box& box) {
    const int id = impl_->nextBox++;
    auto* message =
        new QMessageBox(box.icon == BoxIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                        ToQ(box.caption), Shown(box.text), QMessageBox::Ok, impl_->WindowOf(owner));
    message->setWindowModality(Qt::ApplicationModal);
    impl_->boxes[id] = {message, false};
    // Marking the box answered and waking the current loop lets the waiting caller check the box
    // again.
    QObject::connect(message, &QMessageBox::finished, [this, id] {
        impl_->boxes[id].answered = true;
        Wake();
    });
    // open() shows the box and returns at once; the answer arrives later through finished.
    message->open();
    return id;
}

bool QtToolkit::BoxAnswered(int box) {
    const auto it = impl_->boxes.find(box);
    // An unknown or already closed id counts as answered.
    return it == impl_->boxes.end() || it->second.answered;
}

void QtToolkit::CloseBox(int box) {
    const auto it = impl_->boxes.find(box);
    if (it != impl_->boxes.end()) {
        // The box is disconnected before it is deleted, so the finished handler can no longer run
        // for it. That handler indexes with operator[] and would re-create the erased entry.
        it->second.box->disconnect();
        delete it->second.box;
        impl_->boxes.erase(it);
    }
}

bool QtToolkit::Wait(uint64_t deadlineUs) {
    // On virtual time the loop serves what is there and lets the clock reach its deadline; only
    // a loop with nothing due waits for the user.
    if (impl_->clock.OnVirtualTime() && deadlineUs != kNoDeadline) {
        // Events already queued are served once before the clock jumps to the deadline.
        QCoreApplication::processEvents();
        const uint64_t now = NowUs();
        if (deadlineUs > now) {
            PassTime(deadlineUs - now);
        }
        return true;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    if (deadlineUs != kNoDeadline) {
        const uint64_t now = NowUs();
        const uint64_t leftUs = deadlineUs > now ? deadlineUs - now : 0;
        // The time left is rounded up to whole milliseconds so the timer does not fire early:
        // 1,500 µs left gives 2 ms. With no deadline the timer never starts.
        timer.start(static_cast<int>((leftUs + 999) / 1000));
    }
    QEventLoop* outer = impl_->waiting;
    impl_->waiting = &loop;
    CurrentClock().BlockOutside([&] { loop.exec(); });
    impl_->waiting = outer;
    // The clock reaches the deadline too.
    const uint64_t now = NowUs();
    // Only a timeout moves the clock to the deadline; a Wait ended by Wake or by quitting the loop
    // leaves the clock where it is.
    if (timedOut && now < deadlineUs) {
        PassTime(deadlineUs - now);
    }
    return true;
}

std::vector<std::wstring> QtToolkit::OpenBoxes() const {
    std::vector<std::wstring> texts;
    for (const auto& [id, open] : impl_->boxes) {
        // Boxes that are answered but not yet closed are left out.
        if (!open.answered) {
            texts.push_back(open.box->windowTitle().toStdWString() + L"|" +
                            open.box->text().toStdWString());
        }
    }
    return texts;
}

void QtToolkit::AnswerBoxes() {
    for (auto& [id, open] : impl_->boxes) {
        if (!open.answered) {
            // The click makes the box finish, which marks it answered and wakes the waiting loop.
            open.box->button(QMessageBox::Ok)->click();
        }
    }
}

void QtToolkit::Wake() {
    if (impl_->waiting) {
        impl_->waiting->quit();
    }
}

QtToolkit::WidgetFacts QtToolkit::Inspect(const Dialog& dialog, size_t index) const {
    WidgetFacts facts;
    const Window* window = impl_->WindowOf(dialog);
    // An unknown dialog or an index past the last widget returns default facts with exists left
    // unset.
    if (!window || index >= window->widgets.size()) {
        return facts;
    }
    const QWidget* w = window->widgets[index];
    facts.exists = true;
    facts.geometry = {w->x(), w->y(), w->width(), w->height()};
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        facts.text = label->text().toStdWString();
    } else if (auto* line = qobject_cast<const QLineEdit*>(w)) {
        facts.text = line->text().toStdWString();
    } else if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) {
        facts.text = text->toPlainText().toStdWString();
    } else if (auto* button = qobject_cast<const QPushButton*>(w)) {
        facts.text = button->text().toStdWString();
    }
    facts.visible = !w->isHidden();
    facts.enabled = w->isEnabled();
    // The colours come from the Text and Base palette roles, alpha dropped, and so reflect what
    // Refresh set.
    facts.textRgb = Rgb(w->palette().color(QPalette::Text));
    facts.backgroundRgb = Rgb(w->palette().color(QPalette::Base));
    return facts;
}

Rect QtToolkit::ClientArea(const Dialog& dialog) const {
    const Window* window = impl_->WindowOf(dialog);
    // The window has a fixed size, so its size is the client area.
    return window ? Rect{0, 0, window->width(), window->height()} : Rect{};
}

bool QtToolkit::SaveImage(const Dialog& dialog, const std::string& path) const {
    Window* window = impl_->WindowOf(dialog);
    // Returns false when the dialog has no window or the PNG cannot be written.
    return window && window->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace platform::ui
