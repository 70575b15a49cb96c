// Staging of the outside programs and firmware files into the current directory.
#pragma once

#include <string>

namespace update {

// Copies "general\\" and the configured "RZ3\\" files into the current directory.
void StageFiles();

// Whether this run's staging made the copy of that name (as written, relative to the current
// directory); the finish deletes only such copies.
bool WasStagedThisRun(const std::wstring& name);

}  // namespace update
