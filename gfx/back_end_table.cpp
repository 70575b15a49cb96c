// The back ends this program is built with. None is built in yet: every entry is tried as a back
// end whose vendor library is missing.
#include "gfx/gfx_adapter.h"

const GfxBackEndTable& ProductionGfxBackEnds() {
    static const GfxBackEndTable table = {nullptr, nullptr, nullptr};
    return table;
}
