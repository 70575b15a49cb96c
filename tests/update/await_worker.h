// Test helper for runs with the ISP worker on the virtual clock: the user-interface thread holds
// virtual time still until the worker has ended, so what passes meanwhile is the engine's own.
#pragma once

#include "update/isp_worker.h"
#include "update/update_run.h"

namespace testing_support {

// While the engine's run is under way, until its worker has ended: the caller waits for it on
// the clock and goes on from its end.
inline void AwaitWorkerEnd() {
    if (update::IspRunActive() && !update::IspWorkerEnded()) {
        update::m_pIspThread->Wait();
    }
}

}  // namespace testing_support
