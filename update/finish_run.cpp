#include "update/finish_run.h"

#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "update/config_settings.h"
#include "update/isp_worker.h"
#include "update/outside_updater.h"
#include "update/run_log.h"
#include "update/staging.h"

namespace update {

namespace {

constexpr uint32_t kSettleMs = 1000;

bool g_finished = false;

void DeleteStagedCopy(const std::wstring& name) {
    if (!name.empty() && WasStagedThisRun(name)) {
        platform::DeleteFileAt(L".\\" + name);  // a failed delete leaves the copy; go on
    }
}

}  // namespace

void BeginRun() {
    ForgetStagedFiles();
    g_finished = false;
}

bool PartStillWritten() {
    return IspWorkerRunning() || CypressUpdaterRunning();
}

bool FinishRun(const std::function<void()>& endLoop) {
    // A timer that fires inside a later box of a step may finish the run before the step does.
    if (g_finished) {
        return true;
    }
    // The GPIO powers Port#1 and the copies are the updater's own files.
    if (PartStillWritten()) {
        AppendLog(L"FinishRun: a part is still being written, the run is not finished!\r\n");
        return false;
    }
    g_finished = true;
    if (m_bGpioOn) {
        SetDockGpio(false);
    }
    // The updater is still in the current folder while it switches the GPIO off.
    platform::SleepMs(kSettleMs);
    for (const std::wstring* name :
         {&g_config.Realtek_File, &g_config.BillBoard_File1, &g_config.BillBoard_File2,
          &g_config.HX3_File1, &g_config.HX3_File2, &g_config.CCG4_File1, &g_config.CCG4_File2,
          &g_config.KivratApp_File, &g_config.DriverFilePathP1, &g_config.Sorvin_File,
          &g_config.DriverFilePathHost}) {
        DeleteStagedCopy(*name);
    }
    for (const wchar_t* name : kGeneralFiles) {
        DeleteStagedCopy(name);
    }
    if (endLoop) {
        endLoop();
    }
    return true;
}

}  // namespace update
