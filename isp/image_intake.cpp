// Firmware and ISP driver images: copies, the firmware trailer, the boot-code block, and at the
// start of a run the type check, the update mode and the progress estimate.
#include <algorithm>
#include <cstring>
#include <new>

#include "isp/zelt_aux_isp.h"

namespace {

constexpr uint32_t kTrailer = 20;         // the trailer's reach back from the image's end
constexpr uint32_t kAppTrailer = 0x2014;  // reach of the application trailer before a boot block
constexpr uint32_t kMovedTrailer = 0x2040;

bool IsKivrat(ChipType type) {
    return type == CHIP_KIVRAT_4917 || type == CHIP_KIVRAT_4953;
}

// Compares exactly four bytes; the signature is not read as a terminated string.
bool Is(const uint8_t* bytes, const char* sig) {
    return std::memcmp(bytes, sig, 4) == 0;
}

// Returns null rather than throwing when the allocation fails; the caller takes ownership of the
// copy.
uint8_t* CopyOf(const uint8_t* data, uint32_t length) {
    uint8_t* copy = new (std::nothrow) uint8_t[length];
    if (copy != nullptr) {
        std::memcpy(copy, data, length);
    }
    return copy;
}

bool IsBlank16(const uint8_t* p) {
    return std::all_of(p, p + 16, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Each call first clears the port's firmware, type and boot-code version, so a failed call leaves
// the port with no firmware; the trailer is parsed on the copy, and a boot-code copy is taken when
// the trailer names a boot-code version.
bool ZeltAuxIsp::AssignFwBuffer(IspPort port, const uint8_t* image, uint32_t length,
                                BinInfo& info) {
    ClearIspError();
    info = BinInfo{};
    if (port < 0 || port > 2) {
        return false;
    }
    IspPortRecord& r = m_aPort[port];
    r.fileChipType = CHIP_NONE;
    r.fileBootCodeVersion = 0;
    r.fwLength = 0;
    r.fw.reset();
    if (image == nullptr || length == 0) {
        return false;
    }
    r.fw.reset(CopyOf(image, length));
    if (!r.fw) {
        SetIspError(GFX_BAD_REPLY, L"Error: F/W buffer assignment failed!");
        return false;
    }
    r.fwLength = length;
    if (!ParseBinTrailer(r.fw.get(), length, info)) {
        SetIspError(GFX_BAD_REPLY, L"Error: No correct F/W signature!");
        r.fw.reset();
        r.fwLength = 0;
        return false;
    }
    r.fileChipType = info.type;
    if (info.bootCodeVersion > 0 && !AssignBootCodeBuffer(port, r.fw.get(), length)) {
        SetIspError(GFX_BAD_REPLY, L"Error: Boot-code buffer assignment failed!");
        info.bootCodeVersion = 0;
        r.fw.reset();
        r.fwLength = 0;
        return false;
    }
    r.fileBootCodeVersion = info.bootCodeVersion;
    return true;
}

// The trailer's first three bytes form a little-endian value 20 bytes from the end; a signature 16
// bytes from the end, or TOLM 8 from the end, picks the chip type, and a 0xBC byte at a per-type
// place marks a boot-code block.
bool ZeltAuxIsp::ParseBinTrailer(const uint8_t* image, uint32_t length, BinInfo& info) {
    info.fwVersion = 0;
    info.bootCodeVersion = 0;
    info.subVersion = 0;
    // Too short for the trailer: nothing there can be read as a signature.
    if (length < kTrailer) {
        return false;
    }
    const uint8_t* end = image + length;
    const uint8_t* t = end - 20;
    const uint32_t tVersion = t[0] + t[1] * 0x100u + t[2] * 0x10000u;
    const uint16_t tBoot = static_cast<uint16_t>(t[0] + t[1] * 0x100);
    info.fwVersion = tVersion;

    const uint8_t* sig = end - 16;
    const bool srvn = Is(sig, "SRVN");
    const bool kvrt = Is(sig, "KVRT");
    const bool vlqn = Is(sig, "VLQN");
    const bool tolm = !srvn && !kvrt && !vlqn && Is(end - 8, "TOLM");
    if (!srvn && !kvrt && !vlqn && !tolm) {
        info.fwVersion = 0;
        return false;
    }
    const bool bootBlock = srvn ? end[-12] == 0xBC : tolm ? end[-2] == 0xBC : end[-10] == 0xBC;
    // A boot-code block needs the whole block and the application trailer before it.
    if (bootBlock && length < kAppTrailer) {
        info.fwVersion = 0;
        return false;
    }
    // The application trailer exists only before a boot-code block; a shorter image has none.
    const uint8_t* a = bootBlock ? end - kAppTrailer : nullptr;
    const uint32_t aVersion = bootBlock ? a[0] + a[1] * 0x100u + a[2] * 0x10000u : 0;

    if (srvn) {
        const uint32_t v = bootBlock ? aVersion : tVersion;
        info.type = CHIP_SORVIN;
        // For v = 0x00C045, bits 14 and 15 give 3 and bits 5 to 13 give 0x002, so version 0x30002;
        // bits 0 to 4 give 5 and bits 16 to 23 give 0, so sub-version 0x500.
        info.fwVersion = ((v >> 14) & 3) * 0x10000 + ((v >> 5) & 0x1FF);
        info.subVersion = (v & 0x1F) * 0x100 + ((v >> 16) & 0xFF);
        info.bootCodeVersion = bootBlock ? tBoot : 0;
    } else if (kvrt) {
        // A Kivrat image whose first four bytes are all 0xFF is taken as 4953, any other as 4917.
        const bool blankStart =
            image[0] == 0xFF && image[1] == 0xFF && image[2] == 0xFF && image[3] == 0xFF;
        info.type = blankStart ? CHIP_KIVRAT_4953 : CHIP_KIVRAT_4917;
        if (bootBlock) {
            // Here the bytes sit one place higher: a = {0x12, 0x03, 0x07} gives version 0x31200
            // and sub-version 0x07.
            info.fwVersion = a[0] * 0x100u + a[1] * 0x10000u;
            info.subVersion = a[2];
            info.bootCodeVersion = tBoot;
        } else {
            info.fwVersion = t[0] + t[1] * 0x100u;
            info.subVersion = t[2];
        }
    } else if (vlqn) {
        info.type = CHIP_VELQUIN;
        if (bootBlock) {
            info.fwVersion = a[0] * 0x100u + a[1] * 0x10000u + a[2];
            info.bootCodeVersion = tBoot;
        }
    } else {
        info.type = CHIP_OSTREL;
        if (bootBlock) {
            // An Ostrel boot block reports no firmware version; its boot-code version comes from
            // the bytes 12 and 11 before the end.
            info.fwVersion = 0;
            info.bootCodeVersion = static_cast<uint16_t>(end[-12] + end[-11] * 0x100);
        }
    }
    return true;
}

// Copies the image's last 4 KiB for a Kivrat file type and 8 KiB otherwise, so the type must be
// set first; a shorter image or a failed allocation returns false with no boot code held.
bool ZeltAuxIsp::AssignBootCodeBuffer(IspPort port, const uint8_t* image, uint32_t length) {
    if (port < 0 || port > 2) {
        return false;
    }
    IspPortRecord& r = m_aPort[port];
    r.bootCode.reset();
    const uint32_t block = IsKivrat(r.fileChipType) ? 0x1000 : 0x2000;
    if (length < block) {
        return false;
    }
    r.bootCode.reset(CopyOf(image + length - block, block));
    return r.bootCode != nullptr;
}

// Accepts 0x800 to 0x8000 bytes. A first byte of 0 with byte 1 of 0x10 names 0x1000 bytes and
// needs a length of at least 0x1004; that figure becomes the driver size only when bytes 2 and 3
// are also 0, otherwise the whole length does.
bool ZeltAuxIsp::AssignDriverBuffer(IspPort port, const uint8_t* image, uint32_t length) {
    if (port < 0 || port > 2) {
        return false;
    }
    IspPortRecord& r = m_aPort[port];
    r.driver.reset();
    r.driverSize = 0;
    if (image == nullptr || length < 0x800 || length > 0x8000) {
        return false;
    }
    // The upload reads a size header wherever byte 0 is 0 and byte 1 names at most 16 KiB:
    // it must name bytes that are there.
    const uint32_t named = image[1] * 0x100u;
    if (image[0] == 0 && named <= 0x4000 && (named == 0 || 4 + named > length)) {
        return false;
    }
    r.driver.reset(CopyOf(image, length));
    if (!r.driver) {
        return false;
    }
    const bool header = image[0] == 0 && image[2] == 0 && image[3] == 0 && named <= 0x4000;
    r.driverSize = static_cast<uint16_t>(header ? named : length);
    return true;
}

bool ZeltAuxIsp::IsChipTypeMatched(ChipType fileType, ChipType chipType) {
    if (IsKivrat(fileType) && IsKivrat(chipType)) {
        return true;
    }
    return fileType == chipType && fileType != CHIP_NONE;
}

// With boot-code programming on and a boot block in the file, a newer file version writes both:
// file 5 over board 3 gives boot-and-app, 3 over 3 gives app-only. Without one in the file, a chip
// reporting a version gets app-only, anything else full.
void ZeltAuxIsp::SelectUpdateMode(IspPort port) {
    IspPortRecord& r = m_aPort[port];
    if (r.progBootCode == 0) {
        r.updateMode = UPDATE_FULL;
    } else if (r.fileBootCodeVersion > 0) {
        r.updateMode = r.fileBootCodeVersion > r.onBoardBootCodeVersion ? UPDATE_BOOT_AND_APP
                                                                        : UPDATE_APP_ONLY;
    } else if (r.onBoardBootCodeVersion > 0) {
        // Keep the chip's boot code: the application's own trailer goes where the write ends.
        // An image too short for that cannot be app-only; the erase refuses its size.
        MoveAppTrailer(r.fw.get(), r.fwLength);
        r.updateMode = UPDATE_APP_ONLY;
    } else {
        r.updateMode = UPDATE_FULL;
    }
}

// Changes the port's own copy: in a 0x40000 image the 64 bytes at 0x3FFC0 are copied to 0x3DFC0; a
// null or shorter image is left alone.
bool ZeltAuxIsp::MoveAppTrailer(uint8_t* image, uint32_t length) {
    if (image == nullptr || length < kMovedTrailer) {
        return false;
    }
    std::memcpy(image + length - kMovedTrailer, image + length - 64, 64);
    return true;
}

// Units are the driver size plus the firmware's end as FindFwEnd finds it, leaving out the boot
// block when it is written separately; the fixed boot-code and erase shares go straight into the
// total, 5200 for an app-only erase and 2200 otherwise.
int32_t ZeltAuxIsp::EstimateProgress(IspPort port) {
    IspPortRecord& r = m_aPort[port];
    uint32_t region = r.fwLength;
    uint32_t block = 0;
    if (r.progBootCode != 0 && r.fileBootCodeVersion > 0) {
        block = IsKivrat(r.fileChipType) ? 0x1000 : 0x2000;
        region = r.fwLength - block;
    }
    int64_t units = r.driverSize + static_cast<int64_t>(FindFwEnd(r.fw.get(), region, block));
    if (IsKivrat(r.fileChipType)) {
        units -= 0x24000;
    }
    if (r.updateMode == UPDATE_BOOT_AND_APP) {
        const uint32_t share = r.fileChipType == CHIP_SORVIN   ? 5000
                               : r.fileChipType == CHIP_OSTREL ? 1800
                                                               : 3400;
        m_nProgressTotal.fetch_add(share, std::memory_order_acq_rel);
    }
    m_nEraseEstimate = r.updateMode == UPDATE_APP_ONLY ? 5000 + 200 : 2000 + 200;
    m_nProgressTotal.fetch_add(m_nEraseEstimate, std::memory_order_acq_rel);
    // A Kivrat image ending below 0x24000 would count negative and wrap the total.
    return static_cast<int32_t>(std::max<int64_t>(units, 0));
}

// Scans 4 KiB pages downward from region - 0x1000 - block, skipping pages whose first 16 bytes are
// all 0xFF; in the first other page it checks 512-byte sectors from page + 0xE00 down and returns
// the end of the highest non-blank one, so page 0x3F000 with 0x3F400 highest gives 0x3F600. All
// blank gives 0.
uint32_t ZeltAuxIsp::FindFwEnd(const uint8_t* image, uint32_t region, uint32_t block) {
    int64_t page = static_cast<int64_t>(region) - 0x1000 - block;
    for (uint32_t tested = 0; tested < (region >> 12) && page >= 0; ++tested, page -= 0x1000) {
        if (IsBlank16(image + page)) {
            continue;
        }
        for (int64_t sector = page + 0xE00; sector > page; sector -= 0x200) {
            if (!IsBlank16(image + sector)) {
                return static_cast<uint32_t>(sector + 0x200);
            }
        }
        return static_cast<uint32_t>(page + 0x200);
    }
    return 0;
}
