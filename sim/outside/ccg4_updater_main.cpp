// ccg4_dock_fw_update.exe, the outside updater stand-in (outside_programs.h). Exit code 0, or 1
// without the device, 2 for a bad command line, 3 when an update file was refused.
#include <string>
#include <vector>

#include "sim/outside/dock_state.h"
#include "sim/outside/outside_programs.h"

int main(int argc, char** argv) {
    return sim::outside::RunCcg4Updater(std::vector<std::string>(argv + 1, argv + argc),
                                        sim::outside::ProgramFolder(argv[0]));
}
