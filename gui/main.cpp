// dockupdate: the windowed tool.
#include "gui/app.h"
#include "platform/ui_qt.h"

int main(int argc, char** argv) {
    platform::ui::QtToolkit toolkit(argc, argv);
    gui::ZeltAuxISPToolApp app(toolkit);
    // InitInstance returns false after the dialog closes, so the exit code is 0.
    return app.InitInstance() ? 1 : 0;
}
