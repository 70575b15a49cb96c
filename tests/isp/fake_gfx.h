// A scripted stand-in for a graphics back end with one small hub chip model behind it: it
// answers DDC/CI commands, serves a DPCD space with the ISP driver's mailbox, records every
// transfer and lets a test fail any of them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/isp/test_gfx.h"

namespace isptest {

enum class Kind { DdcRead, DdcWrite, AuxRead, AuxWrite };

struct Call {
    Kind kind;
    uint32_t addr;
    std::vector<uint8_t> data;  // written bytes; for reads, what was handed back
    int32_t length = 0;         // asked length (AUX reads)
    int forwarded = 0;          // the Host's forwarding at the time (0: none)
};

// A DDC/CI reply as it is on the wire: address, length byte, C2 00 00, payload, checksum.
std::vector<uint8_t> DdcReply(uint8_t addr, const std::vector<uint8_t>& payload);
std::vector<uint8_t> DdcAck(uint8_t addr);
std::vector<uint8_t> DdcNull(uint8_t addr);
// CRC-16 of the chip's check field (poly 0x1021, start 0x1021), written independently here.
uint16_t Crc16(const uint8_t* data, size_t n);

struct ScriptedRead {
    GfxResult result = GFX_OK;
    std::vector<uint8_t> bytes;  // raw reply; handed over under the DdcAuxRead contract
};

class FakeGfx : public TestGfx {
  public:
    FakeGfx();

    // --- the chip model ---
    std::map<uint16_t, uint16_t> regs{{0xC802, 0x0000}, {0x8002, 0x4300}};  // a Sorvin
    std::vector<uint8_t> memory;  // chip memory for memory reads, from address 0
    std::vector<uint8_t> dpcd;    // 1 MiB of DPCD space
    std::vector<uint8_t> flash;   // 512 KiB of flash
    uint32_t flashBase = 0x400000;
    uint8_t flashId[2] = {0xEF, 0x40};
    int erases = 0;
    int resets = 0;
    int crcErrors = 0;
    int blocksWritten = 0;
    std::vector<uint16_t> eraseAreas;
    bool mailboxAnswers = true;  // false: the chip never ACKs a payload
    int forwarded = 0;           // port whose forwarding the Host has on

    // --- scripting and faults ---
    std::deque<ScriptedRead> ddcScript;  // handed out before the model's own replies
    // Return non-OK to fail a transfer before it has any effect (the call is still recorded).
    std::function<GfxResult(const Call&)> fail;
    // Called after a successful AUX read, to change what the engine sees.
    std::function<void(uint32_t addr, uint8_t* buf, int32_t n)> tamperRead;

    std::vector<Call> calls;
    std::vector<Call> CallsOf(Kind kind) const;
    void SetDescriptor(uint32_t winAddr, uint16_t winSize, uint32_t ackAddr, uint16_t ackSize);
    void SetBranchId(const char id[6], uint8_t hw, uint8_t b7, uint8_t b8, uint8_t b9);

    // --- GfxLib ---
    GfxResult DdcAuxRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) override;
    GfxResult DdcAuxWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) override;
    GfxResult NativeAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) override;
    GfxResult NativeAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) override;

  private:
    enum class Mailbox { Idle, Header, Payload };
    void React(uint32_t addr, const uint8_t* data, int32_t length);
    uint32_t Le(uint32_t addr, int bytes) const;
    std::deque<std::vector<uint8_t>> pending_;  // replies the chip has ready
    Mailbox mailbox_ = Mailbox::Idle;
    uint32_t headerAddr_ = 0;
    uint32_t headerCount_ = 0;
};

}  // namespace isptest
