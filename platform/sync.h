// Locks and conditions between threads that tell the platform clock of their waits, so a thread
// blocked on another holds no one back on a virtual clock and goes on from its waker's time. Use
// them wherever a thread on the clock may block on another: a lock held across a wait on the
// clock, a condition another thread signals.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

// A lock handed to its waiters in the order they came (so who gets it next does not depend on
// the scheduler). Usable with std::lock_guard and std::unique_lock.
class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

  private:
    std::mutex inner_;
    std::condition_variable handed_;
    bool locked_ = false;
    uint64_t nextTicket_ = 1;
    uint64_t ownerTicket_ = 0;  // whom the last unlock handed the lock to
    struct Waiter {
        uint64_t ticket;
        uint64_t token;  // the clock's
    };
    std::deque<Waiter> waiters_;
};

// A condition to wait for under a Mutex. A notify wakes every waiter; each checks its
// predicate again.
class CondVar {
  public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void wait(std::unique_lock<Mutex>& lock);
    template <class Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate done) {
        while (!done()) {
            wait(lock);
        }
    }
    void notify_all();

  private:
    std::mutex inner_;
    std::condition_variable woken_;
    uint64_t generation_ = 0;
    std::deque<uint64_t> tokens_;  // the clock's, of the threads waiting
};

// A count that threads wait to see reach zero (std::latch that tells the clock).
class Latch {
  public:
    explicit Latch(int count) : count_(count) {}
    void count_down();
    bool try_wait();
    void wait();

  private:
    Mutex mutex_;
    CondVar zero_;
    int count_;
};

}  // namespace platform
