// The back ends this program is built with, in the order the automatic search tries them. An entry
// not built in yet is tried as a back end whose vendor library is missing.
#include "gfx/gfx_adapter.h"
#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"

const GfxBackEndTable& ProductionGfxBackEnds() {
    static const GfxBackEndTable table = {nullptr, &g_GfxLibAmd, &g_GfxLibIntel};
    return table;
}
