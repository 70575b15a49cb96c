/*
 * Tests the engine's setters and their limits, its delays and log queue, and whole ExecuteIsp runs
 * against the fake back end for the Host and the two ports behind it. The fixture assigns a
 * firmware image and a 0x800-byte driver to a port. ExecuteIsp then picks the ports to program,
 * programs them, and leaves status, progress, log lines and error codes to be read afterwards.
 * Faults come through the fake's fail hook, which also serves as a probe of engine state at each
 * transfer.
 */
#include <algorithm>

#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::wstring>;

class EngineTest : public IspTest {
  protected:
    // The firmware image is kept in the fixture array by port, so image[0] is the Host's and can
    // later be compared with the fake's flash; either assignment failing ends the test here.
    void Assign(IspPort port, const FwSpec& spec = FwSpec{}) {
        image[port] = FwImage(spec);
        BinInfo info;
        ASSERT_TRUE(Engine::AssignFwBuffer(port, image[port].data(), image[port].size(), info));
        const Bytes driver = DriverImage(0x800);
        ASSERT_TRUE(Engine::AssignDriverBuffer(port, driver.data(), driver.size()));
    }
    Bytes image[3];
};

TEST_F(EngineTest, Setters) {
    // Erase time is clamped into 300..30000: 100 becomes 300 and 40000 becomes 30000.
    Engine::SetFlashEraseTime(100);
    EXPECT_EQ(Engine::m_nFlashEraseTime, 300);
    Engine::SetFlashEraseTime(40000);
    EXPECT_EQ(Engine::m_nFlashEraseTime, 30000);
    Engine::SetNextIspDelay(501);
    EXPECT_EQ(Engine::m_nNextIspDelay, 501);
    // 500 is not taken, and the delay keeps its earlier 501.
    Engine::SetNextIspDelay(500);
    EXPECT_EQ(Engine::m_nNextIspDelay, 501);
    // A null back end is refused and the one already attached stays in use, which the DDC command
    // after it shows.
    EXPECT_FALSE(Engine::SetGfxLib(nullptr));
    EXPECT_TRUE(Engine::SendIspDdcCmd(Engine::kEnterIspCmd));  // still attached
    // Ports 3 and -1 are out of range; the Host keeping its boot-code flag of 1 shows the -1 call
    // changed nothing.
    Engine::SetDdc2biAddr(3, 0x10);
    Engine::SetDdc2biAddr(ISP_PORT_1, 0x6A);
    EXPECT_EQ(Engine::m_aPort[ISP_PORT_1].ddcAddr, 0x6A);
    Engine::SetProgBootCode(-1, 0);
    Engine::SetProgBootCode(ISP_PORT_2, 0);
    EXPECT_EQ(Engine::m_aPort[ISP_PORT_2].progBootCode, 0);
    EXPECT_EQ(Engine::m_aPort[ISP_PORT_HOST].progBootCode, 1);
    EXPECT_EQ(Engine::GetPortStatus(3), ISP_STATUS_NOT_SELECTED);
}

TEST_F(EngineTest, DelayMsSpinsShortWaitsAndSleepsLongOnes) {
    // Zero records no wait. 49 ms is spun and 50 ms is slept, so the switch from spinning to
    // sleeping happens at 50.
    Engine::DelayMs(0);
    EXPECT_TRUE(clock_.Waits().empty());
    const uint64_t before = clock_.ElapsedUs();
    Engine::DelayMs(49);
    EXPECT_GE(clock_.ElapsedUs() - before, 49000u);
    Engine::DelayMs(50);
    const auto waits = clock_.Waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].kind, platform::WaitRecord::Kind::Spin);
    EXPECT_EQ(waits[0].microseconds, 49000u);
    EXPECT_EQ(waits[1].kind, platform::WaitRecord::Kind::Sleep);
    EXPECT_EQ(waits[1].microseconds, 50000u);
}

TEST_F(EngineTest, LogLinesAndTimeStamps) {
    // Time stamps render the local time as [HH:MM:SS.mmm], here 09:05:03 with 42 ms.
    clock_.SetLocalTime({2026, 1, 2, 9, 5, 3, 42});
    Engine::SetPrintTimeStamp(1);
    Engine::SetIspError(0, L"");
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), Lines{L"[09:05:03.042] No available device!\r\n"});
    std::wstring line = L"kept";
    // With the queue empty, GetNextLogLine returns false and leaves its argument untouched.
    EXPECT_FALSE(Engine::GetNextLogLine(line));
    EXPECT_EQ(line, L"kept");
    // Lines added after the reader caught up are still handed out, in order.
    Engine::SetPrintTimeStamp(0);
    Engine::AddLogLine(L"one\r\n");
    Engine::AddLogLine(L"two\r\n");
    EXPECT_EQ(Log(), (Lines{L"one\r\n", L"two\r\n"}));
}

TEST_F(EngineTest, NothingAssigned) {
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), Lines{L"No available device!\r\n"});
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    for (IspPort p = 0; p < 3; ++p) {
        EXPECT_EQ(Engine::GetPortStatus(p), ISP_STATUS_NOT_SELECTED);
    }
    EXPECT_EQ(Engine::GetProgressPercent(), 0);
    // With no port assigned, the engine makes no transfer at all.
    EXPECT_TRUE(gfx.calls.empty());
}

TEST_F(EngineTest, NoBackEndAttached) {
    Assign(ISP_PORT_HOST);
    // Constructing an Engine resets its static state, so the time-stamp setting and the assignment
    // are made again after it, and the run fails with GFX_NOT_READY.
    Engine fresh;  // defaults: no back end
    Engine::SetPrintTimeStamp(0);
    Assign(ISP_PORT_HOST);
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), Lines{L"No available device!\r\n"});
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_NOT_READY);
}

TEST_F(EngineTest, FilesForOtherChips) {
    FwSpec velquin;
    // A signature other than the on-board chip's gets each port's file rejected, and with none
    // left the run ends before any programming.
    velquin.sig = "VLQN";
    Assign(ISP_PORT_HOST, velquin);
    Assign(ISP_PORT_1, velquin);
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), (Lines{L"Host F/W BIN file not matched with on-board chip!\r\n",
                            L"Port#1 F/W BIN file not matched with on-board chip!\r\n",
                            L"No available ISP file!\r\n"}));
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
}

TEST_F(EngineTest, HostRunProgramsTheFlash) {
    Assign(ISP_PORT_HOST);
    std::vector<uint8_t> percents;
    // The fail hook is used only as a probe: it records the progress percent at each transfer and
    // lets every transfer pass.
    gfx.fail = [&percents](const Call&) {
        percents.push_back(Engine::GetProgressPercent());
        return GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_NOT_SELECTED);
    EXPECT_EQ(Engine::GetProgressPercent(), 100);
    // Progress never goes back and stays under 100 while transfers are still running.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.back(), 100);
    EXPECT_EQ(Log(), (Lines{
                         L"Start ZELT ISP...\r\n",
                         L"ISP on [Host]:\r\n",
                         L"No boot-code on both on-board and BIN file!\r\n",
                         L"ISP initialization... done!\r\n",
                         L"Loading ISP driver... started\r\n",
                         L"Loading ISP driver... done!\r\n",
                         L"Booting up ISP driver... started\r\n",
                         L"Booting up ISP driver... done!\r\n",
                         L"Get Flash ID... started\r\n",
                         L"Flash ID: 0xEF40\r\n",
                         L"Erase full SPI flash!\r\n",
                         L"Erasing flash (FFFF)... started\r\n",
                         L"Erasing flash... done!\r\n",
                         L"Writing F/W... started\r\n",
                         L"Writing F/W... done!\r\n",
                         L"Chip reset... done!\r\n",
                     }));
    // The Host's image must land in the fake's flash byte for byte, with no CRC mismatch and one
    // chip reset.
    EXPECT_TRUE(std::equal(image[0].begin(), image[0].end(), gfx.flash.begin()));
    EXPECT_EQ(gfx.crcErrors, 0);
    EXPECT_EQ(gfx.resets, 1);
    // Buffers are freed: a second run without new assignments programs nothing.
    Engine::ExecuteIsp();
    EXPECT_EQ(Log(), Lines{L"No available device!\r\n"});
    EXPECT_EQ(Engine::GetIspErrorCode(), 0);
}

TEST_F(EngineTest, HostFailureLeavesThePortsIdle) {
    Assign(ISP_PORT_HOST);
    Assign(ISP_PORT_2);
    // Fails the one-byte write, made with no forwarding, at the start of the fake's mailbox window
    // that sends the erase command. The Host fails during erase, the other assigned port is left
    // idle, and no Host re-boot is logged.
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxWrite && c.forwarded == 0 && c.addr == 0x20000 && c.length == 1 &&
                       c.data[0] == 0x05
                   ? GFX_LIB_ERROR
                   : GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_IDLE);
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Host device re-booting...\r\n"), 0);
    EXPECT_EQ(log.back(), L"Erasing flash... failed!\r\n");
    EXPECT_EQ(Engine::GetIspErrorText(), L"EraseFlash: Sending cmd failed!");
    EXPECT_LT(Engine::GetProgressPercent(), 100);
}

TEST_F(EngineTest, Port1FailureDoesNotStopPort2) {
    Assign(ISP_PORT_HOST);
    Assign(ISP_PORT_1);
    Assign(ISP_PORT_2);
    gfx.fail = [](const Call& c) {
        // Fails the 5-byte AUX reads made while port 1 is forwarded, the size of the fake's Flash
        // ID answer. Only port 1 fails, port 2 is still programmed, and the overall status is
        // failed because one port failed.
        return c.forwarded == 1 && c.kind == Kind::AuxRead && c.length == 5 ? GFX_LIB_ERROR
                                                                            : GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_HOST), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_1), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    EXPECT_EQ(Engine::GetIspErrorText(), L"GetFlashID: Reading data failed!");
    const Lines log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Host device re-booting...\r\n"), 1);
    EXPECT_EQ(SleepsOf(3000), 1u);
    // The port chips were reached through the Host and released afterwards.
    EXPECT_EQ(gfx.forwarded, 0);
}

TEST_F(EngineTest, ForwardingFailureOfAPort) {
    Assign(ISP_PORT_2);
    int switches = 0;
    // Forwarding works for the chip read at the start, then fails for the programming.
    gfx.fail = [&switches](const Call& c) {
        // The first 0x61 write, made while the run reads the chip, passes; every later one fails.
        return c.kind == Kind::DdcWrite && c.data.size() > 6 && c.data[6] == 0x61 && ++switches > 1
                   ? GFX_LIB_ERROR
                   : GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetPortStatus(ISP_PORT_2), ISP_STATUS_FAILED);
    EXPECT_EQ(Log(),
              (Lines{L"Start ZELT ISP...\r\n", L"Forwarding AUX to port#2 ... failed!\r\n"}));
    const auto writes = gfx.CallsOf(Kind::DdcWrite);
    // Even after the forwarding failure, the run's last DDC write is the 0x0A command to DDC
    // address 0x60.
    EXPECT_EQ(writes.back().data[6], 0x0A);  // the leave command all the same
    EXPECT_EQ(writes.back().addr, 0x60u);
}

// Back ends reset their error at each transfer; the engine keeps it as it was.
TEST_F(EngineTest, BackEndErrorIsKeptWithCode6) {
    Assign(ISP_PORT_HOST);
    // The hook clears the fake's error on every transfer, then fails the two-byte AUX write at
    // window offset 1 with vendor code -5. The engine must copy that code and text when it records
    // the failure, because the back end reads 0 by the end.
    gfx.fail = [this](const Call& c) {
        gfx.ClearError();
        if (c.kind == Kind::AuxWrite && c.addr == 0x20001 && c.length == 2) {
            return gfx.VendorFailure(-5, L"AUX write timed out");
        }
        return GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspErrorCode(), GFX_LIB_ERROR);
    EXPECT_EQ(Engine::GetIspErrorText(), L"ExecuteFwWriteBlock (0x0): Sending cmd failed!");
    EXPECT_EQ(Engine::GetGfxErrorCode(), -5);
    EXPECT_EQ(Engine::GetGfxErrorText(), L"AUX write timed out");
    EXPECT_EQ(gfx.GetErrorCode(), 0);  // what reading the back end at the end would show
    // A later record of another code leaves it alone; a clear empties it.
    Engine::SetIspError(7, L"later");
    EXPECT_EQ(Engine::GetGfxErrorCode(), -5);
    BinInfo info;
    // AssignFwBuffer clears the copied back-end error and text.
    Engine::AssignFwBuffer(ISP_PORT_HOST, image[0].data(), image[0].size(), info);
    EXPECT_EQ(Engine::GetGfxErrorCode(), 0);
    EXPECT_EQ(Engine::GetGfxErrorText(), L"");
}

TEST_F(EngineTest, RunStartsFromAClearState) {
    Assign(ISP_PORT_HOST);
    gfx.fail = [](const Call& c) {
        return c.kind == Kind::AuxRead && c.addr == 0x40C ? GFX_LIB_ERROR : GFX_OK;
    };
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_FAILED);
    EXPECT_NE(Engine::GetIspErrorCode(), 0);
    // A leftover back-end code of 99 must be cleared by the next run; Log() drains the failed
    // run's lines so the first line read is the new run's.
    gfx.errorCode = 99;
    gfx.fail = nullptr;
    Log();
    Assign(ISP_PORT_HOST);
    Engine::ExecuteIsp();
    EXPECT_EQ(Engine::GetIspStatus(), ISP_STATUS_DONE);
    EXPECT_EQ(Engine::GetIspErrorCode(), 0);
    EXPECT_EQ(gfx.errorCode, 0);  // the run cleared the back end's error
    EXPECT_EQ(Log().front(), L"Start ZELT ISP...\r\n");
}

}  // namespace
}  // namespace isptest
