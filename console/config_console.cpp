/*
 * Reads the config keys, with the last vendor key present winning, then stages and installs only
 * if that read succeeded.
 */
#include "console/config_console.h"

#include "update/config_reader.h"

namespace console {

bool ReadConfigConsole(std::wstring& text) {
    return update::ReadConfigKeys(text, update::VendorKeyRule::LastPresent) &&
           update::StageAndInstall(text);
}

}  // namespace console
