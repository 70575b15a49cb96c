// What the version tests share: every piece of the update control's state set back to a program's
// start, the engine fresh, and a back end that carries the engine's transfers to the simulated
// dock.
#pragma once

#include "gfx/gfx_adapter.h"
#include "isp/zelt_aux_isp.h"
#include "tests/gfx/scripted_back_end.h"
#include "tests/isp/sim_transport.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/dock_detection.h"
#include "update/finish_run.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"
#include "update/program_state.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace update::testing {

using SimBackEnd = gfxtest::ScriptedBackEnd<isptest::SimTransport>;

inline void ResetUpdateState() {
    ResetProgramState();
    g_strLogFileName = L"run.log";
}

// Fresh state on both ends of a test.
struct UpdateStateScope {
    UpdateStateScope() { ResetUpdateState(); }
    ~UpdateStateScope() { ResetUpdateState(); }
};

}  // namespace update::testing
