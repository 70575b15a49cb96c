// dockupdate-console: one unattended update pass of the dock from a console.
#include "console/console_program.h"

int main() {
    return console::RunConsole();
}
