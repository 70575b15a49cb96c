// The result codes print by name in test output.
#include "tests/gfx/result_names.h"

#include <gtest/gtest.h>

namespace gfxtest {
namespace {

using ::testing::PrintToString;

TEST(ResultNamesTest, ResultsPrintByNameAndValue) {
    EXPECT_EQ(PrintToString(GFX_OK), "GFX_OK (0)");
    EXPECT_EQ(PrintToString(GFX_NOT_READY), "GFX_NOT_READY (2)");
    EXPECT_EQ(PrintToString(GFX_BAD_ARGUMENT), "GFX_BAD_ARGUMENT (3)");
    EXPECT_EQ(PrintToString(GFX_BAD_MODE), "GFX_BAD_MODE (4)");
    EXPECT_EQ(PrintToString(GFX_NOT_FOUND), "GFX_NOT_FOUND (5)");
    EXPECT_EQ(PrintToString(GFX_LIB_ERROR), "GFX_LIB_ERROR (6)");
    EXPECT_EQ(PrintToString(GFX_BAD_REPLY), "GFX_BAD_REPLY (7)");
    // The value 1 has no entry in kGfxResultNames, so PrintNamed keeps the type name it was given
    // as the label and still prints the number.
    EXPECT_EQ(PrintToString(static_cast<GfxResult>(1)), "GfxResult (1)");
    // GoogleTest prints a container element by element through the PrintTo overload for the
    // element type, so the names also appear inside vector output.
    EXPECT_EQ(PrintToString(std::vector<GfxResult>{GFX_OK, GFX_BAD_REPLY}),
              "{ GFX_OK (0), GFX_BAD_REPLY (7) }");

    EXPECT_EQ(PrintToString(ISP_STATUS_IDLE), "ISP_STATUS_IDLE (0x0)");
    EXPECT_EQ(PrintToString(ISP_STATUS_RUNNING), "ISP_STATUS_RUNNING (0x1)");
    // IspStatus is printed with hex set, so PrintNamed writes 0x and switches the stream to
    // uppercase hexadecimal: 255 reads 0xFF. The flags are restored afterwards.
    EXPECT_EQ(PrintToString(ISP_STATUS_DONE), "ISP_STATUS_DONE (0xFF)");
    EXPECT_EQ(PrintToString(ISP_STATUS_FAILED), "ISP_STATUS_FAILED (0x81)");
    EXPECT_EQ(PrintToString(ISP_STATUS_NOT_SELECTED), "ISP_STATUS_NOT_SELECTED (0xE0)");
    EXPECT_EQ(PrintToString(static_cast<IspStatus>(0x82)), "IspStatus (0x82)");

    EXPECT_EQ(PrintToString(GFX_INIT_PORT_FOUND), "GFX_INIT_PORT_FOUND (0)");
    EXPECT_EQ(PrintToString(GFX_INIT_NONE), "GFX_INIT_NONE (3)");
    EXPECT_EQ(PrintToString(static_cast<GfxInitResult>(9)), "GfxInitResult (9)");
}

}  // namespace
}  // namespace gfxtest
