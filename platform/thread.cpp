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
#include "platform/sync.h"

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
    // Until it is let run, the thread is on no clock: its start waits outside it.
    std::mutex startMutex;
    std::condition_variable startCv;
    bool resumed = false;
    bool cancelled = false;
    uint64_t timeline = 0;  // forked on the clock when it was let run
    // Its end, waited for on the clock: whoever waits goes on from its end.
    Mutex endMutex;
    CondVar ended;
    bool finished = false;
    uint32_t result = 0;
    std::mutex joinMutex;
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
                std::unique_lock lock(state->startMutex);
                state->startCv.wait(lock, [&] { return state->resumed || state->cancelled; });
                if (state->cancelled) {
                    return;
                }
                timeline = state->timeline;
            }
            CurrentClock().TakeTimeline(timeline);
            if (priority == ThreadPriority::AboveNormal) {
                RaisePriority();
            }
            const uint32_t result = body();
            std::lock_guard lock(state->endMutex);
            state->result = result;
            state->finished = true;
            state->ended.notify_all();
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
        std::lock_guard lock(state_->startMutex);
        if (!state_->resumed) {
            state_->cancelled = true;
            state_->startCv.notify_all();
        }
    }
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) {
        state_->thread.detach();  // the state lives on in the thread's own reference
    }
}

void Thread::Resume() {
    std::lock_guard lock(state_->startMutex);
    if (!state_->resumed) {
        // It goes on from its starter's time.
        state_->timeline = CurrentClock().ForkTimeline();
        state_->resumed = true;
    }
    state_->startCv.notify_all();
}

uint32_t Thread::Wait() {
    uint32_t result = 0;
    {
        std::unique_lock lock(state_->endMutex);
        state_->ended.wait(lock, [this] { return state_->finished; });
        result = state_->result;
    }
    std::lock_guard lock(state_->joinMutex);
    if (state_->thread.joinable()) {
        state_->thread.join();  // it has returned: only its exit is left
    }
    return result;
}

bool Thread::Finished() const {
    std::lock_guard lock(state_->endMutex);
    return state_->finished;
}

}  // namespace platform
