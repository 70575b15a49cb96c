// What both tools' version passes share: the waits around the outside updater's runs, the new
// version set, the comparison with the released sets, the update flags and CurrentVersion.log.
// Nothing here touches a window; each pass shows the outcome in its own way.
#pragma once

#include <cstdint>
#include <string>

#include "update/progress.h"

namespace update {

// The version summary's name, and the path it is written at: in the current folder (the
// profile calls would take a bare name to the Windows folder).
inline constexpr const wchar_t* kVersionSummaryFile = L"CurrentVersion.log";
inline constexpr const wchar_t* kVersionSummaryPath = L".\\CurrentVersion.log";

// The new version set of section "RZ3_NewVersion" (missing keys read as "").
struct NewVersions {
    std::wstring CCG4;
    std::wstring HX3u;
    std::wstring HX3d;
    std::wstring BillBoard;
    std::wstring Sorvin;  // the Host's and Port#2's
    std::wstring KivratApp;
    std::wstring Realtek;
    int32_t TotalVersion = 0;  // released sets RZ3_Version1 .. RZ3_Version<TotalVersion>
};
extern NewVersions g_newVersions;

// "FennixTool" switches read with the new versions.
extern bool m_bShowVersion;
extern bool m_bAutoLaunch;

// False until a pass has read the hub chips; then true unless Port#1 has a firmware file and did
// not answer. It adds the Port#1 comparison, its update and the longer update wait.
extern bool m_bHDMI_Connected;

// What the update run programs.
extern bool m_bUpdateRequired_Cypress;
extern bool m_bUpdateRequired_Quenra_Host;
extern bool m_bUpdateRequired_Quenra_Port1;
extern bool m_bUpdateRequired_Quenra_Port2;
extern bool m_bUpdateRequired_Audio;
bool AnyUpdateRequired();

// The dock's GPIO switched on, then 50 waits of 30 ms, reporting position j of 100 before each
// (j = 0 to 49).
void SwitchDockGpioOn(const ProgressFn& progress = {});
// The updater's version report started, then 30 waits of 200 ms, reporting j = 50 to 79 of 100.
void RunVersionReportAndWait(const ProgressFn& progress = {});

// The seven new versions and TotalVersion, then ShowVersion and AutoLaunch, from Config.ini.
void ReadNewVersions();

// The number of keys a released set must match: 5, one more with m_bHDMI_or_DP_Connected, one
// more again when m_bHDMI_Connected is also set.
int32_t ExpectedCompareCount();
// Compares the found versions with RZ3_Version1 .. TotalVersion in turn; the first set whose
// count of equal keys is the expected one matches, and its VersionInfo is given. compareCount:
// the equal keys of the last set compared (0 when none was).
bool FindCurrentVersionSet(int32_t& compareCount, std::wstring& versionInfo);

// The five flags from the found and the new versions (exact, case-sensitive text comparison).
void DecideUpdateFlags();

// The configuration names a Host firmware file, the pass could not read the Host chip (no back
// end, no port found, or the Host silent) and so no hub chip was flagged: the dock's hub chips
// were neither compared nor updated, and no end may call the dock current or updated.
bool HubChipsUnreached();

// ".\CurrentVersion.log": the eight found versions, CompareCount and RZ3 (the dock found);
// afterwards the five flags. Each key replaces its old value; other keys stay.
void WriteCurrentVersionLog(int32_t compareCount);
void WriteUpdateFlagsLog();

// The version summary the pass shows with ShowVersion, within 1024 characters.
std::wstring FormatVersionSummary();

}  // namespace update
