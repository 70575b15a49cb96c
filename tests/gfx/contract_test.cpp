// The contract every back end keeps with its callers, run for the three over their simulated
// drivers: opening without the driver, transfers refused before a scan and for bad arguments,
// the DDC/CI read's length, Close twice, a scan that finds nothing. What differs between the
// back ends stays in their own tests.
#include "platform/text.h"
#include "tests/gfx/backend_rigs.h"

namespace gfxtest {
namespace {

using V = std::vector<GfxResult>;

// Every transfer, each with good arguments.
V AllTransfers(GfxLib& lib) {
    uint8_t buffer[131] = {};
    int32_t length = 0;
    V out = WritesAndNativeRead(lib, 4);
    out.push_back(lib.DdcAuxRead(0x6E, buffer, &length));
    return out;
}

TEST_P(BackEndContractTest, TheMaximumTransferSizeIs131FromTheStart) {
    EXPECT_EQ(lib.GetMaxTransferSize(), 131);
}

TEST_P(BackEndContractTest, InitWithoutTheDriverFailsUnderTheVendorsName) {
    rig->RemoveDriver();
    lib.m_strVendor.clear();
    EXPECT_EQ(lib.Init(), GFX_LIB_ERROR);
    rig->AfterFailedInit();
    EXPECT_EQ(lib.m_strVendor, GetParam().vendor);
    EXPECT_EQ(lib.GetErrorCode(), rig->WithoutDriver().code);
    EXPECT_EQ(lib.GetErrorText(), rig->WithoutDriver().text);
    EXPECT_EQ(AllTransfers(lib), V(4, GFX_NOT_READY));
}

TEST_P(BackEndContractTest, TransfersBeforeAScanReachNothing) {
    rig->AddDisplays();
    ASSERT_EQ(lib.Init(), GFX_OK);
    EXPECT_EQ(AllTransfers(lib), V(4, GFX_NOT_READY));
    EXPECT_TRUE(rig->Requests().empty());
}

TEST_P(BackEndContractTest, BadArgumentsAreRefusedAndTouchNothing) {
    OpenAndScan();
    rig->FailNextRequest();
    uint8_t buffer[4] = {};
    ASSERT_EQ(lib.NativeAuxWrite(0x100, buffer, 4), GFX_LIB_ERROR);
    const int32_t code = lib.GetErrorCode();
    const std::wstring text = lib.GetErrorText();
    ASSERT_NE(code, 0);
    rig->ClearRequests();

    for (int32_t n : {0, -1, -20}) {
        EXPECT_EQ(WritesAndNativeRead(lib, n), V(3, GFX_BAD_ARGUMENT)) << n;
    }
    EXPECT_EQ(NullArguments(lib), V(5, GFX_BAD_ARGUMENT));
    EXPECT_TRUE(rig->Requests().empty());
    // The kept error is not touched.
    EXPECT_EQ(lib.GetErrorCode(), code);
    EXPECT_EQ(lib.GetErrorText(), text);
}

TEST_P(BackEndContractTest, ADdcReadGivesTheWholeReplyByItsLengthByte) {
    struct Case {
        const char* name;
        Bytes reply;
        GfxResult result;
        int32_t length;
    };
    const Case cases[] = {
        {"the null reply, 0x80", Reply(0x6E, 0x80), GFX_OK, 3},
        {"0x85", Reply(0x6E, 0x85), GFX_OK, 8},
        {"0xA3", Reply(0x6E, 0xA3), GFX_OK, 38},
        {"the longest, 0xFF", Reply(0x6E, 0xFF), GFX_OK, 130},
        {"0x7D", {0x6E, 0x7D, 0, 0}, GFX_BAD_REPLY, -1},
        {"from another address", Reply(0x6F, 0x85), GFX_BAD_REPLY, -1},
    };
    OpenAndScan();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig->Replying(c.reply);
        // A write starts a new message, so the read fetches the reply anew.
        ASSERT_EQ(lib.DdcAuxWrite(0x6E, kProbe6E.data(), 8), GFX_OK);
        rig->ClearRequests();
        Bytes buffer(1024, 0xEE);
        int32_t length = -1;
        EXPECT_EQ(lib.DdcAuxRead(0x6E, buffer.data(), &length), c.result);
        EXPECT_EQ(length, c.length);
        const size_t written = c.result == GFX_OK ? static_cast<size_t>(length) : 0;
        if (c.result == GFX_OK) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.reply);
        }
        // Nothing past the reply: a caller's buffer of 131 bytes holds every reply.
        EXPECT_EQ(Bytes(buffer.begin() + written, buffer.end()), Bytes(1024 - written, 0xEE));
        EXPECT_EQ(lib.GetErrorCode(), 0);
        AllToTheDock();
    }
}

TEST_P(BackEndContractTest, CloseTwiceThenInitTransfersToTheSamePort) {
    OpenAndScan();
    lib.Close();
    lib.Close();
    ASSERT_EQ(lib.Init(), GFX_OK);
    EXPECT_TRUE(Exchange(lib));
    EXPECT_EQ(AllToTheDock(), 4u);  // the write, the read's header and data, the native read
    lib.Close();
}

TEST_P(BackEndContractTest, AScanThatFindsNothingSelectsNothing) {
    OpenAndScan();
    rig->Replying({});
    uint32_t port = 0;
    std::wstring log;
    EXPECT_NE(lib.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_OK);
    EXPECT_TRUE(log.ends_with(L"     ==> No available port!\r\n")) << log;
    rig->ClearRequests();
    EXPECT_EQ(AllTransfers(lib), V(4, GFX_NOT_READY));
    EXPECT_TRUE(rig->Requests().empty());
}

// The adapter's name is the driver's text: wherever the back end puts it (its adapter field, its
// scan log), its control characters are '?', so it neither forges a run-log line nor drives a
// terminal.
TEST_P(BackEndContractTest, AnAdaptersNameComesWithoutControlCharacters) {
    rig->AddDisplays();
    rig->NameAdapter(L"Evil\x1B[2J\x07\rGPU");
    std::wstring log;
    EXPECT_EQ(gfxtest::OpenAndScan(lib, &log), rig->DockPort());
    std::wstring shown = lib.m_strAdapter + L"|" + log;
    EXPECT_NE(shown.find(L"Evil?[2J??GPU"), std::wstring::npos) << platform::WideToUtf8(shown);
    for (std::size_t at; (at = shown.find(L"\r\n")) != std::wstring::npos;) {
        shown.erase(at, 2);  // the log's own line ends
    }
    EXPECT_EQ(shown, platform::ShowControlChars(shown));
    lib.Close();
}

INSTANTIATE_TEST_SUITE_P(ThreeBackEnds, BackEndContractTest, ::testing::ValuesIn(kBackEnds),
                         BackEndName);

}  // namespace
}  // namespace gfxtest
