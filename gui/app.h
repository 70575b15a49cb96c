// The application of dockupdate: it runs the main dialog and ends with it.
#pragma once

#include "platform/ui.h"

namespace gui {

class ZeltAuxISPToolApp {
  public:
    explicit ZeltAuxISPToolApp(platform::ui::Toolkit& toolkit) : toolkit_(toolkit) {}

    // Runs the main dialog with the update control's steps connected; false, so the program ends
    // with the dialog. No command-line argument is read.
    bool InitInstance();

  private:
    platform::ui::Toolkit& toolkit_;
};

}  // namespace gui
