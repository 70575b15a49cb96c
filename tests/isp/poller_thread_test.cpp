// The engine's run on a worker thread while another thread polls it, as the front ends do.
#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

TEST_F(SimRunTest, PollerSeesMonotonicProgressAndAFinalRecordOnceFinished) {
    Assign(ISP_PORT_HOST, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));
    Assign(ISP_PORT_1, SimImage(sim::ChipType::Kivrat4953, {2, 1, 1}, 0x0101));
    Assign(ISP_PORT_2, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));
    // Port#2's erase is never acknowledged: the run fails at its end with a known first error.
    dock->Inject(sim::Fault(sim::FaultKind::EraseNoAck).At(sim::Unit::Port2));

    std::atomic<bool> started{false};
    std::vector<std::wstring> lines;
    std::vector<uint8_t> percents;
    int32_t code = 0;
    std::wstring text;
    std::thread poller([&] {
        while (!started.load()) {
            std::this_thread::yield();
        }
        std::wstring line;
        for (;;) {
            const IspStatus status = Engine::GetIspStatus();
            percents.push_back(Engine::GetProgressPercent());
            for (IspPort p = 0; p < 3; ++p) {
                Engine::GetPortStatus(p);
            }
            while (Engine::GetNextLogLine(line)) {
                lines.push_back(line);
            }
            if (status == ISP_STATUS_DONE || status == ISP_STATUS_FAILED) {
                // Finished: the log, the progress and the error are final.
                while (Engine::GetNextLogLine(line)) {
                    lines.push_back(line);
                }
                percents.push_back(Engine::GetProgressPercent());
                code = Engine::GetIspErrorCode();
                text = Engine::GetIspErrorText();
                return;
            }
            std::this_thread::yield();
        }
    });
    auto worker = platform::Thread::Start(
        [&started] {
            started.store(true);
            Engine::ExecuteIsp();
            return 0u;
        },
        false, platform::ThreadPriority::AboveNormal);
    ASSERT_TRUE(worker);
    worker->Wait();
    poller.join();

    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.back(), 100);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, L"EraseFlash: Timeout! (SPI flash might need more time to complete.)");
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_FAILED);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), L"Start ZELT ISP...\r\n");
    EXPECT_EQ(lines.back(), L"Erasing flash... failed!\r\n");
    std::wstring more;
    EXPECT_FALSE(Engine::GetNextLogLine(more));
}

}  // namespace
}  // namespace isptest
