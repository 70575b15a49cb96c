// The main dialog's edit control with a read-only mode of its own, in which typed characters and
// the Delete key are refused while the control keeps its window style, and with its own text and
// background colours.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace gui {

// A colour as blue, green, red from the high byte down (0x00BBGGRR).
using COLORREF = uint32_t;

class CRoEdit : public platform::ui::KeyFilter {
  public:
    CRoEdit() = default;

    // Takes over the dialog's control (the subclassing in the dialog's data exchange); from here
    // on the control paints in this object's colours.
    void SubclassDlgItem(int id, platform::ui::Dialog& dialog);

    // Only the flag: the window's style and look stay as they are.
    virtual void SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; }
    void SetBkColor(COLORREF color);
    void SetTextColor(COLORREF color);

    bool IsReadOnly() const { return m_bReadOnly; }
    COLORREF TextColor() const { return m_crText; }
    COLORREF BkColor() const { return m_crBackground; }

    // Characters (typing, Backspace, Ctrl+V and the other editing shortcuts) are dropped in the
    // read-only mode; so is the Delete key. Everything else takes the edit's own processing.
    bool OnChar(wchar_t ch) override;
    bool OnKeyDown(uint32_t vk) override;

  private:
    void Repaint();

    bool m_bReadOnly = false;
    COLORREF m_crText = 0x000000;
    COLORREF m_crBackground = 0xFFFFFF;
    platform::ui::Dialog* dialog_ = nullptr;
    int id_ = 0;
};

}  // namespace gui
