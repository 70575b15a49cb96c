/*
 * Sorts each transfer that reaches the simulated dock into an ISP phase, so a fault can be aimed
 * at one phase. Observer wraps Observe in a fault condition that always answers false, so it
 * watches every transfer without firing; In builds conditions that ask Holds. Observe and Holds
 * share the current phase, chip and version-pass flag. The observer must be injected before other
 * faults so their conditions see the phase of the transfer being asked about. A transfer that
 * matches no rule keeps the phase before it.
 */
#include "tests/e2e/phase_tracker.h"

namespace e2e {

namespace {

// Where the simulated chips' ISP driver keeps its mailbox (sim::MailboxLayout's defaults).
constexpr uint32_t kAuxWinPointer = 0x40C;
constexpr uint32_t kDescriptor = 0x30000;
constexpr uint32_t kCommandBody = 0x20001;  // a command's bytes after its length byte
constexpr uint32_t kForwardingAddr = 0x60;

}  // namespace

const char* PhaseName(Phase phase) {
    static const char* const kNames[kPhaseCount] = {
        "version pass", "chip info", "session", "driver upload", "boot",
        "mailbox",      "flash ID",  "erase",   "block writes",  "reset"};
    // Indexed by the enum's order, so this list must follow Phase's declaration order.
    return kNames[static_cast<int>(phase)];
}

sim::FaultSpec PhaseTracker::Observer(const std::shared_ptr<PhaseTracker>& tracker) {
    return sim::Fault(sim::FaultKind::Nack).When([tracker](const sim::TransferInfo& t) {
        tracker->Observe(t);
        return false;
    });
}

std::function<bool(const sim::TransferInfo&)> PhaseTracker::In(
    const std::shared_ptr<PhaseTracker>& tracker, Phase phase, sim::Unit chip) {
    // The shared pointer keeps the tracker alive for as long as the dock holds the condition.
    return [tracker, phase, chip](const sim::TransferInfo&) { return tracker->Holds(phase, chip); };
}

bool PhaseTracker::Holds(Phase phase, sim::Unit chip) const {
    if (chip != sim::Unit::None && chip != chip_) {
        return false;
    }
    // Worker phases never match on the main thread, even though main-thread transfers still move
    // phase_.
    return phase == Phase::VersionPass ? versionPass_ : !versionPass_ && phase == phase_;
}

void PhaseTracker::Observe(const sim::TransferInfo& t) {
    versionPass_ = std::this_thread::get_id() == main_;
    chip_ = t.unit;
    uint8_t carried = 0;
    switch (t.kind) {
        case sim::TransferKind::DdcWrite: {
            // The length check also covers the data[7] read below; a short write gets opcode 0 and
            // changes no phase.
            const uint8_t opcode = t.length > 7 ? t.data[6] : 0;
            carried = kDdcWrite;
            if (t.address == kForwardingAddr && (opcode == 0x61 || opcode == 0x62)) {
                chip_ = static_cast<sim::Unit>(t.data[7]);  // the port it switches
                phase_ = Phase::Session;
                carried |= kForwarding;
            } else if (opcode == 0x06 || opcode == 0x52) {
                phase_ = Phase::ChipInfo;
            } else if (opcode == 0x09 || opcode == 0x0A || opcode == 0x20) {
                phase_ = Phase::Session;
            } else if (opcode == 0x13) {
                phase_ = Phase::DriverUpload;
            } else if (opcode == 0x1D) {
                phase_ = Phase::Boot;
            }
            break;
        }
        case sim::TransferKind::NativeRead:
            carried = kNativeRead;
            // Ten addresses, 0x503 up to and including 0x50C.
            if (t.address >= 0x503 && t.address < 0x50D) {
                phase_ = Phase::ChipInfo;
            } else if (t.address == kAuxWinPointer ||
                       (t.address >= kDescriptor && t.address < kDescriptor + 12)) {
                phase_ = Phase::MailboxDiscovery;
            }
            break;
        case sim::TransferKind::NativeWrite:
            carried = kNativeWrite;
            // The length check guards the data[0] read.
            if (t.address == kCommandBody && t.length > 0) {
                switch (t.data[0]) {
                    case 0x1C:
                        phase_ = Phase::FlashId;
                        break;
                    case 0x19:
                        phase_ = Phase::Erase;
                        break;
                    case 0x10:
                        phase_ = Phase::BlockWrites;
                        break;
                    case 0x20:
                        phase_ = Phase::Reset;
                        break;
                    default:
                        break;
                }
            }
            break;
        case sim::TransferKind::DdcRead:
            carried = kDdcRead;  // the reply to the command before it
            break;
    }
    // Version-pass transfers are counted under VersionPass, whatever phase_ holds.
    carried_[static_cast<int>(versionPass_ ? Phase::VersionPass : phase_)] |= carried;
}

}  // namespace e2e
