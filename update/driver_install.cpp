#include "update/driver_install.h"

#include "platform/osinfo.h"
#include "platform/process.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/run_log.h"

namespace update {

namespace {

// The narrow command line's buffer, its terminating zero excluded.
constexpr std::size_t kMaxCommandChars = 2550;

// The command's characters as bytes; false when a character does not fit in one.
bool Narrow(const std::wstring& wide, std::string& narrow) {
    narrow.clear();
    for (wchar_t c : wide) {
        if (static_cast<uint32_t>(c) > 0xFF) {
            return false;
        }
        narrow += static_cast<char>(c);
    }
    return true;
}

std::wstring g_report;

}  // namespace

std::wstring DriverPackageFolder(int versionCode) {
    switch (versionCode) {
        case 610:
            return L"cyusb3\\drivers\\win7\\x86";
        case 611:
            return L"cyusb3\\drivers\\win7\\x64";
        case 620:
            return L"cyusb3\\drivers\\win8\\x86";
        case 621:
            return L"cyusb3\\drivers\\win8\\x64";
        case 630:
            return L"cyusb3\\drivers\\win8.1\\x86";
        case 631:
            return L"cyusb3\\drivers\\win8.1\\x64";
        case 1000:
            return L"cyusb3\\drivers\\win10\\x86";
        case 1001:
            return L"cyusb3\\drivers\\win10\\x64";
        default:
            return {};
    }
}

bool InstallUsbSerialDriver() {
    g_report.clear();
    platform::OsVersion version;
    platform::GetOsVersion(version);  // unreadable: 0.0, no package
    int code = static_cast<int>(version.major * 100 + version.minor * 10);
    bool isWow64 = false;
    if (platform::QueryWow64(isWow64) && isWow64) {
        code += 1;
    }
    std::wstring exeDir;
    if (!ExecutableDirectory(exeDir)) {
        return false;
    }
    // Quoted, so that a blank in the folder's name cannot make another program run.
    const std::wstring command =
        L"\"" + g_config.m_strExeDir + DriverPackageFolder(code) + L"\\dpinst.exe\" /sw /c";
    std::string narrow;
    if (command.size() > kMaxCommandChars || !Narrow(command, narrow)) {
        g_report =
            L"USB-serial driver installer not started: its path does not fit the command "
            L"line\r\n";
        AppendLog(g_report);
        return true;
    }
    platform::StartHidden(narrow);  // not waited for; a failed start goes unnoticed
    return true;
}

std::wstring DriverInstallReport() {
    return g_report;
}

}  // namespace update
