/*
 * Checks the console's hub-chip version text against hand-set shared update state: the configured
 * hub firmware files, the chip and bin records and the per-chip error strings. Each case resets
 * that state, fills it, formats once and then compares the exact text, the HDMI flag afterwards
 * and whether a Port#1 version was recorded.
 */
#include "console/version_check_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_program.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/hub_chips.h"
#include "update/version_check.h"

namespace console {
namespace {

// Only type and firmware are set; every other field is value-initialised.
ChipInfo Chip(ChipType type, uint32_t fw) {
    return {.type = type, .fwVersion = fw};
}

BinInfo Bin(ChipType type, uint32_t fw) {
    return {.type = type, .fwVersion = fw};
}

// Follow-on lines are indented to the width of the "   <Port#1> " prefix, 12 characters.
const std::wstring kIndent(12, L' ');

// The console's hub chip text from chip and file records set as the shared read leaves them.
TEST(HubVersionTextConsoleTest, PrefixesJoinsAndSilentChips) {
    const struct {
        const char* name;
        std::vector<int> files;
        std::array<ChipInfo, 3> chips;
        std::array<BinInfo, 3> bins;
        std::array<std::wstring, 3> errors;
        std::wstring text;
        bool hdmi;
    } cases[] = {
        {"one Host file: no prefix, short join",
         {0},
         {Chip(CHIP_KIVRAT_4917, 0x010500)},
         {Bin(CHIP_KIVRAT_4917, 0x010600)},
         {},
         L"   1.05\r\n   New F/W Version: 1.06\r\n",
         true},
        // A matching file names its version even when it is 0.
        {"only a Port#1 file: its prefix and the long join",
         {1},
         {ChipInfo{}, Chip(CHIP_KIVRAT_4953, 0x010500)},
         {BinInfo{}, Bin(CHIP_KIVRAT_4953, 0)},
         {},
         L"   <Port#1> 1.05\r\n" + kIndent + L"New F/W Version: 0.00\r\n",
         true},
        {"Port#1 silent, Port#2 with a file for another chip",
         {0, 1, 2},
         {Chip(CHIP_SORVIN, 0x10019), ChipInfo{}, Chip(CHIP_SORVIN, 0x10019)},
         {BinInfo{}, Bin(CHIP_KIVRAT_4953, 0x010600), Bin(CHIP_KIVRAT_4917, 1)},
         {L"", L"Error (7): Chip type: No reply!", L""},
         L"   <Host  > 1.25\r\n" + kIndent + L"\r\n   <Port#1> Connection failed!\r\n" + kIndent +
             L"(Error (7): Chip type: No reply!)\r\n" + kIndent + L"\r\n   <Port#2> 1.25\r\n" +
             kIndent + L"F/W BIN file not matched! (Kivrat [4917])\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the globals so that paths and file counts from the previous case do not pile up.
        ResetConsoleState();
        // Set before formatting, so the third case can show the call clearing it.
        update::m_bHDMI_Connected = true;
        // Each listed index gets a path and bumps the count, so the count equals the number of
        // indices.
        for (int i : c.files) {
            update::g_config.m_strFwPath[i] = L"fw.bin";
            ++update::g_config.m_nHubFwFileCount;
        }
        update::m_aChipInfo = c.chips;
        update::m_aBinInfo = c.bins;
        update::m_strChipError = c.errors;
        EXPECT_EQ(FormatHubVersionTextConsole(), c.text);
        EXPECT_EQ(update::m_bHDMI_Connected, c.hdmi);
        // Only chips that answered have a version.
        EXPECT_EQ(update::g_currentVersions.port1.empty(), c.chips[1].type == CHIP_NONE);
    }
    // Leaves the globals clean for later tests in the same process.
    ResetConsoleState();
}

}  // namespace
}  // namespace console
