// What the three graphics back ends do alike: the port probe, the microsecond busy-wait, the kept
// error, the maximum transfer size and the narrow-to-wide conversion of vendor texts. Each back
// end owns one BackendState (its own error, probe mode and port selection) and describes its
// differences in a BackendRules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "isp/gfx_lib.h"

namespace gfx {

// The longest DDC/CI reply (length byte 0xFF gives 130 bytes) fits, in every back end.
inline constexpr uint16_t kMaxTransferSize = 131;

// What a transaction gives when the driver reported no outcome (no reply, no status written):
// never success.
inline constexpr int32_t kNoAuxOutcome = -1;

// The scan's verdict line when no port answered.
inline constexpr const wchar_t* kNoAvailablePort = L"     ==> No available port!\r\n";

// How one back end's copy of the shared mechanics differs from the others'.
struct BackendRules {
    // What each transfer resets of the kept error, after its argument checks.
    enum class TransferReset { Nothing, Code, CodeAndText };
    TransferReset transferReset = TransferReset::Code;
    // Appended to a text kept with a nonzero code (Intel: " (<CUI name>)"); null: nothing.
    std::wstring (*errorSuffix)(int32_t code) = nullptr;

    // The port probe.
    uint32_t sleepBeforeRequestMs = 0;
    int maxReads = 20;
    uint32_t sleepAfterShortReadMs = 30;    // after a read that succeeded with fewer than 8 bytes
    uint32_t sleepAfterEveryReadMs = 0;     // after every read, whatever it gave
    bool failedReadGivesItsResult = false;  // else GFX_BAD_REPLY
    const wchar_t* wrongLengthText = nullptr;  // kept with code 0 when set
    const wchar_t* checksumText = L"Checksum error!";
    const wchar_t* noAckText = L"Checksum error!";  // byte 7 right, byte 6 not the ACK
};

inline constexpr BackendRules kNvidiaRules{
    .transferReset = BackendRules::TransferReset::CodeAndText,
    .sleepBeforeRequestMs = 10,
    .maxReads = 10,
    .sleepAfterShortReadMs = 0,
    .sleepAfterEveryReadMs = 10,
    .failedReadGivesItsResult = true,
    .wrongLengthText = L"Wrong reply length!",
    .noAckText = L"No ACK!",
};

inline constexpr BackendRules kAmdRules{
    .transferReset = BackendRules::TransferReset::Nothing,
};

// The two DDC/CI transfers a probe runs, on whatever display the back end has under test.
struct DdcLink {
    std::function<GfxResult(uint8_t ddcAddr, const uint8_t* data, int32_t length)> write;
    std::function<GfxResult(uint8_t ddcAddr, uint8_t* buffer, int32_t* length)> read;
};
// The back end's own DdcAuxWrite and DdcAuxRead.
DdcLink LinkOf(GfxLib& lib);

// One back end's shared state. Not locked: the system uses a back end from one thread at a time.
class BackendState {
  public:
    explicit BackendState(const BackendRules& rules) : rules_(rules) {}

    // Keeps code and text while no coded error is pending (a text kept with code 0 gives way).
    void SetGfxError(int32_t code, std::wstring text);
    void ClearError();
    int32_t GetErrorCode() const { return code_; }
    std::wstring GetErrorText() const { return text_; }
    // Called by every transfer once its arguments passed: resets what the rules say.
    void ResetForTransfer();
    // Replaces whatever is kept, without the suffix (a failed Init).
    void ReplaceError(int32_t code, std::wstring text);
    // The code alone while none is pending; the text alone, always.
    void KeepCode(int32_t code);
    void ReplaceText(std::wstring text);

    uint16_t GetMaxTransferSize() const { return maxTransferSize_; }
    void SetMaxTransferSize(uint16_t size) { maxTransferSize_ = size; }

    // The mode ScanPorts was last given; the probe runs in it.
    GfxProbeMode probeMode = GFX_PROBE_DDC2BI;

    // Transfers carry nothing until a scan (or SetPort) has selected a port, so a back end whose
    // scan found nothing never writes to whatever display it tested last.
    void BeginScan() { portSelected_ = false; }
    void EndScan(bool selected) { portSelected_ = selected; }
    void SelectPort() { portSelected_ = true; }
    // A port is selected, or a probe is testing one.
    bool PortReady() const { return portSelected_ || probing_; }

    // Tests the display the link reaches for the hub chip at ddcAddr: one request, then reads
    // until an 8-byte reply; GFX_OK when it is the chip's ACK.
    GfxResult ProbePort(uint8_t ddcAddr, const DdcLink& link);

    // Back to the state at start (tests).
    void Reset();

  private:
    BackendRules rules_;
    int32_t code_ = 0;
    std::wstring text_;
    uint16_t maxTransferSize_ = kMaxTransferSize;
    bool portSelected_ = false;
    bool probing_ = false;
};

// Empties the five texts of a back end's object (tests reset the back end with it).
void ClearTexts(GfxLib& lib);

// Spins on the performance counter for us microseconds; waits below 20 us do not happen.
void DelayMicroseconds(uint16_t us);
// Counter ticks of such a wait: us x frequency / 1e6 in double precision, truncated toward zero.
int64_t SpinTicks(uint16_t us, int64_t frequency);

// Each byte of a NUL-terminated vendor text becomes the character of the same value (never a
// locale's conversion); dst holds at least strlen(src) + 1 characters. Returns the count.
int AnsiToWide(const char* src, wchar_t* dst);

}  // namespace gfx
