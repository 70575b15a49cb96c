// The Cypress USB-serial driver install: starts the driver installer of the package that fits the
// running Windows version and word size, hidden and not waited for.
#pragma once

#include <string>

namespace update {

// The package folder under the executable's directory for a version code (major * 100 +
// minor * 10, plus 1 under WOW64), e.g. L"cyusb3\\drivers\\win10\\x64"; empty for other codes.
std::wstring DriverPackageFolder(int versionCode);

// Starts "<exe dir><package>\\dpinst.exe" /sw /c with the installer's path quoted. False only when
// the executable's path cannot be read or holds no backslash. A command that would not survive
// the narrow command line unchanged (a character above U+00FF, longer than 2550 characters) is
// not started; the run log says so.
bool InstallUsbSerialDriver();

// The run-log line of the last install's refusal, for a front end that starts its run log after
// the install ("" when the installer was started).
std::wstring DriverInstallReport();

}  // namespace update
