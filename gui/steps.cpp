#include "gui/steps.h"

namespace gui {

// The version pass (RunVersionPass, RecheckDock) and the update run (RunUpdate, PollIspEngine and
// its worker's end) join the dialog here once they are built; until then their commands and
// timers do nothing and the dialog waits for the user to close it.
void ConnectSteps(ZeltAuxISPToolDlg&) {}

}  // namespace gui
