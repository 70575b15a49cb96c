// The Qt 6 Widgets toolkit: each dialog a real window, its controls placed from dialog units by
// the dialog font's metrics, message boxes as Qt's, and the loops waiting in Qt's event loop. The
// system menu, which Qt cannot reach, is the dialog's context menu (right click or Alt+Space).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform::ui {

class QtToolkit : public Toolkit {
  public:
    // Starts the Qt application; argc and argv must outlive the toolkit.
    QtToolkit(int& argc, char** argv);
    ~QtToolkit() override;

    BaseUnits UnitsOf(const DialogSpec& spec) override;

    // Runs each time a dialog's window has drawn a frame.
    std::function<void(const Dialog&)> onPaint;

    // What the widget of a control (by its place in the template) shows, read from the widget.
    struct WidgetFacts {
        bool exists = false;
        Rect geometry;  // pixels, in the dialog's client area
        std::wstring text;
        bool visible = false;  // not hidden (the window itself may not be shown)
        bool enabled = false;
        uint32_t textRgb = 0;  // 0xRRGGBB as drawn
        uint32_t backgroundRgb = 0;
    };
    WidgetFacts Inspect(const Dialog& dialog, size_t index) const;
    // The client area's size in pixels.
    Rect ClientArea(const Dialog& dialog) const;
    // Saves what the window shows as a PNG; false when it cannot.
    bool SaveImage(const Dialog& dialog, const std::string& path) const;
    // The boxes open and not yet answered, as "caption|text" (line ends as shown), and a press on
    // their OK buttons.
    std::vector<std::wstring> OpenBoxes() const;
    void AnswerBoxes();

  protected:
    void Create(Dialog& dialog) override;
    void Present(Dialog& dialog) override;
    void PresentAside(Dialog& dialog) override;
    void Destroy(Dialog& dialog) override;
    void Refresh(Dialog& dialog, int id) override;
    int OpenBox(Dialog& owner, const Box& box) override;
    bool BoxAnswered(int box) override;
    void CloseBox(int box) override;
    bool Wait(uint64_t deadlineUs) override;
    void Wake() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
