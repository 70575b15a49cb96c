// The engine's run on a worker thread while another thread polls it, as the front ends do.
#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

class PollerTest : public SimRunTest {
  protected:
    // What the poller saw: every percent, every line, and the outcome once finished.
    struct Seen {
        std::vector<std::wstring> lines;
        std::vector<uint8_t> percents;
        IspStatus status = ISP_STATUS_IDLE;
        uint8_t finalPercent = 0;
        int32_t code = 0;
        std::wstring text;
    };

    // Runs the engine on a worker thread while this thread's poller reads it.
    Seen RunPolled() {
        Seen seen;
        std::atomic<bool> started{false};
        std::thread poller([&] {
            while (!started.load()) {
                std::this_thread::yield();
            }
            std::wstring line;
            for (;;) {
                const IspStatus status = Engine::GetIspStatus();
                seen.percents.push_back(Engine::GetProgressPercent());
                for (IspPort p = 0; p < 3; ++p) {
                    Engine::GetPortStatus(p);
                }
                while (Engine::GetNextLogLine(line)) {
                    seen.lines.push_back(line);
                }
                if (status == ISP_STATUS_DONE || status == ISP_STATUS_FAILED) {
                    // Finished: the log, the progress and the error are final.
                    while (Engine::GetNextLogLine(line)) {
                        seen.lines.push_back(line);
                    }
                    seen.status = status;
                    seen.finalPercent = Engine::GetProgressPercent();
                    seen.percents.push_back(seen.finalPercent);
                    seen.code = Engine::GetIspErrorCode();
                    seen.text = Engine::GetIspErrorText();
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
        EXPECT_TRUE(worker);
        if (worker) {
            worker->Wait();
        } else {
            started.store(true);
        }
        poller.join();
        return seen;
    }
};

TEST_F(PollerTest, PollerSeesMonotonicProgressAndAFinalRecordOnceFinished) {
    Assign(ISP_PORT_HOST, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));
    Assign(ISP_PORT_1, SimImage(sim::ChipType::Kivrat4953, {2, 1, 1}, 0x0101));
    Assign(ISP_PORT_2, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));
    // Port#2's erase is never acknowledged: the run fails at its end with a known first error.
    dock->Inject(sim::Fault(sim::FaultKind::EraseNoAck).At(sim::Unit::Port2));

    const Seen seen = RunPolled();

    EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    EXPECT_LT(seen.percents.back(), 100);
    EXPECT_EQ(seen.code, 1);
    EXPECT_EQ(seen.text, L"EraseFlash: Timeout! (SPI flash might need more time to complete.)");
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_FAILED);
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.front(), L"Start ZELT ISP...\r\n");
    EXPECT_EQ(seen.lines.back(), L"Erasing flash... failed!\r\n");
    std::wstring more;
    EXPECT_FALSE(Engine::GetNextLogLine(more));
}

// The percent reaches 100 before the status turns done, so a poller that sees it done sees 100.
TEST_F(PollerTest, SuccessfulRunIsAtOneHundredPercentOnceDone) {
    Assign(ISP_PORT_HOST, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));
    Assign(ISP_PORT_2, SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0));

    const Seen seen = RunPolled();

    EXPECT_EQ(seen.status, ISP_STATUS_DONE);
    EXPECT_EQ(seen.finalPercent, 100);
    EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    EXPECT_EQ(seen.code, 0);
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.back(), L"Chip reset... done!\r\n");
    std::wstring more;
    EXPECT_FALSE(Engine::GetNextLogLine(more));
}

}  // namespace
}  // namespace isptest
