// The host's side of the wire for tests: sends what the ISP engine sends, byte for byte, so the
// simulated chips can be driven and checked without the engine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/hub_dock.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

class HostSide {
  public:
    explicit HostSide(sim::HubDock& dock) : dock_(dock) {}

    // DDC/CI: one framed command written to `addr`.
    sim::Transfer Send(uint8_t addr, const Bytes& command);
    // One reply read at `addr` as it stands on the wire (empty when the read failed).
    Bytes Read(uint8_t addr);
    // Command then reply; true when the reply is the ACK.
    bool Acked(uint8_t addr, const Bytes& command);
    // Command then reply; the reply's payload (count byte, echo, data), empty if none.
    Bytes Query(uint8_t addr, const Bytes& command);

    // Native AUX.
    Bytes AuxRead(uint32_t addr, size_t n);
    void AuxWrite(uint32_t addr, const Bytes& bytes);

    // The ISP start: enter, initialisation, driver upload in 117-byte RAM writes, boot.
    bool StartDriver(uint8_t addr, sim::ChipType type, const Bytes& driverFile);
    // Mailbox steps, with the mailbox found through DPCD 0x40C.
    bool FindMailbox();
    void MailboxCommand(const Bytes& command);  // length byte written last
    Bytes AckArea(size_t n) { return AuxRead(ackAddr_, n); }
    bool ClearAck();
    bool FlashId(uint16_t* id);
    bool Erase(uint16_t area);
    // Writes image[from, to) at flash offset `from` in the engine's blocks; blank ones skipped.
    bool WriteImage(const Bytes& image, uint32_t flashBase, uint32_t from, uint32_t to);
    bool WriteBlock(uint32_t flashAddr, std::span<const uint8_t> data, bool spoilCrc = false);
    bool Reset();

    uint32_t window() const { return window_; }
    uint16_t windowSize() const { return windowSize_; }
    uint32_t ackAddr() const { return ackAddr_; }

  private:
    bool WaitAck(int polls);
    sim::HubDock& dock_;
    uint32_t window_ = 0x20000;
    uint16_t windowSize_ = 512;
    uint32_t ackAddr_ = 0x10000;
};

Bytes Frame(uint8_t addr, const Bytes& command);
// head followed by tail.
Bytes Concat(const Bytes& head, std::span<const uint8_t> tail);
uint16_t Crc(std::span<const uint8_t> bytes);

}  // namespace simtest
