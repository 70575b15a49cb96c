#include "gui/steps.h"

#include "update/update_run.h"

namespace gui {

// The version pass (RunVersionPass, RecheckDock) joins the dialog here once it is built; until then
// its command and timer do nothing.
void ConnectSteps(ZeltAuxISPToolDlg& dialog) {
    dialog.steps.runUpdate = [&dialog] { update::RunUpdate(dialog); };
    dialog.steps.pollIspEngine = [&dialog] { update::PollIspEngine(dialog); };
    dialog.steps.runEndHandled = [] { return !update::IspRunActive(); };
}

}  // namespace gui
