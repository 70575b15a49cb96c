// The back ends this program is built with, in the order the automatic search tries them.
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"
#include "gfx/gfx_lib_nvidia.h"

const GfxBackEndTable& ProductionGfxBackEnds() {
    static const GfxBackEndTable table = {&g_GfxLibNvidia, &g_GfxLibAmd, &g_GfxLibIntel};
    return table;
}
