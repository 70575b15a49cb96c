/*
 * Checks the texts the ISP layer gives for chip firmware, sub-version and hardware numbers,
 * boot-code versions, chip names and port names, and the single log entry written for each mix of
 * on-board and file boot-code versions. Both tests are table driven, and a failure names its row.
 */
#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

TEST(IspTexts, NumbersAsText) {
    struct Row {
        std::wstring got;
        std::wstring want;
    };
    const Row rows[] = {
        {ZeltAuxIsp::GetFwVersionString(CHIP_KIVRAT_4917, 0x010203), L"1.02"},
        {ZeltAuxIsp::GetFwVersionString(CHIP_VELQUIN, 0x0A0B0C), L"10.11"},
        {ZeltAuxIsp::GetFwVersionString(CHIP_OSTREL, 0x0A0B0C), L"a.b"},
        {ZeltAuxIsp::GetFwVersionString(CHIP_SORVIN, 0x10009), L"1.9"},
        {ZeltAuxIsp::GetFwVersionString(CHIP_NONE, 0x10009), L""},
        {ZeltAuxIsp::GetSubVersionString(CHIP_SORVIN, 0), L""},
        {ZeltAuxIsp::GetSubVersionString(CHIP_SORVIN, 0x0305), L"3.5"},
        {ZeltAuxIsp::GetSubVersionString(CHIP_SORVIN, 0xE305), L"3.5"},
        {ZeltAuxIsp::GetSubVersionString(CHIP_KIVRAT_4953, 0xE305), L"227.5"},
        {ZeltAuxIsp::GetHwRevString(CHIP_OSTREL, 0x56), L"1.1"},
        {ZeltAuxIsp::GetHwRevString(CHIP_VELQUIN, 0x10), L"1.-1"},
        {ZeltAuxIsp::GetHwRevString(CHIP_SORVIN, 0x21), L"2.1"},
        {ZeltAuxIsp::GetHwRevString(CHIP_NONE, 0x21), L""},
        {ZeltAuxIsp::GetBootCodeVersionString(0x0102), L"1.2"},
        {ZeltAuxIsp::GetChipName(CHIP_KIVRAT_4917), L"Kivrat [4917]"},
        {ZeltAuxIsp::GetChipName(CHIP_OSTREL), L"Ostrel"},
        {ZeltAuxIsp::GetChipName(static_cast<ChipType>(9)), L""},
        {ZeltAuxIsp::GetPortName(ISP_PORT_2), L"Port#2"},
        {ZeltAuxIsp::GetPortName(3), L""},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
    }
}

class BootCodeLogTest : public IspTest {};

TEST_F(BootCodeLogTest, OneLineByWhatIsThere) {
    struct Row {
        uint16_t onBoard;
        uint16_t file;
        std::wstring line;
    };
    const Row rows[] = {
        {0x0102, 0x0103, L"Boot-code version:\r\n  On-board: v1.2\r\n  BIN file: v1.3\r\n"},
        {0x0102, 0, L"Only on-board Boot-code: v1.2\r\n"},
        {0, 0x0103, L"No on-board Boot-code!\r\nBoot-code in BIN file: v1.3\r\n"},
        {0, 0, L"No boot-code on both on-board and BIN file!\r\n"},
    };
    for (const Row& row : rows) {
        // A zero version stands for none on that side, so the four rows cover present and absent
        // on board against present and absent in the file, each expected to log exactly one entry.
        Engine::m_aPort[ISP_PORT_1].onBoardBootCodeVersion = row.onBoard;
        Engine::m_aPort[ISP_PORT_1].fileBootCodeVersion = row.file;
        Engine::LogBootCodeVersions(ISP_PORT_1);
        EXPECT_EQ(Log(), std::vector<std::wstring>{row.line});
    }
}

}  // namespace
}  // namespace isptest
