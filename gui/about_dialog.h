// The about box, reached from the main dialog's system menu.
#pragma once

#include "platform/ui.h"

namespace gui {

inline constexpr int IDC_TOOL_VERSION = 1060;

// Dialog template 105.
platform::ui::DialogSpec AboutDialogTemplate();

class CAboutDlg {
  public:
    explicit CAboutDlg(platform::ui::Toolkit& toolkit) : dialog_(toolkit, AboutDialogTemplate()) {}
    int DoModal() { return dialog_.RunModal(); }
    platform::ui::Dialog& dialog() { return dialog_; }

  private:
    platform::ui::Dialog dialog_;
};

}  // namespace gui
