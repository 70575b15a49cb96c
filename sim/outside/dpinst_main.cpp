// dpinst.exe, the driver installer stand-in: records its arguments, its own folder (the driver
// package it was started from) and the current folder in the machine's journal, and succeeds.
#include <string>
#include <vector>

#include "sim/outside/dock_state.h"
#include "sim/outside/outside_programs.h"

int main(int argc, char** argv) {
    return sim::outside::RunDpinst(std::vector<std::string>(argv + 1, argv + argc),
                                   sim::outside::ProgramFolder(argv[0]));
}
