// The console tool's configuration reader.
#pragma once

#include <string>

namespace console {

// Reads Config.ini as the windowed reader does, except: every vendor key present is applied, so
// the last wins (AMD over NVIDIA over Intel); nothing goes to a window; no command is posted. Then
// stages the files and starts the driver installer. False with the reader's failure text in
// `text`; nothing is shown. NotDeleteLogFile is for main to read by its own rule.
bool ReadConfigConsole(std::wstring& text);

}  // namespace console
