/*
 * Fills the dialog's step callbacks with calls into the update code, so the dialog can start each
 * update step through its own callbacks. Five lambdas capture the dialog by reference, so the
 * dialog must outlive them.
 */
#include "gui/steps.h"

#include "update/update_run.h"
#include "update/version_pass.h"

namespace gui {

void ConnectSteps(ZeltAuxISPToolDlg& dialog) {
    dialog.steps.runVersionPass = [&dialog] { update::RunVersionPass(dialog); };
    dialog.steps.recheckDock = [&dialog] { update::RecheckDock(dialog); };
    dialog.steps.runUpdate = [&dialog] { update::RunUpdate(dialog); };
    dialog.steps.pollIspEngine = [&dialog] { update::PollIspEngine(dialog); };
    dialog.steps.finishOnceWritten = [&dialog] { update::FinishOnceWritten(dialog); };
    dialog.steps.runEndHandled = [] { return !update::WindowMustStayOpen(); };
    dialog.steps.ispRunActive = [] { return update::IspRunActive(); };
}

}  // namespace gui
