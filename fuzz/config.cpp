// Config.ini as both tools read it: the settings and file keys (a file name staging refuses is
// read by no loader), the new version set and the comparison with the released sets. The input is
// one option byte (bit 0: the file is stored as UTF-16LE; bit 1: the console tool's vendor-key
// rule; bits 2 and 3: the graphics port found and Port#1 answering, which decide how many keys a
// released set must match), then the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/input.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/text_file.h"
#include "platform/files.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"
#include "update/program_state.h"
#include "update/staging.h"
#include "update/version_check.h"

namespace {

// A resolved path is the executable's folder and the name, or a name with a drive as it stands.
void CheckResolved(const std::wstring& path, const std::wstring& exeDir) {
    FUZZ_CHECK(path.empty() || path.find(L':') != std::wstring::npos ||
               path.compare(0, exeDir.size(), exeDir) == 0);
}

void CheckSettings(const update::ConfigSettings& c) {
    FUZZ_CHECK(c.GfxVendor >= GFX_VENDOR_AUTO && c.GfxVendor <= GFX_VENDOR_INTEL);
    int files = 0;
    for (int i = 0; i < 3; ++i) {
        files += c.m_strFwPath[i].empty() ? 0 : 1;
        CheckResolved(c.m_strFwPath[i], c.m_strExeDir);
        CheckResolved(c.m_strDriverPath[i], c.m_strExeDir);
    }
    FUZZ_CHECK(c.m_nHubFwFileCount == files);
    FUZZ_CHECK(!c.m_bPortMode || c.Ddc2biAddr[0] == 0x60);
    for (const std::wstring* name :
         {&c.Realtek_File, &c.BillBoard_File1, &c.BillBoard_File2, &c.HX3_File1, &c.HX3_File2,
          &c.CCG4_File1, &c.CCG4_File2, &c.KivratApp_File, &c.Sorvin_File, &c.VersionInfo}) {
        FUZZ_CHECK(name->size() < update::kIniTextSize);
    }
}

// A name staging refuses is handed to no updater: the Cypress line is not built.
void CheckRefusedNames(const update::ConfigSettings& c) {
    bool cypressRefused = false;
    for (const std::wstring* name : {&c.BillBoard_File1, &c.BillBoard_File2, &c.HX3_File1,
                                     &c.HX3_File2, &c.CCG4_File1, &c.CCG4_File2}) {
        cypressRefused = cypressRefused || !update::NameRefusal(*name).empty();
    }
    std::string line;
    FUZZ_CHECK(!cypressRefused || !update::BuildCypressUpdateLine(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    update::ResetProgramState();
    update::g_config.m_strFilesSection = L"RZ3_FILES";  // the dock was found
    const platform::ExecutablePathScope exe(fuzz::ScratchPath(L"dockupdate.exe"));
    fuzz::WriteFile(fuzz::ScratchPath(L"Config.ini"), fuzz::ProfileFile(in.Rest(), options & 1));

    std::wstring text;
    const auto rule =
        (options & 2) ? update::VendorKeyRule::LastPresent : update::VendorKeyRule::FirstPresent;
    if (!update::ReadConfigKeys(text, rule)) {
        FUZZ_CHECK(text == update::kConfigUnusableText);
        return 0;
    }
    CheckSettings(update::g_config);
    CheckRefusedNames(update::g_config);

    update::ReadNewVersions();
    // Versions found on a dock that no empty key matches, so every released set is compared.
    update::m_bHDMI_or_DP_Connected = (options & 4) != 0;
    update::m_bHDMI_Connected = (options & 8) != 0;
    update::g_currentVersions = {L"1.0", L"1.1", L"1.2", L"1.3", L"2.0", L"2.1", L"2.2", L"3.0"};
    int32_t compareCount = -1;
    std::wstring versionInfo;
    const bool found = update::FindCurrentVersionSet(compareCount, versionInfo);
    FUZZ_CHECK(compareCount >= 0 && compareCount <= update::ExpectedCompareCount());
    FUZZ_CHECK(found == (compareCount == update::ExpectedCompareCount() &&
                         update::g_newVersions.TotalVersion > 0));
    update::DecideUpdateFlags();
    FUZZ_CHECK(update::FormatVersionSummary().size() < 1024);
    return 0;
}
