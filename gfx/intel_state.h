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

}  // namespace gfx::intel
