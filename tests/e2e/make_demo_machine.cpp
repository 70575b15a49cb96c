// make-demo-machine MACHINE TOOL UPDATER DPINST RVCLIB: lays out a simulated machine with the dock
// and the console tool's folder for `./dev demo`.
#include <cstdio>

#include "tests/e2e/demo_machine.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make-demo-machine MACHINE TOOL UPDATER DPINST RVCLIB\n");
        return 2;
    }
    if (!e2e::MakeMachine(argv[1]) ||
        !e2e::MakeToolFolder(argv[2], e2e::OutsidePrograms{argv[3], argv[4], argv[5]})) {
        std::fprintf(stderr, "make-demo-machine: cannot lay out the machine\n");
        return 1;
    }
    return 0;
}
