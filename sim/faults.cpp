/*
 * FaultPlan keeps entries in the order they were added, each with its own Occasions counter. Take
 * and TakeWire scan that order and return the first entry whose filters match and whose counter
 * fires. An entry that matches but does not fire still counts the occasion, and the scan goes on.
 * Ids are entry indices.
 */
#include "sim/faults.h"

namespace sim {

// With skip=2 and times=1, occasions 0 and 1 pass, 2 fires, and 3 onward pass; with times=kAlways,
// every occasion from 2 on fires.
bool Occasions::Next(int skip, int times) {
    const int occasion = seen++;
    if (occasion < skip || (times != kAlways && occasion >= skip + times)) {
        return false;
    }
    ++fired;
    return true;
}

int FaultPlan::Add(FaultSpec spec) {
    entries_.push_back({std::move(spec), {}});
    return static_cast<int>(entries_.size()) - 1;
}

bool FaultPlan::Matches(Entry& e, const TransferInfo& at) {
    const FaultSpec& s = e.spec;
    // The filters run before Next, so only matching transfers advance an entry's count; `when`
    // runs last.
    if ((s.unit != Unit::None && s.unit != at.unit) || (s.on && *s.on != at.kind) ||
        (s.address && *s.address != at.address) || (s.when && !s.when(at))) {
        return false;
    }
    return e.occasions.Next(s.skip, s.times);
}

const FaultSpec* FaultPlan::Take(FaultKind kind, const TransferInfo& at) {
    for (Entry& e : entries_) {
        if (e.spec.kind == kind && Matches(e, at)) {
            return &e.spec;
        }
    }
    return nullptr;
}

const FaultSpec* FaultPlan::TakeWire(const TransferInfo& at) {
    for (Entry& e : entries_) {
        const FaultKind k = e.spec.kind;
        if ((k == FaultKind::Nack || k == FaultKind::Defer || k == FaultKind::Fail ||
             k == FaultKind::Silent) &&
            Matches(e, at)) {
            return &e.spec;
        }
    }
    return nullptr;
}

// An id outside the entries gives 0.
int FaultPlan::Fired(int id) const {
    return id >= 0 && id < static_cast<int>(entries_.size()) ? entries_[id].occasions.fired : 0;
}

int FaultPlan::FiredOfKind(FaultKind kind) const {
    int n = 0;
    for (const Entry& e : entries_) {
        if (e.spec.kind == kind) {
            n += e.occasions.fired;
        }
    }
    return n;
}

void FaultPlan::Clear() {
    entries_.clear();
}

}  // namespace sim
