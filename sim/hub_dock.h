// The simulated dock as the graphics transport reaches it: the Host chip and the two port chips
// behind the Host's AUX forwarding router. Every transfer is checked, can be made to fail,
// costs virtual time and is traced. Thread-safe; transfers are serialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "sim/faults.h"
#include "sim/hub_chip.h"
#include "sim/trace.h"

namespace sim {

struct Transfer {  // how the dock answered one transfer
    Wire wire = Wire::Ack;
    int result = 0;      // with Wire::Fail: the transport result a test chose (e.g. 6 or 7)
    int vendorCode = 0;  // vendor status the transport should record with a Nack/Defer/Fail
    bool ok() const { return wire == Wire::Ack; }
};

constexpr uint8_t kForwardingAddr = 0x60;

struct DockConfig {
    uint8_t hostAddr = 0x6E;  // the Host's own DDC2Bi address (it also answers at 0x60)
    ChipConfig host;
    std::optional<ChipConfig> port1, port2;
    // When set, Port#1 answers only while this says it is powered (the dock's GPIO line, which
    // the version pass switches on through the outside updater); otherwise it is silent.
    std::function<bool()> port1Powered;
    // A Sorvin Host, a Kivrat [4953] on port 1 and a Sorvin on port 2, all with blank flash.
    static DockConfig Default();
};

class HubDock {
  public:
    explicit HubDock(const DockConfig& config = DockConfig::Default());
    HubDock(const HubDock&) = delete;
    HubDock& operator=(const HubDock&) = delete;

    // One DDC/CI message (0x51 source byte .. checksum) written to an 8-bit DDC address.
    Transfer DdcWrite(uint8_t ddcAddr, const uint8_t* msg, size_t len);
    // One DDC/CI reply as it stands on the wire (source byte, length byte, data, checksum), at
    // most `cap` bytes copied into buf; *len receives the number of bytes delivered.
    Transfer DdcRead(uint8_t ddcAddr, uint8_t* buf, size_t cap, size_t* len);
    // Native AUX access to DPCD addresses (up to 20 bits), any length.
    Transfer NativeRead(uint32_t dpcdAddr, uint8_t* buf, size_t len);
    Transfer NativeWrite(uint32_t dpcdAddr, const uint8_t* data, size_t len);

    // The chip of a unit; null when the dock has none there. Use while no transfer runs.
    HubChip* Chip(Unit unit);
    const HubChip* Chip(Unit unit) const;
    uint8_t HostAddr() const { return hostAddr_; }
    int ForwardedPort() const;  // 0: forwarding off
    // DDC/CI framing and protocol violations of all chips.
    int Violations() const;

    void SetTiming(const Timing& timing);
    Timing GetTiming() const;

    int Inject(FaultSpec fault);  // its id
    int Fired(int id) const;
    int FiredOfKind(FaultKind kind) const;
    void ClearFaults();

    void SetTracing(bool on);  // on from the start
    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    bool WriteTrace(const std::string& path) const;

    // The dock's lasting state: chip types, identities and flash contents.
    DockConfig State() const;

  private:
    Unit RouteDdc(uint8_t ddcAddr) const;
    Unit RouteNative() const;
    Occasion Begin(TransferKind kind, uint32_t address, const uint8_t* data, size_t len);
    Transfer End(const Occasion& at, const uint8_t* bytes, size_t len, Transfer outcome);
    std::optional<Transfer> WireFault(const Occasion& at);
    void Forwarding(const Occasion& at, std::span<const uint8_t> command);
    size_t BuildReply(const Occasion& at, HubChip& chip, uint8_t* out);

    // Held across the dock's transfers, which take time on the clock.
    mutable platform::Mutex mutex_;
    uint8_t hostAddr_;
    std::function<bool()> port1Powered_;
    std::unique_ptr<HubChip> chips_[3];
    int forwarded_ = 0;
    int hostBoots_ = 0;
    int deferReads_ = 0;  // ForwardDefer: reads at the Host still to defer (-1: until a write)
    Timing timing_;
    FaultPlan faults_;
    bool tracing_ = true;
    std::vector<TraceEntry> trace_;
};

}  // namespace sim
