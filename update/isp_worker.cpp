#include "update/isp_worker.h"

#include <atomic>
#include <string>

#include "gfx/gfx_adapter.h"
#include "platform/clock.h"
#include "update/config_settings.h"
#include "update/hub_chips.h"
#include "update/run_log.h"
#include "update/version_check.h"

namespace update {

std::unique_ptr<platform::Thread> m_pIspThread;

namespace {

std::atomic<bool> g_workerEnded{false};

// The engine's transport while there is no current back end: it must not go on with a back end
// that an earlier scan chose and the run no longer opens or closes. Every transfer is "not ready",
// as with no back end at all.
class NoBackEnd : public GfxLib {
  public:
    void SetPort(uint32_t) override {}
    GfxResult Init() override { return GFX_NOT_READY; }
    void Close() override {}
    GfxResult ScanPorts(GfxProbeMode, uint32_t*, uint8_t, std::wstring*) override {
        return GFX_NOT_READY;
    }
    uint16_t GetMaxTransferSize() override { return 0; }
    GfxResult DdcAuxRead(uint8_t, uint8_t*, int32_t*) override { return GFX_NOT_READY; }
    GfxResult DdcAuxWrite(uint8_t, const uint8_t*, int32_t) override { return GFX_NOT_READY; }
    GfxResult NativeAuxRead(uint32_t, uint8_t*, int32_t) override { return GFX_NOT_READY; }
    GfxResult NativeAuxWrite(uint32_t, const uint8_t*, int32_t) override { return GFX_NOT_READY; }
    void ClearError() override {}
    int32_t GetErrorCode() override { return 0; }
    std::wstring GetErrorText() override { return {}; }
};

NoBackEnd g_noBackEnd;

constexpr const wchar_t* kRunLogRule = L"-------------------------------------\r\n";

}  // namespace

bool HandOverInstance(IspPort instance, const ShowLineFn& show) {
    bool handedOver = true;
    const auto refused = [&](const std::wstring& text) {
        const std::wstring line = GetInstancePrefix(instance) + text;
        AppendLog(line);
        if (show) {
            show(line);
        }
        handedOver = false;
    };
    uint32_t length = 0;
    std::wstring text;
    if (!LoadDriverFile(g_config.m_strDriverPath[instance], length, text)) {
        refused(text);
    } else if (!theIsp.AssignDriverBuffer(instance, g_driverBuffer.data(), length)) {
        refused(L"Read driver file error!\r\n");
    }
    // A failed load hands over no image: the engine forgets the one the version pass checked.
    const bool loaded = LoadFwFile(g_config.m_strFwPath[instance], length, text);
    if (!loaded) {
        refused(text);
    }
    BinInfo scratch;
    if (!theIsp.AssignFwBuffer(instance, g_fwBuffer.data(), length, scratch) && loaded) {
        const std::wstring why = theIsp.GetIspErrorText();
        refused((why.empty() ? L"Error: No correct F/W signature!" : why) + L"\r\n");
    }
    return handedOver;
}

void HandOverHubChips(const std::function<void()>& beforePortChip, const ShowLineFn& show) {
    AppendLog(kRunLogRule);
    AppendLog(platform::LocalDateTimeText());
    AppendLog(std::wstring(L"\r\n") + kRunLogRule);
    platform::SleepMs(500);
    if (m_bUpdateRequired_Quenra_Host) {
        HandOverInstance(ISP_PORT_HOST, show);
    }
    platform::SleepMs(1000);
    if (m_bUpdateRequired_Quenra_Port1 && m_bHDMI_Connected) {
        if (beforePortChip) {
            beforePortChip();
        }
        HandOverInstance(ISP_PORT_1, show);
    }
    platform::SleepMs(500);
    if (m_bUpdateRequired_Quenra_Port2) {
        if (beforePortChip) {
            beforePortChip();
        }
        HandOverInstance(ISP_PORT_2, show);
    }
}

bool StartIspWorkThread() {
    ResetIspWorker();
    // The back end is used by one thread at a time: the worker opens it on its own thread.
    if (g_pGfxLib != nullptr) {
        g_pGfxLib->Close();
    }
    theIsp.SetGfxLib(g_pGfxLib != nullptr ? g_pGfxLib : &g_noBackEnd);
    m_pIspThread = platform::Thread::Start([] { return IspWorkThread(nullptr); }, false,
                                           platform::ThreadPriority::AboveNormal);
    if (!m_pIspThread) {
        if (g_pGfxLib != nullptr) {
            g_pGfxLib->Init();
        }
        return false;
    }
    return true;
}

uint32_t IspWorkThread(void*) {
    // A failing Init makes the engine's transfers fail; its result is not looked at.
    if (g_pGfxLib != nullptr) {
        g_pGfxLib->Init();
    }
    theIsp.ExecuteIsp();
    if (g_pGfxLib != nullptr) {
        g_pGfxLib->Close();
    }
    g_workerEnded.store(true, std::memory_order_release);
    return 0;
}

bool IspWorkerEnded() {
    return g_workerEnded.load(std::memory_order_acquire);
}

bool IspWorkerRunning() {
    return m_pIspThread != nullptr && !IspWorkerEnded();
}

InstanceSet FlaggedHubChips() {
    return {m_bUpdateRequired_Quenra_Host, m_bUpdateRequired_Quenra_Port1,
            m_bUpdateRequired_Quenra_Port2};
}

bool HubChipsUpdated(const InstanceSet& flagged) {
    if (theIsp.GetIspStatus() != ISP_STATUS_DONE) {
        return false;
    }
    // An instance that was not handed over, or passed over by the run, is not "done".
    for (IspPort port = ISP_PORT_HOST; port <= ISP_PORT_2; ++port) {
        if (flagged[port] && theIsp.GetPortStatus(port) != ISP_STATUS_DONE) {
            return false;
        }
    }
    return true;
}

void ResetIspWorker() {
    if (m_pIspThread) {
        m_pIspThread->Wait();
        m_pIspThread.reset();
    }
    g_workerEnded.store(false, std::memory_order_relaxed);
}

}  // namespace update
