// Where the program connects the update control's steps to the main dialog.
#pragma once

#include "gui/main_dialog.h"

namespace gui {

void ConnectSteps(ZeltAuxISPToolDlg& dialog);

}  // namespace gui
