// What the NVIDIA back end's two source files share: the selected display that every request
// names, the pacing of requests and the kept error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "gfx/backend_common.h"
#include "platform/nvapi.h"

namespace gfx::nvidia {

// The selected display, written by the scan and copied into every request. Nothing reaches it
// until a scan has selected it (BackendState::PortReady).
inline platform::NvDisplayHandle g_hNvDisplay = 0;
inline uint32_t g_dwNvDisplayId = 0;
inline std::array<uint8_t, platform::kNvPathSize> g_byNvPath{};
// Microseconds waited before each DDC data read request and each native request.
inline uint16_t g_wNvTransferDelay = 1000;

BackendState& Common();

// The kept error: code and text while no code is pending; the code alone while none is pending;
// the text alone, always.
inline void SetGfxError(int32_t code, std::wstring text) {
    Common().SetGfxError(code, std::move(text));
}
inline void SetGfxErrorCode(int32_t code) {
    Common().KeepCode(code);
}
inline void SetGfxErrorText(std::wstring text) {
    Common().ReplaceText(std::move(text));
}

}  // namespace gfx::nvidia
