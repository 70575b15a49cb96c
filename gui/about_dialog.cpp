/*
 * Builds the about box as data: its title, font, size and four controls, with OK as the default
 * button and the icon taken from the built-in PNG.
 */
#include "gui/about_dialog.h"

#include "gui/images.h"

namespace gui {

platform::ui::DialogSpec AboutDialogTemplate() {
    using namespace platform::ui;
    using enum ControlKind;
    return {L"About AUX-ISP Tool",
            L"MS Shell Dlg",
            8,
            235,
            66,
            {
                {IDOK, Button, L"OK", {178, 7, 50, 16}, kDefault | kTabStop},
                {IDC_STATIC, Icon, L"", {11, 17, 20, 20}, 0, IconPng()},
                {IDC_TOOL_VERSION, Label, L"Tool version", {40, 10, 119, 21}},
                {IDC_STATIC, Label, L"For the Tavrin USB-C Dock Z9 only.", {40, 48, 119, 8}},
            }};
}

}  // namespace gui
