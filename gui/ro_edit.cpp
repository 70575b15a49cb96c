#include "gui/ro_edit.h"

namespace gui {

void CRoEdit::SubclassDlgItem(int id, platform::ui::Dialog& dialog) {
    dialog_ = &dialog;
    id_ = id;
    dialog.SetKeyFilter(id, this);
    Repaint();
}

void CRoEdit::SetBkColor(COLORREF color) {
    m_crBackground = color;
    Repaint();
}

void CRoEdit::SetTextColor(COLORREF color) {
    m_crText = color;
    Repaint();
}

bool CRoEdit::OnChar(wchar_t) {
    return !m_bReadOnly;
}

bool CRoEdit::OnKeyDown(uint32_t vk) {
    return !(m_bReadOnly && vk == platform::ui::vk::kDelete);
}

// The control paints with the text colour on the background colour, whatever it is.
void CRoEdit::Repaint() {
    if (dialog_) {
        dialog_->SetColours(id_, m_crText, m_crBackground);
    }
}

}  // namespace gui
