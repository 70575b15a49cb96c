/*
 * Reads Config.ini from the executable's directory into g_config and passes the engine's settings
 * to an IspSettings sink. ReadConfigKeys sets the directory and config path, drops any cached
 * file, checks that the main section exists, then reads the vendor keys, the settings and file
 * names, and the version text. Every look-up goes through RunConfigFile, which keeps one parsed
 * file for the current config path. ReadConfig adds the window updates, staging and the driver
 * installer, then posts the version command, and LoadConfig reports its failure.
 */
#include "update/config_reader.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "update/config_settings.h"
#include "update/driver_install.h"
#include "update/staging.h"

namespace update {

IspSettings& EngineIspSettings();  // engine_settings.cpp

namespace {

IspSettings* g_settings = nullptr;

IspSettings& Settings() {
    // A null g_settings routes every setting to the engine's own object; SetIspSettings swaps in
    // another sink.
    return g_settings != nullptr ? *g_settings : EngineIspSettings();
}

constexpr int kHost = 0;
constexpr uint8_t kDefaultDdc2biAddr = 0x6E;
constexpr uint8_t kPortModeHostAddr = 0x60;
constexpr const wchar_t* kMainSection = L"Firmware Update";
constexpr const wchar_t* kTitle = L"Tavrin USB-C Dock Z9 Firmware Update";
// The section-name list is read into this many characters.
constexpr uint32_t kSectionNamesSize = 8192;

// The path the file was read from, with its parsed contents; RunConfigFile rebuilds the pair when
// g_config's path differs.
std::optional<std::pair<std::wstring, platform::ProfileFile>> g_runConfig;

// Reads only the main section; -1 means absent or empty, and callers treat it as not set.
int32_t Int(const wchar_t* key) {
    return ReadIniInt(RunConfigFile(), kMainSection, key);
}

std::wstring Text(const std::wstring& section, const wchar_t* key) {
    std::wstring value;
    ReadIniString(RunConfigFile(), section, key, value);
    return value;
}

// File keys come from the section named in g_config.m_strFilesSection, not from the main section.
std::wstring FileName(const wchar_t* key) {
    return Text(g_config.m_strFilesSection, key);
}

// Each call overwrites both fields, so the last key applied wins; the device ID keeps only its low
// 16 bits.
void ApplyVendorKey(int32_t value, int32_t vendor) {
    g_config.GfxVendor = vendor;
    g_config.m_wDeviceId = static_cast<uint16_t>(value);
}

// With FirstPresent, a found first key sets GfxVendor, so the loop skips the rest; if only
// AmdDeviceId is present, the absent NvidiaDeviceId leaves GFX_VENDOR_AUTO and AMD applies. With
// LastPresent, every present key applies in turn, so the later one wins. FirstPresent relies on
// GfxVendor being GFX_VENDOR_AUTO on entry.
void ReadVendorKeys(VendorKeyRule rule) {
    int32_t intel = Int(L"IntelDeviceId");
    if (intel == -1) {
        intel = Int(L"DeviceID");
    }
    if (intel != -1) {
        ApplyVendorKey(intel, GFX_VENDOR_INTEL);
    }
    const bool readAll = rule == VendorKeyRule::LastPresent;
    const std::pair<const wchar_t*, int32_t> others[] = {
        {L"NvidiaDeviceId", GFX_VENDOR_NVIDIA},
        {L"AmdDeviceId", GFX_VENDOR_AMD},
    };
    for (const auto& [key, vendor] : others) {
        if (readAll || g_config.GfxVendor == GFX_VENDOR_AUTO) {
            if (const int32_t value = Int(key); value != -1) {
                ApplyVendorKey(value, vendor);
            }
        }
    }
}

// A hub firmware file for one instance: resolved and counted when named.
void SetFwFile(int instance, const std::wstring& name) {
    if (!name.empty()) {
        g_config.m_strFwPath[instance] = ResolveConfigPath(g_config.m_strExeDir, name);
        // The count rises once per non-empty name, so one name used for two instances counts
        // twice.
        ++g_config.m_nHubFwFileCount;
    }
}

// The names of a section-name list: each ended by a zero, the list by an empty name.
std::vector<std::wstring> NameList(const std::wstring& list) {
    std::vector<std::wstring> names;
    // Stops at an empty name or at the string's end; "A\0B\0\0" yields A and B.
    for (std::size_t at = 0; at < list.size() && list[at] != L'\0';) {
        // A last name with no terminating zero makes find return npos, which min turns into the
        // string's end.
        const std::size_t end = std::min(list.find(L'\0', at), list.size());
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

void ReadSettingsAndFiles() {
    ConfigSettings& c = g_config;
    IspSettings& isp = Settings();
    const std::array<const wchar_t*, 3> addrKeys = {L"Ddc2biAddr", L"Ddc2biAddrP1",
                                                    L"Ddc2biAddrP2"};
    for (int i = 0; i < 3; ++i) {
        const int32_t value = Int(addrKeys[i]);
        // Both 0 and -1 fall back to the default address; other values keep only their low byte,
        // so 0x170 becomes 0x70.
        c.Ddc2biAddr[i] =
            (value == -1 || value == 0) ? kDefaultDdc2biAddr : static_cast<uint8_t>(value);
        isp.SetDdc2biAddr(i, c.Ddc2biAddr[i]);
    }
    if (const int32_t value = Int(L"NotDeleteLogFile"); value != -1 && value != 0) {
        c.NotDeleteLogFile = true;
    }
    if (const int32_t value = Int(L"FlashEraseTime");
        value != -1 && static_cast<uint32_t>(value) > 100) {
        isp.SetFlashEraseTime(static_cast<uint16_t>(value));
    }
    if (const int32_t value = Int(L"NextIspDelay");
        value != -1 && static_cast<uint32_t>(value) > 500) {
        isp.SetNextIspDelay(static_cast<uint16_t>(value));
    }
    const std::array<const wchar_t*, 3> driverKeys = {L"DriverFilePathHost", L"DriverFilePathP1",
                                                      L"DriverFilePathP2"};
    std::array<std::wstring, 3> drivers;
    for (int i = 0; i < 3; ++i) {
        drivers[i] = FileName(driverKeys[i]);
        if (!drivers[i].empty()) {
            // Only a named driver is resolved; an empty name leaves the earlier resolved path in
            // place.
            c.m_strDriverPath[i] = ResolveConfigPath(c.m_strExeDir, drivers[i]);
        }
    }
    c.DriverFilePathHost = drivers[0];
    c.DriverFilePathP1 = drivers[1];
    c.DriverFilePathP2 = drivers[2];
    const std::array<const wchar_t*, 3> bootKeys = {L"ProgBootCode", L"ProgBootCodeP1",
                                                    L"ProgBootCodeP2"};
    for (int i = 0; i < 3; ++i) {
        // An absent key reads -1, which is nonzero, so boot code stays on unless the key is
        // exactly 0.
        c.ProgBootCode[i] = Int(bootKeys[i]) != 0;
        isp.SetProgBootCode(i, c.ProgBootCode[i] ? 1 : 0);
    }
    // Sorvin_File serves the Host and Port#2; KivratApp_File Port#1.
    SetFwFile(kHost, FileName(L"Sorvin_File"));
    c.KivratApp_File = FileName(L"KivratApp_File");
    SetFwFile(1, c.KivratApp_File);
    c.Sorvin_File = FileName(L"Sorvin_File");
    SetFwFile(2, c.Sorvin_File);
    c.m_bPortMode = !c.KivratApp_File.empty() || !c.Sorvin_File.empty();
    // Only an explicit 0 turns time stamps off; an absent key leaves the engine's setting
    // unchanged.
    if (Int(L"PrintTimeStamp") == 0) {
        isp.SetPrintTimeStamp(0);
    }
    // Runs after the address loop, so port mode overrides any configured host address.
    if (c.m_bPortMode) {
        c.Ddc2biAddr[kHost] = kPortModeHostAddr;
        isp.SetDdc2biAddr(kHost, kPortModeHostAddr);
    }
    c.Realtek_File = FileName(L"Realtek_File");
    c.BillBoard_File1 = FileName(L"BillBoard_File1");
    c.BillBoard_File2 = FileName(L"BillBoard_File2");
    c.HX3_File1 = FileName(L"HX3_File1");
    c.HX3_File2 = FileName(L"HX3_File2");
    c.CCG4_File1 = FileName(L"CCG4_File1");
    c.CCG4_File2 = FileName(L"CCG4_File2");
}

}  // namespace

uint32_t ReadIniString(const platform::ProfileFile& file, const std::wstring& section,
                       const std::wstring& key, std::wstring& out, uint32_t size) {
    return file.ReadString(section, key, L"", out, size);
}

int32_t ReadIniInt(const platform::ProfileFile& file, const std::wstring& section,
                   const std::wstring& key) {
    return file.ReadInt(section, key, -1);
}

bool IniHasSection(const platform::ProfileFile& file, const std::wstring& section) {
    std::wstring names;
    // A result of 2 or less is taken as no usable section list, which covers a missing file.
    if (file.SectionNames(names, kSectionNamesSize) <= 2) {
        return false;
    }
    for (const std::wstring& name : NameList(names)) {
        // The lengths are compared first, so std::equal never reads past the end of the section
        // name.
        if (name.size() == section.size() &&
            std::equal(name.begin(), name.end(), section.begin(), [](wchar_t a, wchar_t b) {
                return std::towlower(static_cast<wint_t>(a)) ==
                       std::towlower(static_cast<wint_t>(b));
            })) {
            return true;
        }
    }
    return false;
}

std::vector<std::wstring> IniSectionNames(const platform::ProfileFile& file) {
    std::wstring names;
    uint32_t size = kSectionNamesSize;
    // A list that did not fit comes back cut, at size - 2: read it again with twice the room.
    while (file.SectionNames(names, size) == size - 2) {
        size *= 2;
    }
    return NameList(names);
}

const platform::ProfileFile& RunConfigFile() {
    // While the path stays the same, the same parsed object is returned, so references to it stay
    // valid until the next emplace or reset.
    if (!g_runConfig || g_runConfig->first != g_config.m_strConfigPath) {
        g_runConfig.emplace(g_config.m_strConfigPath,
                            platform::ProfileFile(g_config.m_strConfigPath));
    }
    return g_runConfig->second;
}

void ForgetRunConfigFile() {
    g_runConfig.reset();
}

std::wstring ResolveConfigPath(const std::wstring& exeDir, const std::wstring& name) {
    // "fw.bin" with exeDir "C:\tool\" gives "C:\tool\fw.bin", and "sub\fw.bin" also lands under
    // exeDir; "D:\fw.bin" is kept unchanged.
    return name.find(L':') == std::wstring::npos ? exeDir + name : name;
}

bool IsFwFileConfigured(int instance) {
    return instance >= 0 && instance < 3 && !g_config.m_strFwPath[instance].empty();
}

bool ExecutableDirectory(std::wstring& dir) {
    const std::wstring path = platform::ExecutablePath();
    const std::size_t slash = path.rfind(L'\\');
    if (path.empty() || path.size() >= kIniTextSize || slash == std::wstring::npos) {
        return false;
    }
    dir = path.substr(0, slash + 1);
    return true;
}

IspSettings* SetIspSettings(IspSettings* settings) {
    IspSettings* previous = g_settings;
    g_settings = settings;
    return previous;
}

bool ReadConfigKeys(std::wstring& text, VendorKeyRule rule) {
    if (!ExecutableDirectory(g_config.m_strExeDir)) {
        text = kFileAccessFailureText;
        return false;
    }
    // This must be set before RunConfigFile, which keys its cache on this path.
    g_config.m_strConfigPath = g_config.m_strExeDir + kConfigFileName;
    ForgetRunConfigFile();  // the file as it is now, read once for the whole run
    if (!IniHasSection(RunConfigFile(), kMainSection)) {
        text = kConfigUnusableText;
        return false;
    }
    ReadVendorKeys(rule);
    ReadSettingsAndFiles();
    // Read from its own section; empty when absent, which makes ReadConfig skip the title and
    // version texts.
    g_config.VersionInfo = Text(L"RZ3_NewVersion", L"VersionInfo");
    return true;
}

bool StageAndInstall(std::wstring& text) {
    StageFiles();
    // Only the installer's result can fail this step; StageFiles is not checked.
    if (!InstallUsbSerialDriver()) {
        text = kFileAccessFailureText;
        return false;
    }
    return true;
}

bool ReadConfig(MainWindow& window, std::wstring& text) {
    if (!ReadConfigKeys(text, VendorKeyRule::FirstPresent)) {
        return false;
    }
    // The window's version and title change only when a new version is configured.
    if (!g_config.VersionInfo.empty()) {
        window.SetItemText(IDC_NEW_VERSION, g_config.VersionInfo);
        const std::wstring toolVersion = Text(L"FennixTool", L"ToolVersion");
        window.SetTitle(std::wstring(kTitle) + L" " + toolVersion);
        window.SetItemText(IDC_CURRENT_VERSION, L"N/A");
    }
    // The version pass shows them again when it names the current set.
    window.ShowItem(IDC_CURRENT_VERSION_LABEL, false);
    window.ShowItem(IDC_CURRENT_VERSION, false);
    if (!StageAndInstall(text)) {
        return false;
    }
    window.PostCommand(IDC_GET_FW_VERSION);
    return true;
}

void LoadConfig(MainWindow& window, const std::function<void()>& finishRun) {
    std::wstring text;
    // Success returns quietly; a failure shows the box, runs finishRun, then appends the reader's
    // text to the log, in that order.
    if (ReadConfig(window, text)) {
        return;
    }
    window.MessageBox(kConfigUnusableText, L"Error");
    finishRun();
    window.AppendItemText(IDC_LOG, text);
}

}  // namespace update
