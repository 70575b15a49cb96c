// What a hub chip is and runs: type, revision, branch ID, running image and versions.
#include <cstring>

#include "isp/zelt_aux_isp.h"

namespace {

constexpr uint32_t kBranchIdAddr = 0x503;  // 0x503..0x50C: device ID, revisions and one byte more

bool IsSignature(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 'A' || p[i] > 'Z') {
            return false;
        }
    }
    return true;
}

bool Starts(const uint8_t* bytes, const char* text, size_t n) {
    return std::memcmp(bytes, text, n) == 0;
}

}  // namespace

// Resets the result fields, then reads the chip's identity. For a port other than the Host, the
// read is wrapped in the Host's ISP mode and AUX forwarding. The DDC address is switched to the
// port's own for the read and set back to the Host's afterwards, so later commands reach the Host
// again.
bool ZeltAuxIsp::GetChipInfo(IspPort port, ChipInfo& info) {
    info.type = CHIP_NONE;
    info.hwRevision = 0;
    info.runningImage = IMAGE_NONE;
    info.fwVersion = 0;
    info.subVersion = 0;
    // Ports outside 0..2 are refused before the port table is indexed.
    if (port < 0 || port > 2) {
        return false;
    }
    const bool viaHost = port != ISP_PORT_HOST;
    if (viaHost) {
        if (!SendIspDdcCmd(kEnterIspCmd)) {
            return false;
        }
        if (!EnableAuxForwarding(port)) {
            // The Host took the enter command: never leave it in ISP mode.
            SendIspDdcCmd(kLeaveIspCmd);
            return false;
        }
    }
    m_byDdcAddr = m_aPort[port].ddcAddr;
    const bool ok = ReadChipInfo(info);
    // Teardown runs whether or not the read succeeded, in reverse order of the setup: forwarding
    // off, the Host's address back, then leave ISP mode.
    if (viaHost) {
        CancelAuxForwarding(port);
        m_byDdcAddr = m_aPort[ISP_PORT_HOST].ddcAddr;
        SendIspDdcCmd(kLeaveIspCmd);
    }
    return ok;
}

// Reads ten identity bytes (bytes 0–5 branch ID, byte 6 hardware revision, bytes 7–9 version),
// then interprets them per chip type. Example: b[7..9] = 01 02 03 gives fwVersion 0x010203 before
// any type-specific change.
bool ZeltAuxIsp::ReadChipInfo(ChipInfo& info) {
    ClearIspError();
    info.hwRevision = 0;
    info.runningImage = IMAGE_NONE;
    info.fwVersion = 0;
    info.subVersion = 0;
    info.bootCodeVersion = 0;

    // The DPCD read comes before the type probe, but its result is only used after the probe, to
    // decide whether the memory copy must be read instead.
    const bool dpcdFailed = IspAuxRead(kBranchIdAddr, m_byWorkBuf, 10) != GFX_OK;
    ChipType type = ProbeChipType();
    info.type = type;
    if (type == CHIP_NONE) {
        return false;
    }
    if (dpcdFailed) {
        // Each type keeps the same ten bytes at its own memory address; any type other than the
        // first two takes the last address.
        const uint32_t mirror = type == CHIP_OSTREL   ? 0x9503
                                : type == CHIP_SORVIN ? 0x10503
                                                      : 0x1B503;
        if (!ReadChipMemory(mirror, m_byWorkBuf, 10)) {
            return false;
        }
    }

    const uint8_t* b = m_byWorkBuf;
    info.runningImage = IMAGE_APP;
    std::memcpy(info.branchId, b, 6);
    info.hwRevision = b[6];
    info.fwVersion = b[7] * 0x10000u + b[8] * 0x100u + b[9];
    // Used when the ID marks boot code running: bytes 7–8 become the boot code version and the
    // application versions are cleared. Example: 0x12, 0x34 gives 0x1234.
    const auto runsBootCode = [&info, b] {
        info.runningImage = IMAGE_BOOT_CODE;
        info.bootCodeVersion = static_cast<uint16_t>(b[7] * 0x100 + b[8]);
        info.fwVersion = 0;
        info.subVersion = 0;
    };

    switch (type) {
        case CHIP_KIVRAT_4953:
            info.subVersion = b[9];
            // The 4953 probe result is refined by the ID text; the refined type is stored in
            // info.type further down.
            if (Starts(b, "QZ4917", 6)) {
                type = CHIP_KIVRAT_4917;
            } else if (Starts(b, "4917IR", 6)) {
                info.runningImage = IMAGE_IROM;
                info.hwRevision = static_cast<uint16_t>((ExecuteRegisterRead(0xC804) & 0xFF) - 1);
                info.fwVersion = 0;
                info.subVersion = 0;
            } else if (Starts(b, "KVRTBC", 6)) {
                runsBootCode();
            }
            break;
        case CHIP_VELQUIN:
            if (Starts(b, "VLQNBC", 6)) {
                runsBootCode();
            }
            break;
        case CHIP_OSTREL:
            if (Starts(b, "TzmoBC", 6)) {
                runsBootCode();
            }
            break;
        case CHIP_SORVIN:
            if (Starts(b, "SRVNG", 5)) {
                info.runningImage = IMAGE_IROM;
                info.fwVersion = 0;
            } else if (Starts(b, "SRVNBC", 6)) {
                runsBootCode();
            } else {
                // Here the three version bytes are bit-packed. Example: b[7]=0x41, b[8]=0x22,
                // b[9]=0x05 give fwVersion 1*0x10000 + ((1<<3)|1) = 0x10009 and subVersion 2*0x100
                // + 5 = 0x205.
                info.fwVersion =
                    ((b[7] >> 6) & 3u) * 0x10000u + (((b[7] & 0x3Fu) << 3) | (b[8] >> 5));
                info.subVersion = (b[8] & 0x1Fu) * 0x100u + b[9];
            }
            break;
        default:
            break;
    }
    info.type = type;
    // The flash is read for the boot code version only when another image runs, after
    // SetChipParams has been given the refined type.
    if (info.runningImage != IMAGE_BOOT_CODE) {
        SetChipParams(type);
        info.bootCodeVersion = ReadOnBoardBootCodeVersion(type);
    }
    return true;
}

// Matches the second byte of one register, then the low or second byte of another. 0xFFFFFFFF,
// which ExecuteRegisterRead returns on any failure, ends the probe with CHIP_NONE.
ChipType ZeltAuxIsp::ProbeChipType() {
    uint32_t value = ExecuteRegisterRead(0xC802);
    if (value == 0xFFFFFFFF) {
        return CHIP_NONE;
    }
    if ((value & 0xFF00) == 0x4900) {
        return CHIP_KIVRAT_4953;
    }
    if ((value & 0xFF00) == 0x2600) {
        return CHIP_VELQUIN;
    }
    value = ExecuteRegisterRead(0x8002);
    if (value == 0xFFFFFFFF) {
        return CHIP_NONE;
    }
    if ((value & 0xFF) == 0x64) {
        return CHIP_OSTREL;
    }
    if ((value & 0xFF00) == 0x4300) {
        return CHIP_SORVIN;
    }
    return CHIP_NONE;
}

// Reads an 11-byte trailer near the end of flash (12 bytes from the end on OSTREL, 20 elsewhere).
// Bytes 4–7 must be capital letters, and bytes 0–1 hold the version. Example: a 512 KiB flash
// gives offset 0x80000 - 20 = 0x7FFEC.
uint16_t ZeltAuxIsp::ReadOnBoardBootCodeVersion(ChipType type) {
    const bool kivrat = type == CHIP_KIVRAT_4917 || type == CHIP_KIVRAT_4953;
    const uint32_t flashSize = kivrat ? 0x80000 : 0x40000;
    const uint32_t offset = flashSize - (type == CHIP_OSTREL ? 12 : 20);
    uint8_t t[11];
    if (!ReadFlashMemory(offset, t, sizeof t)) {
        return 0;
    }
    if (!IsSignature(t + 4)) {
        // A 256 KiB part may sit on a 512 KiB flash.
        if (flashSize != 0x40000 || !ReadFlashMemory(0x80000 - 20, t, sizeof t) ||
            !IsSignature(t + 4)) {
            return 0;
        }
    }
    // A known tag also needs 0xBC at byte 8 or byte 10. Any other capital-letter tag is accepted
    // without it.
    if (Starts(t + 4, "SRVN", 4)) {
        if (t[8] != 0xBC) {
            return 0;
        }
    } else if (Starts(t + 4, "KVRT", 4) || Starts(t + 4, "VLQN", 4) || Starts(t + 4, "TOLM", 4)) {
        if (t[10] != 0xBC) {
            return 0;
        }
    }
    // Little-endian: t[0]=0x05, t[1]=0x02 give 0x0205.
    return static_cast<uint16_t>(t[0] + t[1] * 0x100);
}

// Offsets are relative to m_nFlashBase, so that must match the chip before any call.
bool ZeltAuxIsp::ReadFlashMemory(uint32_t offset, uint8_t* buffer, uint32_t count) {
    return ReadChipMemory(m_nFlashBase + offset, buffer, count);
}
