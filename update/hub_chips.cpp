#include "update/hub_chips.h"

#include "platform/files.h"
#include "platform/text.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/staging.h"

namespace update {

std::array<ChipInfo, 3> m_aChipInfo;
std::array<std::wstring, 3> m_strChipError;
std::array<BinInfo, 3> m_aBinInfo;
std::vector<uint8_t> g_driverBuffer;
std::vector<uint8_t> g_fwBuffer;

namespace {

constexpr uint32_t kDriverBufferUnit = 512;

// A loader's texts, without their line end.
struct LoaderTexts {
    const wchar_t* openFailed;
    const wchar_t* readFailed;
};
constexpr LoaderTexts kDriverTexts{L"Open driver file failed!", L"Read driver file error!"};
constexpr LoaderTexts kFwTexts{L"Open FW file failed!", L"Read FW file error!"};

// At most `maxBytes` of the file into `buffer`, which is freed first whatever follows; a larger
// file is refused after one byte more, never read whole.
bool LoadFile(const std::wstring& path, uint32_t maxBytes, const LoaderTexts& texts,
              std::vector<uint8_t>& buffer, uint32_t& length, std::wstring& errorText) {
    length = 0;
    errorText.clear();
    buffer = {};
    if (!platform::ReadFileUpTo(path, std::size_t{maxBytes} + 1, buffer)) {
        // Which file the user has to put where: the name alone may be ambiguous.
        const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
        errorText = std::wstring(texts.openFailed) + L" " + QuotedFileName(file) +
                    L", looked for at " + QuotedFileName(path) + L"\r\n";
        return false;
    }
    if (buffer.size() > maxBytes) {
        buffer = {};
        errorText = std::wstring(texts.readFailed) + L"\r\n";
        return false;
    }
    length = static_cast<uint32_t>(buffer.size());
    return true;
}

std::wstring VersionText(ChipType type, uint32_t fwVersion, uint32_t subVersion) {
    const std::wstring main = ZeltAuxIsp::GetFwVersionString(type, fwVersion);
    const std::wstring sub = ZeltAuxIsp::GetSubVersionString(type, subVersion);
    return sub.empty() ? main : main + L"." + sub;
}

}  // namespace

bool ReadHubChipInfo() {
    bool allAnswered = true;
    for (int i = 0; i < 3; ++i) {
        m_strChipError[i].clear();
        if (!IsFwFileConfigured(i)) {
            continue;
        }
        if (!ZeltAuxIsp::GetChipInfo(i, m_aChipInfo[i])) {
            // Before anything else can replace the engine's error.
            m_strChipError[i] = FormatIspErrorText();
            allAnswered = false;
        }
        uint32_t length = 0;
        std::wstring text;
        // A file the engine refused names no version, whatever of its trailer was read.
        if (LoadFwFile(g_config.m_strFwPath[i], length, text) &&
            !ZeltAuxIsp::AssignFwBuffer(i, g_fwBuffer.data(), length, m_aBinInfo[i])) {
            m_aBinInfo[i] = BinInfo{};
        }
    }
    return allAnswered;
}

bool LoadDriverFile(std::wstring path, uint32_t& length, std::wstring& errorText) {
    // A longer driver would pass the engine's size check with its length cut to 16 bits.
    if (!LoadFile(path, kMaxDriverFileBytes, kDriverTexts, g_driverBuffer, length, errorText)) {
        return false;
    }
    g_driverBuffer.resize((length + kDriverBufferUnit - 1) / kDriverBufferUnit * kDriverBufferUnit);
    return true;
}

bool LoadFwFile(std::wstring path, uint32_t& length, std::wstring& errorText) {
    return LoadFile(path, kMaxFwFileBytes, kFwTexts, g_fwBuffer, length, errorText);
}

std::wstring GetChipVersionText(const ChipInfo& info) {
    return VersionText(info.type, info.fwVersion, info.subVersion);
}

std::wstring GetBinVersionText(const BinInfo& info) {
    return VersionText(info.type, info.fwVersion, info.subVersion);
}

std::wstring& FoundHubVersion(int instance) {
    std::wstring* const fields[] = {&g_currentVersions.Host, &g_currentVersions.port1,
                                    &g_currentVersions.port2};
    return *fields[instance];
}

std::wstring GetInstancePrefix(int instance) {
    switch (instance) {
        case ISP_PORT_HOST:
            return L"<Host  > ";
        case ISP_PORT_1:
            return L"<Port#1> ";
        case ISP_PORT_2:
            return L"<Port#2> ";
        default:
            return L"";
    }
}

std::wstring FormatIspErrorText() {
    const int32_t code = ZeltAuxIsp::GetIspErrorCode();
    if (code != GFX_LIB_ERROR) {
        return platform::FormatText(
            L"Error (%d): %ls", code,
            platform::ShowControlChars(ZeltAuxIsp::GetIspErrorText()).c_str());
    }
    // The back end's record as it was when the engine recorded the error: the back end may be
    // gone or have moved on since. Its text may be the vendor's: it goes to the run log.
    const int32_t backCode = ZeltAuxIsp::GetGfxErrorCode();
    const std::wstring backText = platform::ShowControlChars(ZeltAuxIsp::GetGfxErrorText());
    if (static_cast<uint32_t>(backCode) > 0xFFFF0000u) {
        return platform::FormatText(L"Gfx Error (%d): %ls", backCode, backText.c_str());
    }
    return platform::FormatText(L"Gfx Error (0x%X): %ls", static_cast<uint32_t>(backCode),
                                backText.c_str());
}

}  // namespace update
