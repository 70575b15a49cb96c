// What the engine's tests share: access to the engine's single steps, a fixture with a
// virtual clock and a fake back end, and builders of firmware and driver images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "tests/isp/fake_gfx.h"

namespace isptest {

// The engine with its single steps and state in reach.
struct Engine : ZeltAuxIsp {
    using ZeltAuxIsp::AckPoll;
    using ZeltAuxIsp::AddLogLine;
    using ZeltAuxIsp::AddProgress;
    using ZeltAuxIsp::AssignBootCodeBuffer;
    using ZeltAuxIsp::CalcCrc16;
    using ZeltAuxIsp::CancelAuxForwarding;
    using ZeltAuxIsp::ClearAuxAck;
    using ZeltAuxIsp::DelayMs;
    using ZeltAuxIsp::EnableAuxForwarding;
    using ZeltAuxIsp::EraseFlash;
    using ZeltAuxIsp::EraseSpiFlash;
    using ZeltAuxIsp::EstimateProgress;
    using ZeltAuxIsp::ExecuteFwWriteBlock;
    using ZeltAuxIsp::ExecutePortIsp;
    using ZeltAuxIsp::ExecuteRamWriteBlock;
    using ZeltAuxIsp::ExecuteRegisterRead;
    using ZeltAuxIsp::FindFwEnd;
    using ZeltAuxIsp::FormatFwBlock;
    using ZeltAuxIsp::FormatRamReadCmd;
    using ZeltAuxIsp::GetDpcdBufferInfo;
    using ZeltAuxIsp::GetFlashID;
    using ZeltAuxIsp::InitIsp;
    using ZeltAuxIsp::IsChipTypeMatched;
    using ZeltAuxIsp::kEnterIspCmd;
    using ZeltAuxIsp::kLeaveIspCmd;
    using ZeltAuxIsp::LogBootCodeVersions;
    using ZeltAuxIsp::m_aPort;
    using ZeltAuxIsp::m_byDdcAddr;
    using ZeltAuxIsp::m_byWorkBuf;
    using ZeltAuxIsp::m_nAckAddr;
    using ZeltAuxIsp::m_nCmdWinAddr;
    using ZeltAuxIsp::m_nCmdWinSize;
    using ZeltAuxIsp::m_nCurChipType;
    using ZeltAuxIsp::m_nCurDriverSize;
    using ZeltAuxIsp::m_nCurFwLength;
    using ZeltAuxIsp::m_nCurUpdateMode;
    using ZeltAuxIsp::m_nEraseEstimate;
    using ZeltAuxIsp::m_nFlashBase;
    using ZeltAuxIsp::m_nFlashEraseTime;
    using ZeltAuxIsp::m_nHalfStatusAddr;
    using ZeltAuxIsp::m_nNextIspDelay;
    using ZeltAuxIsp::m_nProgressDone;
    using ZeltAuxIsp::m_nProgressTotal;
    using ZeltAuxIsp::m_pCurBootCode;
    using ZeltAuxIsp::m_pCurDriver;
    using ZeltAuxIsp::m_pCurFw;
    using ZeltAuxIsp::MoveAppTrailer;
    using ZeltAuxIsp::ParseBinTrailer;
    using ZeltAuxIsp::ProbeChipType;
    using ZeltAuxIsp::ReadChipInfo;
    using ZeltAuxIsp::ReadChipMemory;
    using ZeltAuxIsp::ReadDdcAck;
    using ZeltAuxIsp::ReadDdcReply;
    using ZeltAuxIsp::ReadOnBoardBootCodeVersion;
    using ZeltAuxIsp::SelectUpdateMode;
    using ZeltAuxIsp::SendFwPayload;
    using ZeltAuxIsp::SendIspDdcCmd;
    using ZeltAuxIsp::SendReset1Cmd;
    using ZeltAuxIsp::SetChipParams;
    using ZeltAuxIsp::SetIspError;
    using ZeltAuxIsp::WaitAuxAck;
    using ZeltAuxIsp::WriteFw;
};

class IspTest : public ::testing::Test {
  protected:
    IspTest() {
        Engine::SetGfxLib(&gfx);
        Engine::SetPrintTimeStamp(0);
    }
    ~IspTest() override { Engine fresh; }  // leave the one engine as a fresh program has it

    // Every log line handed out since the last call.
    std::vector<std::wstring> Log() {
        std::vector<std::wstring> lines;
        std::wstring line;
        while (Engine::GetNextLogLine(line)) {
            lines.push_back(line);
        }
        return lines;
    }
    // A fresh engine on a fresh back end, as for a test of its own.
    void Restart() {
        Engine fresh;
        gfx = FakeGfx();
        Engine::SetGfxLib(&gfx);
        Engine::SetPrintTimeStamp(0);
    }
    uint64_t SpinsOf(uint64_t ms) const;
    uint64_t SleepsOf(uint64_t ms) const;

    platform::VirtualClockScope clock;
    platform::VirtualClock& clock_ = clock.clock();
    Engine engine;  // its construction resets the engine to its defaults
    FakeGfx gfx;
};

// Firmware file builder: `content` non-blank bytes from offset 0, the rest 0xFF, and the
// trailer of the signature; bootVersion > 0 adds the boot-code marker and its version.
struct FwSpec {
    const char* sig = "SRVN";
    uint32_t size = 0x40000;
    uint32_t content = 0x10000;
    uint16_t bootVersion = 0;
    uint8_t t[3] = {0x21, 0x43, 0x05};  // trailer version bytes (t0, t1 without a boot block)
    uint8_t a[3] = {0x11, 0x22, 0x33};  // application trailer with a boot block
    bool blankStart = false;            // first four bytes FF (KVRT: the 4953 part)
};
std::vector<uint8_t> FwImage(const FwSpec& spec);
// A driver without a size header (byte 0 is nonzero).
std::vector<uint8_t> DriverImage(uint32_t size);

}  // namespace isptest
