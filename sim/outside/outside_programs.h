// The outside programs' stand-ins as functions: what ccg4_dock_fw_update.exe and dpinst.exe do
// with their arguments (the program name left out) in the current folder, on the machine named by
// DOCKUPDATE_MACHINE. Their mains are these calls; tests may run them in their own process.
#pragma once

#include <string>
#include <vector>

namespace sim::outside {

// The Cypress updater: its exit code (README.md). `ownFolder` is journalled as its folder.
int RunCcg4Updater(const std::vector<std::string>& args, const std::string& ownFolder);
// The driver installer: journals and succeeds (1 without a machine).
int RunDpinst(const std::vector<std::string>& args, const std::string& ownFolder);

}  // namespace sim::outside
