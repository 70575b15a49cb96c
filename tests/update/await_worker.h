// Test helper for runs with the ISP worker on the virtual clock: the user-interface thread holds
// virtual time still until the worker has ended, so what passes meanwhile is the engine's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "update/isp_worker.h"
#include "update/update_run.h"

namespace testing_support {

// While the engine's run is under way, until its worker has ended.
inline void AwaitWorkerEnd() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update::IspRunActive() && !update::IspWorkerEnded()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the worker never ended";
        std::this_thread::yield();
    }
}

}  // namespace testing_support
