// The dock's lasting state in a folder: "dock.ini" with each chip's type and identity, and one
// flash file per chip ("host.flash", "port1.flash", "port2.flash"), so runs can follow each other.
#pragma once

#include <optional>
#include <string>

#include "sim/hub_dock.h"

namespace sim {

bool SaveDockState(const DockConfig& state, const std::string& folder);
std::optional<DockConfig> LoadDockState(const std::string& folder);

}  // namespace sim
