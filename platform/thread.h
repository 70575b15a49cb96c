// Worker threads: started at once or suspended, resumed, waited for; priority is best effort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum class ThreadPriority { Normal, AboveNormal };

class Thread {
  public:
    using Body = std::function<uint32_t()>;

    // Null when the thread cannot be started (or a test made the start fail).
    static std::unique_ptr<Thread> Start(Body body, bool suspended = false,
                                         ThreadPriority priority = ThreadPriority::Normal);

    // Makes the next `count` starts fail, for tests of the start-failure roads.
    static void FailNextStarts(int count);

    ~Thread();  // a never-resumed thread ends without running; a running one is left to finish
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // It runs from the caller's time on the clock; whoever waits for its end goes on from there.
    void Resume();
    uint32_t Wait();  // blocks (telling the clock) until the body has returned; its result
    bool Finished() const;

  private:
    struct State;
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform
