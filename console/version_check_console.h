// The console tool's version pass: the graphics port scan, the GPIO switch-on and the version
// report, the hub chips, the updater's report, the audio part, the comparison with the released
// sets, CurrentVersion.log and the update flags, all through the update control's shared
// operations, with the console's texts and ends.
#pragma once

#include <string>

namespace console {

// The back-end choice and port scan: the engine's transport, the run log and
// m_bHDMI_or_DP_Connected; nothing is printed.
void ScanGraphicsPortConsole();

// The on-board versions of the hub chips with a firmware file, as the console shows them (no
// header; a silent chip's error on a line of its own); stores the versions of those that answered
// and clears m_bHDMI_Connected when Port#1 did not.
std::wstring FormatHubVersionTextConsole();

// The pass. It ends the run itself (FinishRun) after a failure, the version display or with
// nothing to update, and leaves m_nExitCode, m_bRunUpdate and m_bShowVersion for the program.
void GetFwVersionConsole();

}  // namespace console
