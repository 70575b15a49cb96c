// The driver installer stand-in, dpinst.exe: records its arguments, its own folder (the driver
// package it was started from) and the current folder in the machine's journal, and succeeds.
#include <filesystem>
#include <string>
#include <vector>

#include "sim/outside/dock_state.h"

int main(int argc, char** argv) {
    const std::filesystem::path machine = sim::outside::MachineFolder();
    if (machine.empty()) {
        return 1;
    }
    sim::outside::AppendJournal(machine, "dpinst.exe", sim::outside::ProgramFolder(argv[0]),
                                std::vector<std::string>(argv + 1, argv + argc));
    return 0;
}
