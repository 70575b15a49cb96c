#include "sim/faults.h"

namespace sim {

int FaultPlan::Add(FaultSpec spec) {
    entries_.push_back({std::move(spec)});
    return static_cast<int>(entries_.size()) - 1;
}

bool FaultPlan::Matches(Entry& e, const TransferInfo& at) {
    const FaultSpec& s = e.spec;
    if ((s.unit != Unit::None && s.unit != at.unit) || (s.on && *s.on != at.kind) ||
        (s.address && *s.address != at.address) || (s.when && !s.when(at))) {
        return false;
    }
    const int occasion = e.seen++;
    if (occasion < s.skip || (s.times != kAlways && occasion >= s.skip + s.times)) {
        return false;
    }
    ++e.fired;
    return true;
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

int FaultPlan::Fired(int id) const {
    return id >= 0 && id < static_cast<int>(entries_.size()) ? entries_[id].fired : 0;
}

int FaultPlan::FiredOfKind(FaultKind kind) const {
    int n = 0;
    for (const Entry& e : entries_) {
        if (e.spec.kind == kind) {
            n += e.fired;
        }
    }
    return n;
}

void FaultPlan::Clear() {
    entries_.clear();
}

}  // namespace sim
