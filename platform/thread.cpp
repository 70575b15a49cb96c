#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/clock.h"

namespace platform {

namespace {

std::atomic<int> g_failStarts{0};

// Linux priorities are nice values; raising one needs a right the process may not have.
void RaisePriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) {
        (void)setpriority(PRIO_PROCESS, tid, nice - 1);
    }
}

}  // namespace

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool resumed = false;
    bool cancelled = false;
    bool finished = false;
    uint32_t result = 0;
    uint64_t timeline = 0;  // forked on the clock when it was let run
    uint64_t endUs = 0;     // its time on the clock when its body returned
    std::thread thread;
};

std::unique_ptr<Thread> Thread::Start(Body body, bool suspended, ThreadPriority priority) {
    int pending = g_failStarts.load();
    while (pending > 0 && !g_failStarts.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        return nullptr;
    }
    auto state = std::make_shared<State>();
    try {
        state->thread = std::thread([state, body = std::move(body), priority] {
            uint64_t timeline = 0;
            {
                std::unique_lock lock(state->mutex);
                state->cv.wait(lock, [&] { return state->resumed || state->cancelled; });
                if (state->cancelled) {
                    state->finished = true;
                    state->cv.notify_all();
                    return;
                }
                timeline = state->timeline;
            }
            CurrentClock().TakeTimeline(timeline);
            if (priority == ThreadPriority::AboveNormal) {
                RaisePriority();
            }
            const uint32_t result = body();
            const uint64_t endUs = CurrentClock().NowUs();
            std::lock_guard lock(state->mutex);
            state->result = result;
            state->endUs = endUs;
            state->finished = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_ptr<Thread> thread(new Thread(std::move(state)));
    if (!suspended) {
        thread->Resume();
    }
    return thread;
}

void Thread::FailNextStarts(int count) {
    g_failStarts.store(count);
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->resumed) {
            state_->cancelled = true;
            state_->cv.notify_all();
        }
    }
    if (state_->thread.joinable()) {
        state_->thread.detach();  // the state lives on in the thread's own reference
    }
}

void Thread::Resume() {
    std::lock_guard lock(state_->mutex);
    if (!state_->resumed) {
        // It goes on from its starter's time.
        state_->timeline = CurrentClock().ForkTimeline();
        state_->resumed = true;
    }
    state_->cv.notify_all();
}

uint32_t Thread::Wait() {
    CurrentClock().Join([this] {
        if (state_->thread.joinable()) {
            state_->thread.join();
        }
        return EndUs();
    });
    std::lock_guard lock(state_->mutex);
    return state_->result;
}

bool Thread::Finished() const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->finished) {
            return false;
        }
    }
    CurrentClock().Join([this] { return EndUs(); });  // seeing its end is waiting for it
    return true;
}

uint64_t Thread::EndUs() const {
    std::lock_guard lock(state_->mutex);
    return state_->endUs;
}

}  // namespace platform
