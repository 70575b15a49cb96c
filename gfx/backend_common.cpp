/*
 * Implements the mechanics the three back ends share, with BackendRules choosing where they
 * differ. A back end's BackendState keeps one error: SetGfxError keeps the first coded one,
 * ResetForTransfer clears what the rules name at each transfer, and ReplaceError, KeepCode and
 * ReplaceText bypass that rule. ProbePort drives a DdcLink, the back end's own write and read, and
 * marks itself as probing while it runs so that PortReady lets those transfers through before any
 * port is selected. DelayMicroseconds busy-waits on the performance counter to pace the transfers.
 */
#include "gfx/backend_common.h"

#include <cstring>

#include "platform/clock.h"

namespace gfx {

DdcLink LinkOf(GfxLib& lib) {
    return {
        [&lib](uint8_t addr, const uint8_t* data, int32_t length) {
            return lib.DdcAuxWrite(addr, data, length);
        },
        [&lib](uint8_t addr, uint8_t* buffer, int32_t* length) {
            return lib.DdcAuxRead(addr, buffer, length);
        },
    };
}

void BackendState::SetGfxError(int32_t code, std::wstring text) {
    // A pending coded error blocks any new one. A text kept with code 0 does not block, so a later
    // failure that has a code replaces it.
    if (code_ != 0) {
        return;
    }
    code_ = code;
    text_ = std::move(text);
    // Only a nonzero code gets the suffix: with a suffix rule, code 5 appends errorSuffix(5), and
    // a code 0 text never gets one.
    if (code != 0 && rules_.errorSuffix != nullptr) {
        text_ += rules_.errorSuffix(code);
    }
}

void BackendState::ClearError() {
    code_ = 0;
    text_.clear();
}

void BackendState::ResetForTransfer() {
    switch (rules_.transferReset) {
        case BackendRules::TransferReset::Nothing:
            break;
        case BackendRules::TransferReset::Code:
            code_ = 0;
            break;
        case BackendRules::TransferReset::CodeAndText:
            ClearError();
            break;
    }
}

void BackendState::ReplaceError(int32_t code, std::wstring text) {
    code_ = code;
    text_ = std::move(text);
}

void BackendState::KeepCode(int32_t code) {
    if (code_ == 0) {
        code_ = code;
    }
}

void BackendState::ReplaceText(std::wstring text) {
    text_ = std::move(text);
}

GfxResult BackendState::ProbePort(uint8_t ddcAddr, const DdcLink& link) {
    // Leaving ISP mode (C2 00 00 03 0A) is harmless to a chip that is not in it and is answered
    // with an ACK (03 0C) by every hub chip.
    const uint8_t request[8] = {0x51, 0x85, 0xC2, 0x00,
                                0x00, 0x03, 0x0A, static_cast<uint8_t>(ddcAddr ^ 0x1F)};
    // The destructor clears probing_ on every return below, so PortReady falls back to the port
    // selection alone.
    struct ProbingScope {
        bool& flag;
        explicit ProbingScope(bool& f) : flag(f) { flag = true; }
        ~ProbingScope() { flag = false; }
    } probing(probing_);

    if (rules_.sleepBeforeRequestMs != 0) {
        platform::SleepMs(rules_.sleepBeforeRequestMs);
    }
    const GfxResult written = link.write(ddcAddr, request, sizeof request);
    if (written != GFX_OK) {
        return written;
    }
    platform::SleepMs(40);

    uint8_t reply[kMaxTransferSize] = {};
    int32_t length = 0;
    GfxResult read = GFX_BAD_REPLY;
    for (int i = 0; i < rules_.maxReads; ++i) {
        length = 0;
        read = link.read(ddcAddr, reply, &length);
        const bool whole = read == GFX_OK && length >= 8;
        // A sleep after every read overrides the short-read sleep. A failed read gets a pause only
        // from the every-read rule.
        if (rules_.sleepAfterEveryReadMs != 0) {
            platform::SleepMs(rules_.sleepAfterEveryReadMs);
        } else if (read == GFX_OK && !whole && rules_.sleepAfterShortReadMs != 0) {
            platform::SleepMs(rules_.sleepAfterShortReadMs);
        }
        if (whole) {
            break;
        }
    }
    // read holds the last attempt. After maxReads reads that were all short, it is GFX_OK with a
    // length below 8, which the length check refuses.
    if (read != GFX_OK) {
        return rules_.failedReadGivesItsResult ? read : GFX_BAD_REPLY;
    }
    // Example: a 9-byte reply ends the loop as whole but is refused here; under kAmdRules no text
    // is kept for it.
    if (length != 8) {
        if (rules_.wrongLengthText != nullptr) {
            SetGfxError(0, rules_.wrongLengthText);
        }
        return GFX_BAD_REPLY;
    }
    if (reply[7] != static_cast<uint8_t>((ddcAddr | 1) ^ 0x19)) {
        SetGfxError(0, rules_.checksumText);
        return GFX_BAD_REPLY;
    }
    if (reply[6] != 0x0C) {
        SetGfxError(0, rules_.noAckText);
        return GFX_BAD_REPLY;
    }
    return GFX_OK;
}

void BackendState::Reset() {
    ClearError();
    maxTransferSize_ = kMaxTransferSize;
    probeMode = GFX_PROBE_DDC2BI;
    portSelected_ = false;
    probing_ = false;
}

void ClearTexts(GfxLib& lib) {
    lib.m_strVendor.clear();
    lib.m_strAdapter.clear();
    lib.m_strDriverVer.clear();
    lib.m_strPortType.clear();
    lib.m_strPortStatus.clear();
}

int64_t SpinTicks(uint16_t us, int64_t frequency) {
    return static_cast<int64_t>(static_cast<double>(us) * static_cast<double>(frequency) /
                                1'000'000.0);
}

void DelayMicroseconds(uint16_t us) {
    if (us < 20) {
        return;
    }
    platform::NoteSpin(us);
    const int64_t frequency = platform::CounterFrequency();
    const int64_t target = platform::QueryCounter() + SpinTicks(us, frequency);
    // Example: 700 us at 10,000,000 ticks per second is 7000 ticks. The wait spins and holds the
    // calling thread the whole time.
    while (platform::QueryCounter() < target) {
    }
}

int AnsiToWide(const char* src, wchar_t* dst) {
    const size_t n = std::strlen(src);
    for (size_t i = 0; i < n; ++i) {
        // The cast to unsigned char keeps bytes above 0x7F from sign-extending: byte 0xE9 becomes
        // the character 0xE9.
        dst[i] = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
    }
    // This terminator is why dst must hold n + 1 characters.
    dst[n] = L'\0';
    return static_cast<int>(n);
}

}  // namespace gfx
