// Where the ISP protocol stands at each transfer that reaches the simulated dock, so a fault can be
// aimed at one phase of it: the version pass (every transfer of the program's main thread), and on
// the ISP worker the chip information, the ISP session (enter, init, leave, the Host's AUX
// forwarding), the driver upload, its boot, the mailbox's discovery and its commands: flash ID,
// erase, block writes and reset. A transfer belongs to the phase of the command it carries or
// answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "sim/faults.h"

namespace e2e {

enum class Phase {
    VersionPass,
    ChipInfo,
    Session,
    DriverUpload,
    Boot,
    MailboxDiscovery,
    FlashId,
    Erase,
    BlockWrites,
    Reset,
};
inline constexpr int kPhaseCount = 10;
const char* PhaseName(Phase phase);

class PhaseTracker {
  public:
    // `versionPassThread`: the program's main thread.
    explicit PhaseTracker(std::thread::id versionPassThread) : main_(versionPassThread) {}

    // A fault that never fires and sees every transfer that reaches the dock: inject it into the
    // dock before any other fault, so the phase is known when their conditions are asked.
    static sim::FaultSpec Observer(const std::shared_ptr<PhaseTracker>& tracker);
    // A fault's condition: a transfer of the phase for this chip (Unit::None: any chip).
    static std::function<bool(const sim::TransferInfo&)> In(
        const std::shared_ptr<PhaseTracker>& tracker, Phase phase, sim::Unit chip);

    // The kinds of transfer a phase was seen to carry (read once the run is over).
    enum Carried : uint8_t {
        kDdcWrite = 1,
        kDdcRead = 2,
        kNativeRead = 4,
        kNativeWrite = 8,
        kForwarding = 16,  // the Host's AUX forwarding switched
    };
    uint8_t CarriedIn(Phase phase) const { return carried_[static_cast<int>(phase)]; }

  private:
    void Observe(const sim::TransferInfo& t);
    bool Holds(Phase phase, sim::Unit chip) const;

    // Read and written under the dock's lock (a fault's condition runs there).
    std::thread::id main_;
    Phase phase_ = Phase::ChipInfo;  // the worker's run begins with the chip information
    bool versionPass_ = false;
    sim::Unit chip_ = sim::Unit::Host;
    std::array<uint8_t, kPhaseCount> carried_{};
};

}  // namespace e2e
