/*
 * Each primitive keeps its real state under a plain std::mutex and reports every block to the
 * current clock: BeginBlock before the wait, Unblock from the thread that releases the waiter,
 * EndBlock once the waiter runs again. Mutex hands the lock straight to its oldest waiter by
 * ticket, so unlock leaves locked_ set while anyone waits. CondVar wakes all its waiters by
 * bumping a generation, and Latch is built from the two.
 */
#include "platform/sync.h"

#include "platform/clock.h"

namespace platform {

void Mutex::lock() {
    std::unique_lock inner(inner_);
    if (!locked_) {
        locked_ = true;
        return;
    }
    const uint64_t ticket = nextTicket_++;
    Clock& clock = CurrentClock();
    const uint64_t token = clock.BeginBlock();
    waiters_.push_back({ticket, token});
    handed_.wait(inner, [&] { return ownerTicket_ == ticket; });
    // Cleared so that the value names only a handover still pending.
    ownerTicket_ = 0;
    inner.unlock();
    clock.EndBlock(token);
}

bool Mutex::try_lock() {
    std::lock_guard inner(inner_);
    if (locked_) {
        return false;
    }
    locked_ = true;
    return true;
}

void Mutex::unlock() {
    std::lock_guard inner(inner_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Handed on, still locked: the first waiter owns it now.
    const Waiter next = waiters_.front();
    waiters_.pop_front();
    ownerTicket_ = next.ticket;
    CurrentClock().Unblock(next.token);
    handed_.notify_all();
}

void CondVar::wait(std::unique_lock<Mutex>& lock) {
    Clock& clock = CurrentClock();
    std::unique_lock inner(inner_);
    const uint64_t token = clock.BeginBlock();
    tokens_.push_back(token);
    const uint64_t generation = generation_;
    lock.unlock();
    // The generation decides the wake, not tokens_. A notify that lands after lock.unlock but
    // before this thread waits still bumps it, so that wake is not lost.
    woken_.wait(inner, [&] { return generation_ != generation; });
    inner.unlock();
    clock.EndBlock(token);
    lock.lock();
}

void CondVar::notify_all() {
    std::lock_guard inner(inner_);
    Clock& clock = CurrentClock();
    for (const uint64_t token : tokens_) {
        clock.Unblock(token);
    }
    tokens_.clear();
    ++generation_;
    woken_.notify_all();
}

void Latch::count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) {
        zero_.notify_all();
    }
}

bool Latch::try_wait() {
    std::lock_guard lock(mutex_);
    return count_ == 0;
}

void Latch::wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace platform
