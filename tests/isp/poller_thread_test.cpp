// The engine's run on a worker thread while another thread polls it, as the front ends do.
#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

class PollerTest : public IspTest {};

TEST_F(PollerTest, PollerSeesMonotonicProgressAndAFinalRecordOnceFinished) {
    for (IspPort p = 0; p < 3; ++p) {
        const std::vector<uint8_t> fw = FwImage(FwSpec{});
        const std::vector<uint8_t> driver = DriverImage(0x800);
        BinInfo info;
        ASSERT_TRUE(Engine::AssignFwBuffer(p, fw.data(), fw.size(), info));
        ASSERT_TRUE(Engine::AssignDriverBuffer(p, driver.data(), driver.size()));
    }
    // Port#2's flash ID never comes: the run fails at its end with a known first error.
    gfx.fail = [](const Call& c) {
        return c.forwarded == 2 && c.kind == Kind::AuxRead && c.length == 5 ? GFX_LIB_ERROR
                                                                            : GFX_OK;
    };

    std::atomic<bool> started{false};
    std::vector<std::wstring> polledLines;
    int32_t polledCode = 0;
    std::wstring polledText;
    uint8_t lastPercent = 0;
    bool percentWentDown = false;
    std::thread poller([&] {
        while (!started.load()) {
            std::this_thread::yield();
        }
        std::wstring line;
        for (;;) {
            const IspStatus status = Engine::GetIspStatus();
            const uint8_t percent = Engine::GetProgressPercent();
            percentWentDown = percentWentDown || percent < lastPercent;
            lastPercent = percent;
            for (IspPort p = 0; p < 3; ++p) {
                Engine::GetPortStatus(p);
            }
            while (Engine::GetNextLogLine(line)) {
                polledLines.push_back(line);
            }
            if (status == ISP_STATUS_DONE || status == ISP_STATUS_FAILED) {
                // Finished: the log, the progress and the error are final.
                while (Engine::GetNextLogLine(line)) {
                    polledLines.push_back(line);
                }
                lastPercent = Engine::GetProgressPercent();
                polledCode = Engine::GetIspErrorCode();
                polledText = Engine::GetIspErrorText();
                return;
            }
            std::this_thread::yield();
        }
    });
    auto worker = platform::Thread::Start([&started] {
        started.store(true);
        Engine::ExecuteIsp();
        return 0u;
    });
    ASSERT_TRUE(worker);
    worker->Wait();
    poller.join();

    EXPECT_FALSE(percentWentDown);
    EXPECT_EQ(polledCode, GFX_LIB_ERROR);
    EXPECT_EQ(polledText, L"GetFlashID: Reading data failed!");
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_FAILED);
    ASSERT_FALSE(polledLines.empty());
    EXPECT_EQ(polledLines.front(), L"Start ZELT ISP...\r\n");
    EXPECT_EQ(polledLines.back(), L"Chip reset... done!\r\n");
    std::wstring more;
    EXPECT_FALSE(Engine::GetNextLogLine(more));
}

}  // namespace
}  // namespace isptest
