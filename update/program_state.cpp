#include "update/program_state.h"

#include "isp/zelt_aux_isp.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/dock_detection.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace update {

void ResetProgramState() {
    ZeltAuxIsp engine;  // a new object sets the one engine's class-wide defaults again
    g_config = ConfigSettings{};
    g_currentVersions = CurrentVersions{};
    m_bDockFound = false;
    m_bGpioOn = false;
    m_nEepromProgressCount = 0;
    g_strLogFileName.clear();
    ResetStaging();
}

}  // namespace update
