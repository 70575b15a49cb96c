// Faults a test injects into the simulated dock, each firing on chosen occasions: the first
// `skip` matching occasions pass, the next `times` fire (kAlways: every one from then on).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

enum class TransferKind { DdcWrite, DdcRead, NativeRead, NativeWrite };

// The chip a transfer reaches.
enum class Unit { None = -1, Host = 0, Port1 = 1, Port2 = 2 };

// What a fault's condition sees of the transfer on which it would fire.
struct TransferInfo {
    TransferKind kind;
    uint32_t address;     // DDC address or DPCD address
    const uint8_t* data;  // bytes written (null for reads)
    size_t length;
    Unit unit;
};

enum class FaultKind {
    // Wire: any transfer (narrow with `on`, `address`).
    Nack,    // answered NACK; a read keeps its reply for later
    Defer,   // answered DEFER; a read keeps its reply for later
    Fail,    // fails with `result` and `vendorCode`
    Silent,  // the chip does not answer at all (NACK), for as long as the fault fires
    // DDC/CI replies (reads).
    NullReply,       // the null reply while the real one stays pending
    BadChecksum,     // checksum byte off
    WrongEcho,       // opcode echo changed
    ShortReply,      // well formed, `amount` payload bytes fewer
    LongReply,       // well formed, `amount` payload bytes more (count byte raised too)
    TruncatedReply,  // `amount` bytes missing from the end (length byte unchanged)
    WrongSource,     // source byte is not the address read
    // The Host's AUX forwarding switch.
    ForwardNack,   // the switch is answered with a NACK reply and not made
    ForwardDefer,  // not made; the next `amount` reads at the Host answer DEFER (0: until a write)
    // The running ISP driver's mailbox.
    MailboxBusy,   // a half's status byte reads busy
    AckLate,       // the ACK area's first byte reads 0 although the ACK is there
    AckNever,      // an ACK the driver should write is not written
    AckWrong,      // an ACK is written as 03 0C F0
    AckStuck,      // a write clearing the ACK area is ignored
    FlashIdWrong,  // the flash-ID reply carries 0x1D in place of 0x1C
    FlashIdNever,  // the flash-ID reply never comes
    EraseNoAck,    // the erase is done but never acknowledged
    CrcReject,     // a block is refused as if its CRC were bad (answered with a wrong ACK)
};

constexpr int kAlways = -1;

// The matching occasions of one injected answer: the first `skip` pass, the next `times` fire.
struct Occasions {
    int seen = 0;
    int fired = 0;
    // Counts one matching occasion; true when it fires.
    bool Next(int skip, int times);
};

// The answers a test injects into a simulated driver, each with its own occasions. `Injection`
// carries `skip` and `times`; the first injection that matches a call and fires on it is taken.
template <class Injection>
class Injections {
  public:
    void Add(const Injection& injection) { entries_.push_back({injection, {}}); }
    void Clear() { entries_.clear(); }
    // `matches(injection)` says whether the call is one of that injection's occasions.
    template <class Matches>
    const Injection* Take(Matches matches) {
        for (Entry& e : entries_) {
            if (matches(e.injection) && e.occasions.Next(e.injection.skip, e.injection.times)) {
                return &e.injection;
            }
        }
        return nullptr;
    }

  private:
    struct Entry {
        Injection injection;
        Occasions occasions;
    };
    std::vector<Entry> entries_;
};

struct FaultSpec {
    FaultKind kind = FaultKind::Nack;
    int times = 1;
    int skip = 0;
    Unit unit = Unit::None;  // None: any chip
    std::optional<TransferKind> on;
    std::optional<uint32_t> address;
    int result = 0;      // with Fail: the transport result (e.g. 6 or 7)
    int vendorCode = 0;  // with Nack, Defer, Fail
    int amount = 1;      // bytes (short, long, truncated replies) or reads (ForwardDefer)
    std::function<bool(const TransferInfo&)> when;

    FaultSpec& Times(int n) { return times = n, *this; }
    FaultSpec& Skip(int n) { return skip = n, *this; }
    FaultSpec& At(Unit u) { return unit = u, *this; }
    FaultSpec& On(TransferKind k) { return on = k, *this; }
    FaultSpec& Address(uint32_t a) { return address = a, *this; }
    FaultSpec& Result(int r) { return result = r, *this; }
    FaultSpec& Vendor(int code) { return vendorCode = code, *this; }
    FaultSpec& Amount(int n) { return amount = n, *this; }
    FaultSpec& When(std::function<bool(const TransferInfo&)> f) {
        return when = std::move(f), *this;
    }
};

// A fault of this kind, firing once; narrow it with the setters above.
inline FaultSpec Fault(FaultKind kind) {
    FaultSpec f;
    f.kind = kind;
    return f;
}

class FaultPlan {
  public:
    int Add(FaultSpec spec);  // its id
    // The fault of this kind that fires on this occasion, if any (counted as fired).
    const FaultSpec* Take(FaultKind kind, const TransferInfo& at);
    // The first wire-level fault (Nack, Defer, Fail, Silent) that fires on this transfer.
    const FaultSpec* TakeWire(const TransferInfo& at);
    int Fired(int id) const;
    int FiredOfKind(FaultKind kind) const;
    void Clear();

  private:
    struct Entry {
        FaultSpec spec;
        Occasions occasions;
    };
    bool Matches(Entry& e, const TransferInfo& at);
    std::vector<Entry> entries_;
};

}  // namespace sim
