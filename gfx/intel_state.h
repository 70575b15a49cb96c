// What the Intel back end's two source files share: its state and its transactions.
#pragma once

#include <cstdint>

#include "gfx/backend_common.h"
#include "platform/com.h"

namespace gfx::intel {

struct IntelState {
    platform::CuiExternal* instance = nullptr;  // between Init and Close
    uint32_t selectedDisplay = 0;               // 12..15: an LS-PCON port
    BackendState common;
};
IntelState& State();

using platform::CuiAuxRequest;
using platform::CuiLsPconAuxRequest;

// One request to an ordinary display or to an LS-PCON port, run through the driver's get or set
// method and sent again while deferred. The CUI status (0 success, 70 deferred to the end), 2 for
// a command that is not sent, -1 without an instance.
int32_t CuiAuxTransaction(CuiAuxRequest& request);
int32_t CuiLsPconAuxTransaction(CuiLsPconAuxRequest& request);

}  // namespace gfx::intel
