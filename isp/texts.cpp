// Texts of chip types, instances and version numbers, and the boot-code log line.
#include "isp/zelt_aux_isp.h"
#include "platform/text.h"

// Any type without a case, CHIP_NONE included, gives an empty text rather than a placeholder name.
std::wstring ZeltAuxIsp::GetChipName(ChipType type) {
    switch (type) {
        case CHIP_KIVRAT_4917:
            return L"Kivrat [4917]";
        case CHIP_KIVRAT_4953:
            return L"Kivrat [4953]";
        case CHIP_SORVIN:
            return L"Sorvin";
        case CHIP_VELQUIN:
            return L"Velquin";
        case CHIP_OSTREL:
            return L"Ostrel";
        default:
            return L"";
    }
}

// Only instance numbers 0..2 have names; any other number gives an empty text.
std::wstring ZeltAuxIsp::GetPortName(IspPort port) {
    switch (port) {
        case ISP_PORT_HOST:
            return L"Host";
        case ISP_PORT_1:
            return L"Port#1";
        case ISP_PORT_2:
            return L"Port#2";
        default:
            return L"";
    }
}

std::wstring ZeltAuxIsp::GetFwVersionString(ChipType type, uint32_t version) {
    // Bits 23..16 and 15..8 of the version: 0x031405 gives high 3 and mid 0x14; the low byte
    // counts only for Sorvin.
    const unsigned high = (version >> 16) & 0xFF;
    const unsigned mid = (version >> 8) & 0xFF;
    switch (type) {
        case CHIP_KIVRAT_4917:
        case CHIP_KIVRAT_4953:
        case CHIP_VELQUIN:
            // Decimal with a two-digit minor, so 0x031405 shows as 3.20.
            return platform::FormatTextCapped(50, L"%d.%02d", high, mid);
        case CHIP_SORVIN:
            // Sorvin keeps two bits of the high byte and the low nine bits: 0x050123 gives 5 & 3 =
            // 1 and 0x123 = 291, so 1.291.
            return platform::FormatTextCapped(50, L"%d.%d", high & 3, version & 0x1FF);
        case CHIP_OSTREL:
            // Both parts in hexadecimal: high 0x12 and mid 0x0A show as 12.a.
            return platform::FormatTextCapped(50, L"%x.%x", high, mid);
        default:
            return L"";
    }
}

std::wstring ZeltAuxIsp::GetSubVersionString(ChipType type, uint32_t subVersion) {
    // Zero stands for no sub-version and gives an empty text rather than 0.0.
    if (subVersion == 0) {
        return L"";
    }
    unsigned high = (subVersion >> 8) & 0xFF;
    if (type == CHIP_SORVIN) {
        // Sorvin keeps only five bits of the high byte: 0x2503 gives 0x25 & 0x1F = 5, so 5.3.
        high &= 0x1F;
    }
    return platform::FormatTextCapped(50, L"%d.%d", high, subVersion & 0xFF);
}

std::wstring ZeltAuxIsp::GetHwRevString(ChipType type, uint16_t revision) {
    // High and low nibble of the revision: 0x21 shows as 2.1 for Kivrat and Sorvin.
    const int major = revision >> 4;
    const int minor = revision & 0xF;
    switch (type) {
        case CHIP_KIVRAT_4917:
        case CHIP_KIVRAT_4953:
        case CHIP_SORVIN:
            return platform::FormatTextCapped(10, L"%d.%d", major, minor);
        case CHIP_VELQUIN:
            // Velquin's minor is shown one lower: 0x21 shows as 2.0.
            return platform::FormatTextCapped(10, L"%d.%d", major, minor - 1);
        case CHIP_OSTREL:
            // Ostrel's nibbles are offset by 4 and 5: 0x57 shows as 1.2.
            return platform::FormatTextCapped(10, L"%d.%d", major - 4, minor - 5);
        default:
            return L"";
    }
}

std::wstring ZeltAuxIsp::GetBootCodeVersionString(uint16_t version) {
    // High byte and low byte in decimal: 0x0102 shows as 1.2.
    return platform::FormatTextCapped(10, L"%d.%d", version >> 8, version & 0xFF);
}

void ZeltAuxIsp::LogBootCodeVersions(IspPort port) {
    // Both texts are built before the choice, though a zero version's text is never logged; zero
    // means no boot code, as in BinInfo.
    const IspPortRecord& r = m_aPort[port];
    const std::wstring onBoard = GetBootCodeVersionString(r.onBoardBootCodeVersion);
    const std::wstring file = GetBootCodeVersionString(r.fileBootCodeVersion);
    // One of four messages, chosen by which of the two versions is nonzero.
    if (r.onBoardBootCodeVersion > 0 && r.fileBootCodeVersion > 0) {
        AddLogLine(
            platform::FormatText(L"Boot-code version:\r\n  On-board: v%ls\r\n  BIN file: v%ls\r\n",
                                 onBoard.c_str(), file.c_str()));
    } else if (r.onBoardBootCodeVersion > 0) {
        AddLogLine(platform::FormatText(L"Only on-board Boot-code: v%ls\r\n", onBoard.c_str()));
    } else if (r.fileBootCodeVersion > 0) {
        AddLogLine(platform::FormatText(
            L"No on-board Boot-code!\r\nBoot-code in BIN file: v%ls\r\n", file.c_str()));
    } else {
        AddLogLine(L"No boot-code on both on-board and BIN file!\r\n");
    }
}
