/*
 * Runs one main dialog with the update steps connected, then returns false.
 */
#include "gui/app.h"

#include "gui/main_dialog.h"
#include "gui/steps.h"

namespace gui {

bool ZeltAuxISPToolApp::InitInstance() {
    ZeltAuxISPToolDlg dialog(toolkit_);
    ConnectSteps(dialog);
    dialog.DoModal();
    return false;
}

}  // namespace gui
