/*
 * Reads the new version set and the tool switches from Config.ini, compares the versions the pass
 * found in g_currentVersions with the released sets to name the dock's current set, and derives
 * the five update flags that AnyUpdateRequired and the update run read. The globals defined here
 * are shared state: ReadNewVersions must run before FindCurrentVersionSet and DecideUpdateFlags,
 * which read g_newVersions, and the found versions and m_bHDMI_or_DP_Connected must already be set
 * by the pass. The GPIO and report waits only pace the progress bar. The log writers put the found
 * versions, the compare count and then the flags into CurrentVersion.log.
 */
#include "update/version_check.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/dock_detection.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"

namespace update {

// Filled by ReadNewVersions; until then TotalVersion stays 0, which the pass treats as an unusable
// Config.ini.
NewVersions g_newVersions;
bool m_bShowVersion = false;
bool m_bAutoLaunch = false;
// Set by the pass's FormatHubVersionText; it decides both the Port#1 key in ExpectedCompareCount
// and the Port#1 flag in DecideUpdateFlags.
bool m_bHDMI_Connected = false;
// Written only by DecideUpdateFlags; until then every flag is false, so AnyUpdateRequired reports
// nothing to do.
bool m_bUpdateRequired_Cypress = false;
bool m_bUpdateRequired_Quenra_Host = false;
bool m_bUpdateRequired_Quenra_Port1 = false;
bool m_bUpdateRequired_Quenra_Port2 = false;
bool m_bUpdateRequired_Audio = false;

namespace {

constexpr const wchar_t* kNewVersionSection = L"RZ3_NewVersion";
// 50 steps of 30 ms, about 1.5 s, filling positions 0 to 49 of the bar.
constexpr uint32_t kGpioSteps = 50;
constexpr uint32_t kGpioStepMs = 30;
// 30 steps of 200 ms, about 6 s, so the bar goes on from 50, where the GPIO wait stopped.
constexpr int kReportFirstPos = 50;
constexpr int kReportLastPos = 79;
constexpr uint32_t kReportStepMs = 200;
constexpr std::size_t kSummaryCapacity = 1024;

std::wstring ConfigText(const std::wstring& section, const wchar_t* key) {
    // Starts empty, so a read that fills nothing gives an empty text.
    std::wstring value;
    ReadIniString(RunConfigFile(), section, key, value);
    return value;
}

// As a decimal number: leading white space and a sign, digits up to the first other character,
// 0 without digits; held within 32 bits.
int32_t DecimalValue(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    int64_t value = 0;
    // Accumulation is clamped at INT32_MAX + 1, so a long digit run cannot overflow the 64-bit
    // value, and that one extra lets a negative input reach INT32_MIN. For example, "-99999999999"
    // gives -2147483648, "99999999999" gives 2147483647, and " 42abc" gives 42.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - L'0'),
                                  int64_t{std::numeric_limits<int32_t>::max()} + 1);
    }
    value = negative ? -value : std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}

// The released sets Config.ini holds a section for, numbered 1 to `total`, ascending: sections
// named as "RZ3_Version%u" names them (letter case aside).
std::vector<int32_t> ReleasedSetsPresent(int32_t total) {
    constexpr std::wstring_view kPrefix = L"rz3_version";
    std::vector<int32_t> sets;
    for (const std::wstring& name : IniSectionNames(RunConfigFile())) {
        // Rejects the bare prefix and any number with a leading zero, so "RZ3_Version07" never
        // counts as set 7 and each number has only one spelling apart from letter case.
        if (name.size() <= kPrefix.size() || name[kPrefix.size()] == L'0') {
            continue;
        }
        bool named = true;
        // Only ASCII A to Z are folded to lower case, to match the lower-case prefix.
        for (std::size_t i = 0; i < kPrefix.size() && named; ++i) {
            const wchar_t c = name[i];
            named = (c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c) == kPrefix[i];
        }
        int64_t n = 0;
        // The loop stops as soon as n exceeds total, so a long digit run cannot overflow n. With
        // total 10, "RZ3_Version123" stops at 12 and is dropped below; with total 0 or less,
        // nothing is ever kept.
        for (std::size_t i = kPrefix.size(); i < name.size() && named && n <= total; ++i) {
            named = name[i] >= L'0' && name[i] <= L'9';
            n = n * 10 + (name[i] - L'0');
        }
        if (named && n <= total) {
            sets.push_back(static_cast<int32_t>(n));
        }
    }
    // Sections that differ only in letter case give the same number; unique leaves one entry for
    // each.
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    return sets;
}

void Report(const ProgressFn& progress, int position) {
    // The progress callback may be empty, as it is by the default argument.
    if (progress) {
        progress(position, 100);
    }
}

void WriteVersionKey(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
    // Writes into CurrentVersion.log in the current folder; each key replaces its old value.
    platform::ProfileWriteString(kVersionSummaryPath, section, key,
                                 value);  // a failed write goes unseen
}

void WriteNumberKey(const wchar_t* key, int32_t value) {
    // Booleans passed here arrive as 0 or 1.
    WriteVersionKey(L"Main", key, platform::FormatText(L"%d", value));
}

}  // namespace

bool AnyUpdateRequired() {
    return m_bUpdateRequired_Cypress || m_bUpdateRequired_Quenra_Host ||
           m_bUpdateRequired_Quenra_Port1 || m_bUpdateRequired_Quenra_Port2 ||
           m_bUpdateRequired_Audio;
}

void SwitchDockGpioOn(const ProgressFn& progress) {
    SetDockGpio(true);
    for (uint32_t j = 0; j < kGpioSteps; ++j) {
        Report(progress, static_cast<int>(j));
        platform::SleepMs(kGpioStepMs);
    }
}

void RunVersionReportAndWait(const ProgressFn& progress) {
    RunVersionReport();
    for (int j = kReportFirstPos; j <= kReportLastPos; ++j) {
        Report(progress, j);
        platform::SleepMs(kReportStepMs);
    }
}

void ReadNewVersions() {
    NewVersions& n = g_newVersions;
    n.CCG4 = ConfigText(kNewVersionSection, L"CCG4");
    n.HX3u = ConfigText(kNewVersionSection, L"HX3u");
    n.HX3d = ConfigText(kNewVersionSection, L"HX3d");
    n.BillBoard = ConfigText(kNewVersionSection, L"BillBoard");
    n.Sorvin = ConfigText(kNewVersionSection, L"Sorvin");
    n.KivratApp = ConfigText(kNewVersionSection, L"KivratApp");
    n.Realtek = ConfigText(kNewVersionSection, L"Realtek");
    n.TotalVersion = DecimalValue(ConfigText(kNewVersionSection, L"TotalVersion"));
    m_bShowVersion = DecimalValue(ConfigText(L"FennixTool", L"ShowVersion")) != 0;
    m_bAutoLaunch = DecimalValue(ConfigText(L"FennixTool", L"AutoLaunch")) != 0;
}

int32_t ExpectedCompareCount() {
    // Counted keys: CCG4, HX3u, HX3d, BillBoard and Realtek always; Sorvin (the Host) with HDMI or
    // DP; KivratApp (Port#1) only with both, so the most is 7.
    return 5 + (m_bHDMI_or_DP_Connected ? 1 : 0) +
           (m_bHDMI_or_DP_Connected && m_bHDMI_Connected ? 1 : 0);
}

bool FindCurrentVersionSet(int32_t& compareCount, std::wstring& versionInfo) {
    const CurrentVersions& found = g_currentVersions;
    const int32_t expected = ExpectedCompareCount();
    const int32_t total = g_newVersions.TotalVersion;
    compareCount = 0;
    // Compares the same keys ExpectedCompareCount counts and stores the set's count in
    // compareCount, so that count always belongs to the last set compared.
    const auto compareSet = [&](int32_t n) {
        const std::wstring section =
            platform::FormatText(L"RZ3_Version%u", static_cast<uint32_t>(n));
        int32_t count = 0;
        const auto compare = [&](const wchar_t* key, const std::wstring& value) {
            count += ConfigText(section, key) == value ? 1 : 0;
        };
        compare(L"CCG4", found.ccg4);
        compare(L"HX3u", found.HX3u);
        compare(L"HX3d", found.HX3d);
        compare(L"BillBoard", found.BillBoard);
        if (m_bHDMI_or_DP_Connected) {
            compare(L"Sorvin", found.Host);
            if (m_bHDMI_Connected) {
                compare(L"KivratApp", found.port1);
            }
        }
        compare(L"Realtek", found.Audio);
        compareCount = count;
        // A set matches only when every counted key is equal; a set with fewer equal keys is
        // skipped.
        if (count == expected) {
            versionInfo = ConfigText(section, L"VersionInfo");
            return true;
        }
        return false;
    };
    // Sets 1 to TotalVersion in turn. Every set the file lacks reads as empty keys and compares
    // as the first of them does, so that one stands for all: a TotalVersion far beyond the sets
    // written must not have the pass read the file billions of times.
    std::vector<int32_t> sets = ReleasedSetsPresent(total);
    // Ends as the smallest number of at least 1 that is not among the present sets: with sets
    // {1,2,4} it is 3.
    int64_t firstMissing = 1;
    for (const int32_t n : sets) {
        if (n != firstMissing) {
            break;
        }
        ++firstMissing;
    }
    int32_t missingCount = 0;
    // A missing number is compared only within 1..total. With total 5 and sets {1,2,4}, sets
    // becomes {1,2,3,4}, and set 3 stands for the missing set 5 as well.
    if (firstMissing <= total) {
        sets.insert(std::lower_bound(sets.begin(), sets.end(), firstMissing),
                    static_cast<int32_t>(firstMissing));
    }
    for (const int32_t n : sets) {
        if (compareSet(n)) {
            return true;
        }
        // Keep the missing set's count, because it is also the count of every other missing set,
        // total's included.
        if (n == firstMissing) {
            missingCount = compareCount;
        }
    }
    // The last set compared is TotalVersion's, held in the file or not.
    if (!sets.empty() && sets.back() != total) {
        compareCount = missingCount;
    }
    return false;
}

void DecideUpdateFlags() {
    // Needs ReadNewVersions and the found versions. Any difference in letter case or spacing flags
    // an update.
    const CurrentVersions& found = g_currentVersions;
    const NewVersions& n = g_newVersions;
    m_bUpdateRequired_Cypress = found.ccg4 != n.CCG4 || found.HX3u != n.HX3u ||
                                found.HX3d != n.HX3d || found.BillBoard != n.BillBoard;
    // The Host and Port#2 are flagged only with HDMI or DP connected, and Port#1 only when Port#1
    // also answered.
    m_bUpdateRequired_Quenra_Host = m_bHDMI_or_DP_Connected && found.Host != n.Sorvin;
    // Port#2 takes the Host's firmware and has no gate of its own for a chip that did not answer.
    m_bUpdateRequired_Quenra_Port2 = m_bHDMI_or_DP_Connected && found.port2 != n.Sorvin;
    m_bUpdateRequired_Quenra_Port1 =
        m_bHDMI_or_DP_Connected && m_bHDMI_Connected && found.port1 != n.KivratApp;
    m_bUpdateRequired_Audio = found.Audio != n.Realtek;
}

bool HubChipsUnreached() {
    // The pass keeps the failed read's text for the Host: its reason.
    return IsFwFileConfigured(ISP_PORT_HOST) && !m_strChipError[ISP_PORT_HOST].empty() &&
           !m_bUpdateRequired_Quenra_Host && !m_bUpdateRequired_Quenra_Port1 &&
           !m_bUpdateRequired_Quenra_Port2;
}

void WriteCurrentVersionLog(int32_t compareCount) {
    // Sections: Cypress for the four Cypress parts, Quenra for the Host and the ports, Realtek for
    // the audio part, and Main for CompareCount and RZ3. WriteUpdateFlagsLog adds the flags to
    // Main.
    const CurrentVersions& found = g_currentVersions;
    WriteVersionKey(L"Cypress", L"BillBoard", found.BillBoard);
    WriteVersionKey(L"Cypress", L"HX3u", found.HX3u);
    WriteVersionKey(L"Cypress", L"HX3d", found.HX3d);
    WriteVersionKey(L"Cypress", L"ccg4", found.ccg4);
    WriteVersionKey(L"Quenra", L"Host", found.Host);
    WriteVersionKey(L"Quenra", L"port1", found.port1);
    WriteVersionKey(L"Quenra", L"port2", found.port2);
    WriteVersionKey(L"Realtek", L"Audio", found.Audio);
    WriteNumberKey(L"CompareCount", compareCount);
    WriteNumberKey(L"RZ3", m_bDockFound ? 1 : 0);
}

void WriteUpdateFlagsLog() {
    WriteNumberKey(L"m_bUpdateRequired_Cypress", m_bUpdateRequired_Cypress);
    WriteNumberKey(L"m_bUpdateRequired_Quenra_Host", m_bUpdateRequired_Quenra_Host);
    WriteNumberKey(L"m_bUpdateRequired_Quenra_Port1", m_bUpdateRequired_Quenra_Port1);
    WriteNumberKey(L"m_bUpdateRequired_Quenra_Port2", m_bUpdateRequired_Quenra_Port2);
    WriteNumberKey(L"m_bUpdateRequired_Audio", m_bUpdateRequired_Audio);
}

std::wstring FormatVersionSummary() {
    const CurrentVersions& f = g_currentVersions;
    // "\n\r" as the summary has always had it.
    return platform::FormatTextCapped(
        kSummaryCapacity,
        L"BillBoard=%ls\n\rHX3u=%ls\n\rHX3d=%ls\n\rccg4=%ls\n\rQuenra_Host=%ls\n\rQuenra_port1=%ls"
        L"\n\rQuenra_port2=%ls\n\rAudio=%ls\n\r\n\rYou can find these info on CurrentVersion.log "
        L"file.",
        f.BillBoard.c_str(), f.HX3u.c_str(), f.HX3d.c_str(), f.ccg4.c_str(), f.Host.c_str(),
        f.port1.c_str(), f.port2.c_str(), f.Audio.c_str());
}

}  // namespace update
