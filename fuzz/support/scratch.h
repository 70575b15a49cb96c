// A folder of the fuzzer process's own for the files a target hands the system, removed when the
// process ends normally. Targets that the system makes read from the current folder (FwUpdate.log)
// write there instead; `./dev fuzz` runs each target in a work folder of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// A file of that name in the scratch folder, in system form.
std::wstring ScratchPath(const std::wstring& name);

// Creates or replaces the file; aborts when it cannot, since the target would test nothing.
void WriteFile(const std::wstring& path, std::span<const uint8_t> bytes);

}  // namespace fuzz
