// The windowed tool's version pass and the dock re-check that follows it.
#pragma once

#include <string>

#include "update/main_window.h"

namespace update {

// The on-board versions of the hub chips with a firmware file, for the run log and IDC_LOG; stores
// the versions of those that answered in g_currentVersions and sets m_bHDMI_Connected.
std::wstring FormatHubVersionText();

// The whole pass of "Get FW Version": the scans around the GPIO switch and the version report,
// the hub chips, the updater's report, the audio part, the comparison with the released sets,
// CurrentVersion.log and the update flags. It ends the run itself (a failure, the version
// summary, nothing to update) or arms IDT_DOCK_RECHECK.
void RunVersionPass(MainWindow& window);

// IDT_DOCK_RECHECK's tick: the dock still there starts or offers the update; gone, the run ends.
void RecheckDock(MainWindow& window);

}  // namespace update
