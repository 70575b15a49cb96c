// What the AMD back end's two source files share: its state and the library's binding.
#pragma once

#include <cstdint>

#include "gfx/backend_common.h"
#include "platform/adl.h"
#include "platform/module.h"

namespace gfx::amd {

struct AmdState {
    platform::Module* library = nullptr;
    bool created = false;  // the library's context is up: every entry point is resolved
    platform::adl::MainControlCreateFn create = nullptr;
    platform::adl::MainControlDestroyFn destroy = nullptr;
    platform::adl::NumberOfAdaptersGetFn numberOfAdapters = nullptr;
    platform::adl::AdapterInfoGetFn adapterInfo = nullptr;
    platform::adl::DisplayInfoGetFn displayInfo = nullptr;
    platform::adl::AdapterActiveGetFn adapterActive = nullptr;
    platform::adl::NativeAuxChannelAccessFn nativeAux = nullptr;
    platform::adl::DdcBlockAccessGetFn ddcBlockAccess = nullptr;
    uint32_t displayHandle = 0;  // the display every transfer addresses
    uint16_t transferDelayUs = 700;
    BackendState common{kAmdRules};
};
AmdState& State();

// Loads the library (first file name, then the second), resolves its entry points and creates
// its context; a failure is kept with code -2 and gives GFX_LIB_ERROR.
GfxResult Bind();
// Destroys the context and releases the library, whatever Bind got as far as.
void Unbind();

}  // namespace gfx::amd
