// The tool's pictures: the PNG files of gui/res, built into the program.
#pragma once

#include <cstdint>
#include <span>

namespace gui {

std::span<const uint8_t> BannerPng();  // the dialog's banner (bitmap 122)
std::span<const uint8_t> IconPng();    // the application icon (icon 103)

}  // namespace gui
