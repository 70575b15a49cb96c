/*
 * Simulates a dock of up to three hub chips (Host, Port1, Port2) behind one DDC/CI and native DPCD
 * connection. Every public transfer holds mutex_, calls Begin to let timed chip work finish and
 * route the transfer, then calls WireFault for injected or wire-level failures. Next comes the
 * chip's own work, and finally End charges the transfer's virtual time and records a trace entry.
 * The host's forwarding commands set forwarded_, which redirects later DDC and native traffic to a
 * port chip. Injected faults from faults_ alter wire outcomes and reply bytes as they are built.
 */
#include "sim/hub_dock.h"

#include <algorithm>

#include "platform/clock.h"
#include "sim/ddcci.h"

namespace sim {
namespace {

constexpr uint32_t kDpcdLimit = 0x100000;
constexpr size_t kAuxChunk = 16;

void Reseal(uint8_t* reply, size_t n) {
    // Recomputes the last byte from everything before it, so a deliberately changed field does not
    // also break the checksum.
    reply[n - 1] = static_cast<uint8_t>(0x50 ^ XorOf({reply, n - 1}));
}

}  // namespace

uint64_t TransferUs(const Timing& t, size_t len) {
    if (t.perTransferUs) {
        return *t.perTransferUs;
    }
    // At least one transaction even for zero bytes. With the defaults, 20 bytes cost 2 × 112 + 20
    // × 8 = 384 µs.
    const size_t transactions = std::max<size_t>(1, (len + kAuxChunk - 1) / kAuxChunk);
    return transactions * t.transactionUs + len * t.byteUs;
}

DockConfig DockConfig::Default() {
    DockConfig c;
    c.host.type = ChipType::Sorvin;
    // emplace builds a default ChipConfig and sets only its type.
    c.port1.emplace().type = ChipType::Kivrat4953;
    c.port2.emplace().type = ChipType::Sorvin;
    return c;
}

HubDock::HubDock(const DockConfig& config)
    : hostAddr_(config.hostAddr), port1Powered_(config.port1Powered) {
    // The host always exists; each port chip only when configured.
    chips_[0] = std::make_unique<HubChip>(config.host);
    if (config.port1) {
        chips_[1] = std::make_unique<HubChip>(*config.port1);
    }
    if (config.port2) {
        chips_[2] = std::make_unique<HubChip>(*config.port2);
    }
}

HubChip* HubDock::Chip(Unit unit) {
    const int i = static_cast<int>(unit);
    // Only indices 0..2 map to a chip, and an empty port gives nullptr.
    return i >= 0 && i < 3 ? chips_[i].get() : nullptr;
}

const HubChip* HubDock::Chip(Unit unit) const {
    return const_cast<HubDock*>(this)->Chip(unit);
}

int HubDock::ForwardedPort() const {
    std::lock_guard lock(mutex_);
    return forwarded_;
}

int HubDock::Violations() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& chip : chips_) {
        n += chip ? chip->Violations() : 0;
    }
    return n;
}

Unit HubDock::RouteDdc(uint8_t ddcAddr) const {
    // The forwarding address always reaches the host, even while a port is forwarded, so
    // forwarding can be ended.
    if (ddcAddr == kForwardingAddr) {
        return Unit::Host;
    }
    if (forwarded_ != 0) {
        // While forwarding, only the forwarded chip's own address answers and the host's address
        // gets no chip. Forwarding() sets a port only when its chip exists, so the pointer here is
        // not null.
        return chips_[forwarded_]->DdcAddr() == ddcAddr ? static_cast<Unit>(forwarded_)
                                                        : Unit::None;
    }
    return ddcAddr == hostAddr_ ? Unit::Host : Unit::None;
}

Unit HubDock::RouteNative() const {
    // All native DPCD traffic goes to the forwarded port, if any.
    return forwarded_ != 0 ? static_cast<Unit>(forwarded_) : Unit::Host;
}

Occasion HubDock::Begin(TransferKind kind, uint32_t address, const uint8_t* data, size_t len) {
    // Reading the time takes none: a transfer costs what the timing model gives, no more.
    Occasion at{
        platform::ThreadNowUs(), &faults_, &timing_, {kind, address, data, len, Unit::None}};
    for (int i = 0; i < 3; ++i) {
        if (chips_[i]) {
            Occasion own = at;
            own.info.unit = static_cast<Unit>(i);
            // Each chip is advanced with its own unit in the occasion, before routing, so timed
            // work finishes before the transfer is seen.
            chips_[i]->Advance(own);
        }
    }
    // Reboot counts boots_, so a changed count detects a re-boot between transfers.
    if (chips_[0]->Boots() != hostBoots_) {  // a re-booted Host forwards nothing
        hostBoots_ = chips_[0]->Boots();
        forwarded_ = 0;
    }
    const bool ddc = kind == TransferKind::DdcWrite || kind == TransferKind::DdcRead;
    at.info.unit = ddc ? RouteDdc(static_cast<uint8_t>(address)) : RouteNative();
    return at;
}

Transfer HubDock::End(const Occasion& at, const uint8_t* bytes, size_t len, Transfer outcome) {
    // The transfer lasts its cost from its start: the simulation's own work is part of it.
    const uint64_t cost = TransferUs(timing_, len);
    const uint64_t spent = platform::ThreadNowUs() - at.nowUs;
    // Sleeps only for the part of the cost the simulation did not already spend, and never a
    // negative amount.
    platform::PassTime(cost > spent ? cost - spent : 0);
    if (tracing_) {
        // The entry's time is the transfer's start plus its cost.
        trace_.push_back({at.info.kind, at.info.address,
                          bytes ? std::vector<uint8_t>(bytes, bytes + len) : std::vector<uint8_t>{},
                          at.info.unit, outcome.wire, outcome.result, at.nowUs + cost,
                          std::this_thread::get_id()});
    }
    return outcome;
}

std::optional<Transfer> HubDock::WireFault(const Occasion& at) {
    // An injected wire fault applies first, even to an address with no chip.
    if (const FaultSpec* f = faults_.TakeWire(at.info)) {
        switch (f->kind) {
            case FaultKind::Defer:
                return Transfer{Wire::Defer, 0, f->vendorCode};
            case FaultKind::Fail:
                return Transfer{Wire::Fail, f->result, f->vendorCode};
            default:
                return Transfer{Wire::Nack, 0, f->vendorCode};
        }
    }
    if (at.info.unit == Unit::None) {
        return Transfer{Wire::Nack};  // no chip at that address
    }
    // An empty power callback counts as powered.
    if (at.info.unit == Unit::Port1 && port1Powered_ && !port1Powered_()) {
        return Transfer{Wire::Nack};  // unpowered: it answers nothing
    }
    if (Chip(at.info.unit)->Config().silent) {
        return Transfer{Wire::Nack};
    }
    return std::nullopt;
}

Transfer HubDock::DdcWrite(uint8_t ddcAddr, const uint8_t* msg, size_t len) {
    std::lock_guard lock(mutex_);
    const Occasion at = Begin(TransferKind::DdcWrite, ddcAddr, msg, len);
    if (auto fault = WireFault(at)) {
        return End(at, msg, len, *fault);
    }
    HubChip& chip = *Chip(at.info.unit);
    if (at.info.unit == Unit::Host) {
        // Any host write ends a pending run of deferred reads.
        deferReads_ = 0;
    }
    std::span<const uint8_t> command;
    // A rejected request still ends as a successful wire transfer; only the chip's violation count
    // shows it.
    if (chip.Accept(ddcAddr, {msg, len}, &command)) {
        if (at.info.unit == Unit::Host && ddcAddr == kForwardingAddr &&
            (command[0] == 0x61 || command[0] == 0x62)) {
            Forwarding(at, command);
        } else {
            chip.Execute(at, command);
        }
    }
    return End(at, msg, len, {});
}

void HubDock::Forwarding(const Occasion& at, std::span<const uint8_t> command) {
    HubChip& host = *chips_[0];
    // A port is read only from a two-byte command; any other length leads to a NACK.
    const int port = command.size() == 2 ? command[1] : -1;
    if (faults_.Take(FaultKind::ForwardNack, at.info)) {
        host.SetReply(kNackPayload);
    } else if (const FaultSpec* f = faults_.Take(FaultKind::ForwardDefer, at.info)) {
        // A positive amount defers that many host reads; -1 defers until the next host write.
        deferReads_ = f->amount > 0 ? f->amount : -1;
    } else if ((port == 1 || port == 2) && chips_[port]) {
        // 0x61 forwards to the port and 0x62 ends forwarding, whichever port it names.
        forwarded_ = command[0] == 0x61 ? port : 0;
        host.SetReply(kAckPayload);
    } else {
        host.SetReply(kNackPayload);
    }
}

size_t HubDock::BuildReply(const Occasion& at, HubChip& chip, uint8_t* out) {
    const auto addr = static_cast<uint8_t>(at.info.address);
    // The pending reply is left in place, so a later read can still take it.
    if (chip.HasReply() && faults_.Take(FaultKind::NullReply, at.info)) {
        return FrameReply(addr, {}, out);  // not ready yet: the reply stays
    }
    const std::span<const uint8_t> taken = chip.TakeReply();
    uint8_t payload[127];
    size_t m = taken.size();
    std::copy(taken.begin(), taken.end(), payload);
    if (m > 0) {
        if (const FaultSpec* f = faults_.Take(FaultKind::ShortReply, at.info)) {
            // Keeps at least one payload byte and lowers the count byte to match. For example, m =
            // 6 with amount 10 cuts 5.
            const size_t cut = std::min<size_t>(m - 1, static_cast<size_t>(f->amount));
            m -= cut;
            payload[0] = static_cast<uint8_t>(payload[0] - cut);
        }
        if (const FaultSpec* f = faults_.Take(FaultKind::LongReply, at.info)) {
            // Pads with 0xA5 up to 124 payload bytes and raises the count byte.
            const size_t add = std::min<size_t>(124 - m, static_cast<size_t>(f->amount));
            std::fill_n(payload + m, add, 0xA5);
            m += add;
            payload[0] = static_cast<uint8_t>(payload[0] + add);
        }
    }
    size_t n = FrameReply(addr, {payload, m}, out);
    // Flips the low bit of framed byte 6, only when the payload has at least two bytes.
    if (m >= 2 && faults_.Take(FaultKind::WrongEcho, at.info)) {
        out[6] ^= 0x01;
        Reseal(out, n);
    }
    if (faults_.Take(FaultKind::WrongSource, at.info)) {
        out[0] ^= 0x02;
        Reseal(out, n);
    }
    if (faults_.Take(FaultKind::BadChecksum, at.info)) {
        // Applied after every reseal, so only this fault leaves a bad checksum.
        out[n - 1] ^= 0xFF;
    }
    if (const FaultSpec* f = faults_.Take(FaultKind::TruncatedReply, at.info)) {
        // At least one byte remains.
        n -= std::min<size_t>(n - 1, static_cast<size_t>(f->amount));
    }
    return n;
}

Transfer HubDock::DdcRead(uint8_t ddcAddr, uint8_t* buf, size_t cap, size_t* len) {
    std::lock_guard lock(mutex_);
    *len = 0;
    const Occasion at = Begin(TransferKind::DdcRead, ddcAddr, nullptr, 0);
    if (auto fault = WireFault(at)) {
        return End(at, nullptr, 0, *fault);
    }
    if (at.info.unit == Unit::Host && deferReads_ != 0) {
        // A negative count never runs down.
        deferReads_ -= deferReads_ > 0 ? 1 : 0;
        return End(at, nullptr, 0, {Wire::Defer});
    }
    uint8_t reply[kMaxReply];
    const size_t n = BuildReply(at, *Chip(at.info.unit), reply);
    *len = std::min(n, cap);
    std::copy_n(reply, *len, buf);
    return End(at, buf, *len, {});
}

Transfer HubDock::NativeRead(uint32_t dpcdAddr, uint8_t* buf, size_t len) {
    std::lock_guard lock(mutex_);
    const Occasion at = Begin(TransferKind::NativeRead, dpcdAddr, nullptr, len);
    if (auto fault = WireFault(at)) {
        return End(at, nullptr, 0, *fault);
    }
    // The limit check is written as a subtraction so addr + len cannot overflow. For example,
    // 0xFFFF0 with len 32 exceeds the 16 bytes left and gets a NACK.
    if (dpcdAddr >= kDpcdLimit || len > kDpcdLimit - dpcdAddr) {
        return End(at, nullptr, 0, {Wire::Nack});
    }
    Chip(at.info.unit)->ReadDpcd(at, dpcdAddr, buf, len);
    return End(at, buf, len, {});
}

Transfer HubDock::NativeWrite(uint32_t dpcdAddr, const uint8_t* data, size_t len) {
    std::lock_guard lock(mutex_);
    const Occasion at = Begin(TransferKind::NativeWrite, dpcdAddr, data, len);
    if (auto fault = WireFault(at)) {
        // Unlike a faulted read, a faulted write is traced with its data.
        return End(at, data, len, *fault);
    }
    if (dpcdAddr >= kDpcdLimit || len > kDpcdLimit - dpcdAddr) {
        return End(at, data, len, {Wire::Nack});
    }
    Chip(at.info.unit)->WriteDpcd(at, dpcdAddr, data, len);
    return End(at, data, len, {});
}

void HubDock::SetTiming(const Timing& timing) {
    std::lock_guard lock(mutex_);
    timing_ = timing;
}

Timing HubDock::GetTiming() const {
    std::lock_guard lock(mutex_);
    return timing_;
}

int HubDock::Inject(FaultSpec fault) {
    std::lock_guard lock(mutex_);
    return faults_.Add(std::move(fault));
}

int HubDock::Fired(int id) const {
    std::lock_guard lock(mutex_);
    return faults_.Fired(id);
}

int HubDock::FiredOfKind(FaultKind kind) const {
    std::lock_guard lock(mutex_);
    return faults_.FiredOfKind(kind);
}

void HubDock::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.Clear();
}

void HubDock::SetTracing(bool on) {
    std::lock_guard lock(mutex_);
    tracing_ = on;
}

std::vector<TraceEntry> HubDock::Trace() const {
    std::lock_guard lock(mutex_);
    return trace_;
}

void HubDock::ClearTrace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
}

bool HubDock::WriteTrace(const std::string& path) const {
    // Copies the trace under the lock, then writes the file without holding it.
    return WriteTraceFile(Trace(), path);
}

DockConfig HubDock::State() const {
    std::lock_guard lock(mutex_);
    DockConfig state;
    state.hostAddr = hostAddr_;
    state.port1Powered = port1Powered_;
    const auto save = [](const HubChip& chip) {
        ChipConfig c = chip.Config();
        // Saves current flash contents and size as the image. A dock built from this state
        // re-boots each chip, so RAM, ISP state, timers and forwarding are not carried over.
        c.image.assign(chip.Flash().begin(), chip.Flash().end());
        c.flashSize = chip.FlashSize();
        return c;
    };
    state.host = save(*chips_[0]);
    if (chips_[1]) {
        state.port1 = save(*chips_[1]);
    }
    if (chips_[2]) {
        state.port2 = save(*chips_[2]);
    }
    return state;
}

}  // namespace sim
