// The test transport keeps the DdcAuxRead contract that every back end keeps.
#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

using sim::Fault;
using sim::FaultKind;

TEST_F(SimRunTest, TransportKeepsTheReadContract) {
    uint8_t buf[131] = {};
    int32_t length = 0;
    // Nothing pending: the null reply, length 3.
    ASSERT_EQ(gfx->DdcAuxRead(0x6E, buf, &length), GFX_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(buf[0], 0x6E);
    EXPECT_EQ(buf[1], 0x80);

    const uint8_t enter[] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72};
    ASSERT_EQ(gfx->DdcAuxWrite(0x6E, enter, sizeof enter), GFX_OK);
    ASSERT_EQ(gfx->DdcAuxRead(0x6E, buf, &length), GFX_OK);
    EXPECT_EQ(length, 8);  // the ACK, length byte 0x85

    EXPECT_EQ(gfx->DdcAuxRead(0x6E, nullptr, &length), GFX_BAD_ARGUMENT);
    EXPECT_EQ(gfx->DdcAuxRead(0x6E, buf, nullptr), GFX_BAD_ARGUMENT);

    // The longest reply, length byte 0xFF: 130 bytes, within what GetMaxTransferSize promises.
    const uint8_t readReg[] = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x06, 0xC8, 0x02, 0xB3};
    ASSERT_EQ(gfx->DdcAuxWrite(0x6E, readReg, sizeof readReg), GFX_OK);
    dock->Inject(Fault(FaultKind::LongReply).Amount(200));
    ASSERT_EQ(gfx->DdcAuxRead(0x6E, buf, &length), GFX_OK);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(length, 130);

    dock->Inject(Fault(FaultKind::WrongSource));
    EXPECT_EQ(gfx->DdcAuxRead(0x6E, buf, &length), GFX_BAD_REPLY);

    dock->Inject(Fault(FaultKind::Nack).Vendor(0x41));
    EXPECT_EQ(gfx->DdcAuxRead(0x6E, buf, &length), GFX_LIB_ERROR);
    EXPECT_EQ(gfx->GetErrorCode(), 0x41);
    EXPECT_EQ(gfx->GetErrorText(), L"DDC read: NACK (0x41)");

    dock->Inject(Fault(FaultKind::Fail).Result(ISP_DEFER).Vendor(0x42));
    EXPECT_EQ(gfx->NativeAuxRead(0x503, buf, 10), ISP_DEFER);
    EXPECT_EQ(gfx->GetErrorCode(), 0x42);
    EXPECT_EQ(gfx->NativeAuxRead(0x503, buf, 10), GFX_OK);
    EXPECT_EQ(gfx->GetErrorCode(), 0);  // each transfer starts with a cleared record
}

}  // namespace
}  // namespace isptest
