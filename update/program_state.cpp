/*
 * Puts every program-wide value of the update control back to its starting state in one call. The
 * update run is reset first, because a worker may still use the engine; then come the engine's
 * class-wide defaults, the configuration, the version records, the flags, the chip and buffer data
 * and the run log's state. BeginRun is called last, after everything else is cleared.
 */
#include "update/program_state.h"

#include "gfx/gfx_adapter.h"
#include "isp/zelt_aux_isp.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/current_versions.h"
#include "update/dock_detection.h"
#include "update/finish_run.h"
#include "update/gfx_port_scan.h"
#include "update/hub_chips.h"
#include "update/outside_updater.h"
#include "update/realtek.h"
#include "update/run_log.h"
#include "update/update_run.h"
#include "update/version_check.h"

namespace update {

void ResetProgramState() {
    ResetUpdateRun();   // first: it waits for a worker that still uses the engine
    ZeltAuxIsp engine;  // a new object sets the one engine's class-wide defaults again
    g_pGfxLib = nullptr;
    g_config = ConfigSettings{};
    ForgetRunConfigFile();
    g_currentVersions = CurrentVersions{};
    g_newVersions = NewVersions{};
    m_bShowVersion = m_bAutoLaunch = m_bHDMI_Connected = false;
    m_bUpdateRequired_Cypress = m_bUpdateRequired_Quenra_Host = false;
    m_bUpdateRequired_Quenra_Port1 = m_bUpdateRequired_Quenra_Port2 = false;
    m_bUpdateRequired_Audio = false;
    m_bHDMI_or_DP_Connected = m_bGfxPortConnected = false;
    m_bDockFound = false;
    m_bGpioOn = false;
    m_aChipInfo = {};
    m_aBinInfo = {};
    m_strChipError = {};
    g_driverBuffer = {};
    g_fwBuffer = {};
    m_nEepromProgressCount = 0;
    g_strLogFileName.clear();
    // Without this, a line the previous run left open would make this run's first AppendLogLines
    // begin with an extra line end.
    ResetRunLogLine();
    BeginRun();
}

}  // namespace update
