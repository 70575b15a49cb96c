#include "update/staging.h"

#include <set>

#include "platform/files.h"
#include "platform/text.h"
#include "update/config_settings.h"
#include "update/run_log.h"

namespace update {

namespace {

std::set<std::wstring> g_staged;
std::wstring g_report;

void Stage(const std::wstring& folder, const std::wstring& name) {
    if (name.empty()) {
        return;  // an absent key: nothing to copy
    }
    if (!platform::IsPlainFileName(name)) {
        const std::wstring line = platform::FormatText(
            L"Staging: \"%ls\" is not a plain file name, not copied\r\n", name.c_str());
        g_report += line;
        AppendLog(line);
        return;
    }
    if (platform::CopyFileOver(folder + name, L".\\" + name)) {
        g_staged.insert(name);
    }
}

}  // namespace

void ForgetStagedFiles() {
    g_staged.clear();
    g_report.clear();
}

void StageFiles() {
    ForgetStagedFiles();
    for (const wchar_t* name : kGeneralFiles) {
        Stage(L"general\\", name);
    }
    const ConfigSettings& c = g_config;
    for (const std::wstring* name :
         {&c.Realtek_File, &c.BillBoard_File1, &c.BillBoard_File2, &c.HX3_File1, &c.HX3_File2,
          &c.CCG4_File1, &c.CCG4_File2, &c.KivratApp_File, &c.Sorvin_File, &c.DriverFilePathP1,
          &c.DriverFilePathHost}) {
        Stage(L"RZ3\\", *name);
    }
}

bool WasStagedThisRun(const std::wstring& name) {
    return g_staged.count(name) != 0;
}

std::wstring StagingReport() {
    return g_report;
}

}  // namespace update
