// The configuration reader: Config.ini in the executable's directory into g_config, the engine's
// settings handed on, and the windowed tool's ReadConfig and LoadConfig.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "update/main_window.h"

namespace update {

// The configuration's name in the executable's directory.
inline constexpr const wchar_t* kConfigFileName = L"Config.ini";

// The reader's failure texts.
inline constexpr const wchar_t* kFileAccessFailureText = L"General file access failure.\r\n";
inline constexpr const wchar_t* kConfigUnusableText =
    L"Please ensure that \"config.ini\" is present and is not corrupted.\r\n";

// Every text the reader takes is read into this many characters (at most one less are taken).
inline constexpr uint32_t kIniTextSize = 512;

// The look-ups take Config.ini as this run read it (RunConfigFile), or any file by its path,
// read for that one look-up.
// The key's text, "" when absent, cut to size - 1 characters; the number of characters copied.
uint32_t ReadIniString(const platform::ProfileFile& file, const std::wstring& section,
                       const std::wstring& key, std::wstring& out, uint32_t size = kIniTextSize);
// The key's integer value; -1 when absent or empty.
int32_t ReadIniInt(const platform::ProfileFile& file, const std::wstring& section,
                   const std::wstring& key);
// Whether the file holds a section of that name (case ignored); false for a missing file.
bool IniHasSection(const platform::ProfileFile& file, const std::wstring& section);
// Every section name of the file in order, however long the list (empty for a missing file).
std::vector<std::wstring> IniSectionNames(const platform::ProfileFile& file);

// Config.ini (g_config.m_strConfigPath) as this run reads it: read whole at the first look-up
// after ReadConfigKeys began, and only then, so a run's time does not grow with its keys times the
// file's size.
const platform::ProfileFile& RunConfigFile();
// The next look-up reads Config.ini again (a new run; tests).
void ForgetRunConfigFile();

// A configured name without ':' lands in exeDir; one with ':' is taken unchanged. The result is
// kept whole however long: cutting it to a fixed buffer would name another file.
std::wstring ResolveConfigPath(const std::wstring& exeDir, const std::wstring& name);
// Whether the instance (IspPort) has a hub firmware file.
bool IsFwFileConfigured(int instance);

// The executable's directory up to and including its last backslash; false when its path cannot
// be read into 512 characters or holds no backslash.
bool ExecutableDirectory(std::wstring& dir);

// Where the reader hands the ISP engine's settings: the engine itself unless a test installed a
// recorder through SetIspSettings (null restores the engine; the previous one is returned).
class IspSettings {
  public:
    virtual ~IspSettings() = default;
    virtual void SetDdc2biAddr(int port, uint8_t addr) = 0;
    virtual void SetFlashEraseTime(uint16_t ms) = 0;
    virtual void SetNextIspDelay(uint16_t ms) = 0;
    virtual void SetProgBootCode(int port, uint8_t flag) = 0;
    virtual void SetPrintTimeStamp(uint8_t flag) = 0;
};
IspSettings* SetIspSettings(IspSettings* settings);

// Which vendor key wins when several are present: the windowed tool takes the first in the order
// Intel (IntelDeviceId, else DeviceID), NVIDIA, AMD; the console tool the last.
enum class VendorKeyRule { FirstPresent, LastPresent };

// The reading shared by both tools: the executable's directory, the "Firmware Update" check, the
// settings and file keys (handing the engine its settings) and VersionInfo. False with `text`
// set when the directory cannot be read or Config.ini is unusable.
bool ReadConfigKeys(std::wstring& text, VendorKeyRule rule);
// Stages the files and starts the driver installer; false with `text` set when the installer's
// step cannot read the executable's path.
bool StageAndInstall(std::wstring& text);

// The windowed tool's reader: ReadConfigKeys, the new version and title in the window, hides the
// current version, stages, starts the installer and posts "Get FW Version" (IDC_GET_FW_VERSION).
bool ReadConfig(MainWindow& window, std::wstring& text);

// ReadConfig; on failure the config box, then `finishRun` (the finish of the run), then the
// reader's text appended to IDC_LOG.
void LoadConfig(MainWindow& window, const std::function<void()>& finishRun);

}  // namespace update
