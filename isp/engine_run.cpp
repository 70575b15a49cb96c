// The engine's state, its public interface and the run over the three chip instances.
#include <algorithm>

#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/text.h"

// All class-wide state lives here, defined before theIsp so its constructor finds it built.
GfxLib* ZeltAuxIsp::m_pGfxLib = nullptr;
// The DDC address the transfer helpers use for the chip being worked on; ExecutePortIsp switches
// it between kForwardingAddr and the port record's own address.
uint8_t ZeltAuxIsp::m_byDdcAddr = 0x6E;
// One record per port, indexed by IspPort 0 to 2, holding the copied images, the probe results and
// the status that GetPortStatus reads.
ZeltAuxIsp::IspPortRecord ZeltAuxIsp::m_aPort[3];
// Stored with release by the run and loaded with acquire by GetIspStatus, so another thread can
// poll it.
std::atomic<uint32_t> ZeltAuxIsp::m_nIspStatus{ISP_STATUS_IDLE};
int32_t ZeltAuxIsp::m_nIspErrorCode = 0;
std::wstring ZeltAuxIsp::m_strIspErrorText;
int32_t ZeltAuxIsp::m_nGfxErrorCode = 0;
std::wstring ZeltAuxIsp::m_strGfxErrorText;
// Guards the log vector and its read cursor: AddLogLine appends under it and GetNextLogLine
// advances the cursor under it.
std::mutex ZeltAuxIsp::m_logMutex;
std::vector<std::wstring> ZeltAuxIsp::m_vecLog;
uint16_t ZeltAuxIsp::m_nLogIndex = 0;
std::atomic<uint32_t> ZeltAuxIsp::m_nProgressTotal{0};
std::atomic<uint32_t> ZeltAuxIsp::m_nProgressDone{0};
uint8_t ZeltAuxIsp::m_bPrintTimeStamp = 1;
uint16_t ZeltAuxIsp::m_nFlashEraseTime = 300;
uint16_t ZeltAuxIsp::m_nNextIspDelay = 3000;
uint16_t ZeltAuxIsp::m_nDriverRamAddr = 0x1800;
uint16_t ZeltAuxIsp::m_nDriverBootAddr = 0x1800;
uint32_t ZeltAuxIsp::m_nFlashBase = 0x400000;
uint16_t ZeltAuxIsp::m_nBootWait = 800;
// Non-owning views into the record of the port being programmed, set by ExecutePortIsp for
// InitIsp, EraseSpiFlash and WriteFw; FreeBuffers nulls them along with the copies they point
// into.
const uint8_t* ZeltAuxIsp::m_pCurDriver = nullptr;
const uint8_t* ZeltAuxIsp::m_pCurDriverData = nullptr;
uint16_t ZeltAuxIsp::m_nCurDriverSize = 0;
const uint8_t* ZeltAuxIsp::m_pCurFw = nullptr;
uint32_t ZeltAuxIsp::m_nCurFwLength = 0;
const uint8_t* ZeltAuxIsp::m_pCurBootCode = nullptr;
UpdateMode ZeltAuxIsp::m_nCurUpdateMode = UPDATE_FULL;
ChipType ZeltAuxIsp::m_nCurChipType = CHIP_NONE;
uint8_t ZeltAuxIsp::m_byReplyBuf[kBufSize];
uint8_t ZeltAuxIsp::m_byWorkBuf[kBufSize];
uint8_t ZeltAuxIsp::m_byBootCmd[10] = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x1D, 0x00, 0x00, 0x00};
// Erase command template; FormatEraseCmd overwrites its last three bytes with the area and a check
// byte.
uint8_t ZeltAuxIsp::m_byEraseCmd[5] = {0x05, 0x19, 0x00, 0x00, 0x00};
uint8_t ZeltAuxIsp::m_byFwAddrHeader[8];
// The command window's size bounds each firmware chunk: ExecuteFwWriteBlock sends at most
// m_nCmdWinSize - 8 data bytes, 504 with this value.
uint32_t ZeltAuxIsp::m_nCmdWinAddr = 0x20000;
uint16_t ZeltAuxIsp::m_nCmdWinSize = 512;
uint32_t ZeltAuxIsp::m_nAckAddr = 0x10000;
uint16_t ZeltAuxIsp::m_nAckSize = 128;
uint32_t ZeltAuxIsp::m_nHalfStatusAddr[2] = {0x200FF, 0x201FF};
// Progress units the current erase is worth; EstimateProgress sets it while probing and EraseFlash
// tops its progress up to it.
uint16_t ZeltAuxIsp::m_nEraseEstimate = 2200;

ZeltAuxIsp theIsp;

ZeltAuxIsp::ZeltAuxIsp() {
    SetDefaults();
}

// Returns every port record and all class-wide state to the values given in their definitions,
// releasing any image copies and detaching the graphics library, so transfers answer GFX_NOT_READY
// until SetGfxLib is called again.
void ZeltAuxIsp::SetDefaults() {
    for (IspPortRecord& r : m_aPort) {
        r.ddcAddr = 0x6E;
        r.driver.reset();
        r.fw.reset();
        r.bootCode.reset();
        r.chipType = CHIP_NONE;
        r.fileChipType = CHIP_NONE;
        r.progBootCode = 1;
        r.onBoardBootCodeVersion = 0;
        r.fileBootCodeVersion = 0;
        r.driverSize = 0;
        r.fwLength = 0;
        r.updateMode = UPDATE_FULL;
        r.status.store(ISP_STATUS_IDLE);
    }
    m_pGfxLib = nullptr;
    m_byDdcAddr = 0x6E;
    m_nIspStatus.store(ISP_STATUS_IDLE);
    ClearIspError();
    {
        std::lock_guard lock(m_logMutex);
        m_vecLog.clear();
        m_nLogIndex = 0;
    }
    m_nProgressTotal.store(0);
    m_nProgressDone.store(0);
    m_bPrintTimeStamp = 1;
    m_nFlashEraseTime = 300;
    m_nNextIspDelay = 3000;
    SetChipParams(CHIP_NONE);
    m_pCurDriver = m_pCurDriverData = m_pCurFw = m_pCurBootCode = nullptr;
    m_nCurDriverSize = 0;
    m_nCurFwLength = 0;
    m_nCurUpdateMode = UPDATE_FULL;
    m_nCurChipType = CHIP_NONE;
    std::fill(std::begin(m_byReplyBuf), std::end(m_byReplyBuf), 0);
    std::fill(std::begin(m_byWorkBuf), std::end(m_byWorkBuf), 0);
    m_nCmdWinAddr = 0x20000;
    m_nCmdWinSize = 512;
    m_nAckAddr = 0x10000;
    m_nAckSize = 128;
    m_nHalfStatusAddr[0] = 0x200FF;
    m_nHalfStatusAddr[1] = 0x201FF;
    m_nEraseEstimate = 2200;
}

// Ports outside 0 to 2 are ignored without a report; SetProgBootCode uses the same check.
void ZeltAuxIsp::SetDdc2biAddr(IspPort port, uint8_t addr) {
    if (port >= 0 && port <= 2) {
        m_aPort[port].ddcAddr = addr;
    }
}

void ZeltAuxIsp::SetFlashEraseTime(uint16_t ms) {
    // Kept between 300 and 30000 ms: 100 becomes 300 and 40000 becomes 30000.
    m_nFlashEraseTime = std::clamp<uint16_t>(ms, 300, 30000);
}

// Only delays above 500 ms take effect; 500 or less keeps the current value, 3000 by default.
void ZeltAuxIsp::SetNextIspDelay(uint16_t ms) {
    if (ms > 500) {
        m_nNextIspDelay = ms;
    }
}

// With 1 the port's boot-code versions are logged before programming; with 0 SelectUpdateMode
// picks a full update.
void ZeltAuxIsp::SetProgBootCode(IspPort port, uint8_t flag) {
    if (port >= 0 && port <= 2) {
        m_aPort[port].progBootCode = flag;
    }
}

void ZeltAuxIsp::SetPrintTimeStamp(uint8_t flag) {
    m_bPrintTimeStamp = flag;
}

bool ZeltAuxIsp::SetGfxLib(GfxLib* gfx) {
    if (gfx == nullptr) {
        return false;
    }
    m_pGfxLib = gfx;
    return true;
}

IspStatus ZeltAuxIsp::GetIspStatus() {
    return static_cast<IspStatus>(m_nIspStatus.load(std::memory_order_acquire));
}

IspStatus ZeltAuxIsp::GetPortStatus(IspPort port) {
    if (port < 0 || port > 2) {
        return ISP_STATUS_NOT_SELECTED;
    }
    return static_cast<IspStatus>(m_aPort[port].status.load(std::memory_order_acquire));
}

// The product is formed in 64 bits so done * 100 cannot overflow: done 2500 of total 10000 gives
// 25, and an empty total gives 0.
uint8_t ZeltAuxIsp::GetProgressPercent() {
    const uint32_t total = m_nProgressTotal.load(std::memory_order_acquire);
    if (total == 0) {
        return 0;
    }
    const uint64_t done = m_nProgressDone.load(std::memory_order_acquire);
    return static_cast<uint8_t>(done * 100 / total);
}

// Hands out each log line once, in order; false means the reader has caught up, and the cursor
// restarts when ResetIspState clears the log.
bool ZeltAuxIsp::GetNextLogLine(std::wstring& line) {
    std::lock_guard lock(m_logMutex);
    if (m_nLogIndex >= m_vecLog.size()) {
        return false;
    }
    line = m_vecLog[m_nLogIndex];
    ++m_nLogIndex;
    return true;
}

int32_t ZeltAuxIsp::GetIspErrorCode() {
    return m_nIspErrorCode;
}

std::wstring ZeltAuxIsp::GetIspErrorText() {
    return m_strIspErrorText;
}

int32_t ZeltAuxIsp::GetGfxErrorCode() {
    return m_nGfxErrorCode;
}

std::wstring ZeltAuxIsp::GetGfxErrorText() {
    return m_strGfxErrorText;
}

// Keeps only the first error of a run; with GFX_LIB_ERROR it also copies the library's own code
// and text, otherwise the library fields stay cleared.
void ZeltAuxIsp::SetIspError(int32_t code, std::wstring_view text) {
    if (m_nIspErrorCode != 0) {
        return;
    }
    m_nIspErrorCode = code;
    m_strIspErrorText.assign(text);
    m_nGfxErrorCode = 0;
    m_strGfxErrorText.clear();
    // Back ends reset their record at later transfers, so keep it as it is now.
    if (code == GFX_LIB_ERROR && m_pGfxLib != nullptr) {
        m_nGfxErrorCode = m_pGfxLib->GetErrorCode();
        m_strGfxErrorText = m_pGfxLib->GetErrorText();
    }
}

void ZeltAuxIsp::ClearIspError() {
    m_nIspErrorCode = 0;
    m_strIspErrorText.clear();
    m_nGfxErrorCode = 0;
    m_strGfxErrorText.clear();
}

// The timestamped line is formatted and capped at 512 characters before the lock is taken, so the
// lock covers only the append.
void ZeltAuxIsp::AddLogLine(std::wstring_view text) {
    std::wstring line;
    if (m_bPrintTimeStamp) {
        const platform::LocalTime t = platform::LocalNow();
        const std::wstring body(text);
        line = platform::FormatTextCapped(512, L"[%02d:%02d:%02d.%03d] %ls", t.hour, t.minute,
                                          t.second, t.millisecond, body.c_str());
    } else {
        line.assign(text);
    }
    std::lock_guard lock(m_logMutex);
    m_vecLog.push_back(std::move(line));
}

// Zero returns at once, 50 ms or more sleeps, and shorter waits busy-wait on the performance
// counter: for 3 ms at a counter frequency of 10,000,000 the target lies 30,000 ticks ahead.
void ZeltAuxIsp::DelayMs(uint16_t ms) {
    if (ms == 0) {
        return;
    }
    if (ms >= 50) {
        platform::SleepMs(ms);
        return;
    }
    // Short protocol waits spin: a sleep may take far longer than asked.
    platform::NoteSpin(ms * 1000ull);
    const int64_t frequency = platform::CounterFrequency();
    const int64_t target = platform::QueryCounter() +
                           static_cast<int64_t>(static_cast<double>(ms) * frequency / 1000.0);
    while (platform::QueryCounter() < target) {
    }
}

void ZeltAuxIsp::WaitHostReboot() {
    AddLogLine(L"Host device re-booting...\r\n");
    DelayMs(m_nNextIspDelay);
}

// Ostrel chips take their own driver RAM, boot and flash base addresses; every other type,
// CHIP_NONE included, takes 0x1800 and 0x400000, and the boot wait is 800 for all.
void ZeltAuxIsp::SetChipParams(ChipType type) {
    const bool ostrel = type == CHIP_OSTREL;
    m_nDriverRamAddr = ostrel ? 0x580 : 0x1800;
    m_nDriverBootAddr = ostrel ? 0x1D00 : 0x1800;
    m_nFlashBase = ostrel ? 0x80000 : 0x400000;
    m_nBootWait = 800;
}

// Keeps done at or below total - 1 and never lowers it: with total 1000, done 990 and 50 units,
// cap is 999, room is 9, and done becomes 999; with total 0 nothing is added.
void ZeltAuxIsp::AddProgress(uint32_t units) {
    // Only the end of a successful run reaches the total, so the percent reaches 100 only then.
    const uint32_t total = m_nProgressTotal.load(std::memory_order_relaxed);
    const uint32_t done = m_nProgressDone.load(std::memory_order_relaxed);
    const uint32_t cap = total > 0 ? total - 1 : 0;
    const uint32_t next = done + std::min(units, cap - std::min(done, cap));
    m_nProgressDone.store(std::max(done, next), std::memory_order_release);
}

// The four transfer helpers forward to the graphics library and answer GFX_NOT_READY while none is
// set.
GfxResult ZeltAuxIsp::IspDdcRead(uint8_t ddcAddr, uint8_t* buffer, int32_t* length) {
    return m_pGfxLib ? m_pGfxLib->DdcAuxRead(ddcAddr, buffer, length) : GFX_NOT_READY;
}

GfxResult ZeltAuxIsp::IspDdcWrite(uint8_t ddcAddr, const uint8_t* data, int32_t length) {
    return m_pGfxLib ? m_pGfxLib->DdcAuxWrite(ddcAddr, data, length) : GFX_NOT_READY;
}

GfxResult ZeltAuxIsp::IspAuxRead(uint32_t dpcdAddr, uint8_t* buffer, int32_t length) {
    return m_pGfxLib ? m_pGfxLib->NativeAuxRead(dpcdAddr, buffer, length) : GFX_NOT_READY;
}

GfxResult ZeltAuxIsp::IspAuxWrite(uint32_t dpcdAddr, const uint8_t* data, int32_t length) {
    return m_pGfxLib ? m_pGfxLib->NativeAuxWrite(dpcdAddr, data, length) : GFX_NOT_READY;
}

// Readies a run: errors and progress are zeroed, the log is emptied, and every port is marked not
// selected so that ports ExecuteIsp skips report that.
void ZeltAuxIsp::ResetIspState() {
    m_nIspStatus.store(ISP_STATUS_IDLE, std::memory_order_release);
    {
        std::lock_guard lock(m_logMutex);
        m_nLogIndex = 0;
        m_vecLog.clear();
    }
    ClearIspError();
    m_nProgressDone.store(0, std::memory_order_release);
    m_nProgressTotal.store(0, std::memory_order_release);
    for (IspPortRecord& r : m_aPort) {
        r.status.store(ISP_STATUS_NOT_SELECTED, std::memory_order_release);
    }
    if (m_pGfxLib) {
        m_pGfxLib->ClearError();
    }
}

// Drops every port's image copies after a run, so each run needs fresh AssignFwBuffer and
// AssignDriverBuffer calls; the current pointers are nulled because they point into those copies.
void ZeltAuxIsp::FreeBuffers() {
    for (IspPortRecord& r : m_aPort) {
        r.driver.reset();
        r.fw.reset();
        r.bootCode.reset();
        r.fileChipType = CHIP_NONE;
    }
    m_pCurDriver = m_pCurDriverData = m_pCurFw = m_pCurBootCode = nullptr;
}

// Works in two phases: probing selects the ports that hold both images and whose chip answers with
// a matching type, summing their progress; programming then runs the selected ports in order and
// sets the final status.
void ZeltAuxIsp::ExecuteIsp() {
    ResetIspState();

    bool anyAnswered = false;
    bool selected[3] = {false, false, false};
    for (IspPort i = ISP_PORT_HOST; i <= ISP_PORT_2; ++i) {
        IspPortRecord& r = m_aPort[i];
        r.chipType = CHIP_NONE;
        if (!r.fw || !r.driver) {
            continue;
        }
        ChipInfo info;
        if (GetChipInfo(i, info)) {
            anyAnswered = true;
            if (IsChipTypeMatched(r.fileChipType, info.type)) {
                selected[i] = true;
                r.status.store(ISP_STATUS_IDLE, std::memory_order_release);
                r.onBoardBootCodeVersion = info.bootCodeVersion;
                SelectUpdateMode(i);
                // EstimateProgress adds the erase and boot-code shares to the total itself and
                // returns the rest, which is added here.
                const int32_t units = EstimateProgress(i);
                m_nProgressTotal.fetch_add(static_cast<uint32_t>(units), std::memory_order_acq_rel);
            } else {
                const std::wstring name = GetPortName(i);
                AddLogLine(platform::FormatText(
                    L"%ls F/W BIN file not matched with on-board chip!\r\n", name.c_str()));
            }
        }
        r.chipType = info.type;
    }

    m_nIspStatus.store(ISP_STATUS_RUNNING, std::memory_order_release);

    bool ok = false;
    if (selected[0] || selected[1] || selected[2]) {
        AddLogLine(L"Start ZELT ISP...\r\n");
        ok = true;
        // The host goes first: downstream ports are reached through it, so a host failure skips
        // them, and after a host success it is given m_nNextIspDelay ms to reboot before they run.
        if (selected[ISP_PORT_HOST]) {
            ok = ExecutePortIsp(ISP_PORT_HOST);
            if (ok && (selected[ISP_PORT_1] || selected[ISP_PORT_2])) {
                WaitHostReboot();
            }
        }
        if (ok) {
            if (selected[ISP_PORT_1]) {
                ok = ExecutePortIsp(ISP_PORT_1);
            }
            if (selected[ISP_PORT_2]) {
                // Port 2 is still tried after a port 1 failure; placing the call before && makes
                // it run, and the trailing ok keeps the earlier failure.
                ok = ExecutePortIsp(ISP_PORT_2) && ok;
            }
        }
    } else {
        AddLogLine(anyAnswered ? L"No available ISP file!\r\n" : L"No available device!\r\n");
    }

    if (ok) {
        // Only a successful run lifts done to the total, since AddProgress stops one unit short.
        m_nProgressDone.store(m_nProgressTotal.load(std::memory_order_relaxed),
                              std::memory_order_release);
    }
    FreeBuffers();
    // The last store of the run: a poller that sees it sees everything above.
    m_nIspStatus.store(ok ? ISP_STATUS_DONE : ISP_STATUS_FAILED, std::memory_order_release);
}

// A downstream port is reached by putting the host in ISP mode at kForwardingAddr and forwarding
// AUX to the port, which is undone afterwards even if enabling failed; the record is copied into
// the current-chip state that InitIsp, EraseSpiFlash and WriteFw read.
bool ZeltAuxIsp::ExecutePortIsp(IspPort port) {
    IspPortRecord& r = m_aPort[port];
    const bool viaHost = port != ISP_PORT_HOST;
    bool ok = false;
    bool forwarded = true;
    if (viaHost) {
        m_byDdcAddr = kForwardingAddr;
        SendIspDdcCmd(kEnterIspCmd);
        if (!EnableAuxForwarding(port)) {
            AddLogLine(platform::FormatText(L"Forwarding AUX to port#%d ... failed!\r\n", port));
            forwarded = false;
        }
    }
    if (forwarded) {
        m_byDdcAddr = r.ddcAddr;
        m_pCurDriver = r.driver.get();
        m_nCurDriverSize = r.driverSize;
        m_pCurFw = r.fw.get();
        m_nCurFwLength = r.fwLength;
        m_pCurBootCode = r.bootCode.get();
        m_nCurUpdateMode = r.updateMode;
        m_nCurChipType = r.chipType;

        const std::wstring name = GetPortName(port);
        AddLogLine(platform::FormatText(L"ISP on [%ls]:\r\n", name.c_str()));
        if (r.progBootCode == 1) {
            LogBootCodeVersions(port);
        }
        r.status.store(ISP_STATUS_RUNNING, std::memory_order_release);
        SetChipParams(m_nCurChipType);

        if (InitIsp() && EraseSpiFlash()) {
            ok = WriteFw();
            // The reset is sent once the erase has succeeded, even after a failed write; its
            // outcome only decides the log line, not ok.
            if (SendReset1Cmd()) {
                AddLogLine(L"Chip reset... done!\r\n");
            }
        }
    }
    if (viaHost) {
        CancelAuxForwarding(port);
        m_byDdcAddr = kForwardingAddr;
        SendIspDdcCmd(kLeaveIspCmd);
    }
    r.status.store(ok ? ISP_STATUS_DONE : ISP_STATUS_FAILED, std::memory_order_release);
    return ok;
}
