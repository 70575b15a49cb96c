#include "fuzz/support/back_end.h"

#include <algorithm>
#include <array>
#include <string>

#include "fuzz/support/check.h"
#include "isp/zelt_aux_isp.h"

namespace fuzz {
namespace {

constexpr size_t kReplyRoom = 131;  // GetMaxTransferSize of every back end
constexpr uint8_t kCanary = 0xA5;

uint8_t DdcAddress(Input& in) {
    const uint8_t choice = in.Byte();
    return choice < 0xC0 ? 0x6E : choice < 0xE0 ? 0x60 : in.Byte();
}

// Every scan log line ends with a line end, except NVIDIA's GPU enumeration failure, which the
// graphics log has always carried without one.
void CheckLog(const std::wstring& log) {
    FUZZ_CHECK(log.empty() || log.ends_with(L"\r\n") || log == L"  Enum NV GPU failed!");
}

// Bytes after the first `used` of a buffer must still hold the canary.
template <size_t N>
void CheckUntouched(const std::array<uint8_t, N>& buffer, size_t used) {
    FUZZ_CHECK(
        std::all_of(buffer.begin() + used, buffer.end(), [](uint8_t b) { return b == kCanary; }));
}

// A transfer the vendor interface failed leaves a coded error in the back end's record.
void CheckFailureKept(GfxLib& lib, GfxResult result) {
    FUZZ_CHECK(result != GFX_LIB_ERROR || lib.GetErrorCode() != 0);
}

void Transfer(GfxLib& lib, Input& in) {
    std::array<uint8_t, 1024> buffer;
    buffer.fill(kCanary);
    GfxResult result = GFX_OK;
    switch (in.Byte() % 4) {
        case 0: {
            const uint8_t addr = DdcAddress(in);
            int32_t length = -1;
            result = lib.DdcAuxRead(addr, buffer.data(), &length);
            if (result == GFX_OK) {
                // As long as its length byte says (the two header bytes at least).
                const int32_t announced = buffer[1] - 125;
                FUZZ_CHECK(buffer[0] == addr && buffer[1] >= 0x7E);
                FUZZ_CHECK(length >= announced && length <= std::max(announced, 2));
            }
            CheckUntouched(buffer, kReplyRoom);
            break;
        }
        case 1: {
            const auto bytes = in.Take(in.Upto(130));
            result =
                lib.DdcAuxWrite(DdcAddress(in), bytes.data(), static_cast<int32_t>(bytes.size()));
            break;
        }
        case 2: {
            const uint32_t length = 1 + in.Upto(255) * 2;
            result =
                lib.NativeAuxRead(in.U32() & 0xFFFFF, buffer.data(), static_cast<int32_t>(length));
            CheckUntouched(buffer, length);
            break;
        }
        default: {
            const auto bytes = in.Take(in.Upto(255) * 2);
            result = lib.NativeAuxWrite(in.U32() & 0xFFFFF, bytes.data(),
                                        static_cast<int32_t>(bytes.size()));
            break;
        }
    }
    CheckFailureKept(lib, result);
    lib.GetErrorText();
}

}  // namespace

void ExerciseBackEnd(GfxLib& lib, Input& in) {
    const GfxResult opened = lib.Init();
    FUZZ_CHECK(opened == GFX_OK || opened == GFX_LIB_ERROR);
    FUZZ_CHECK(!lib.m_strVendor.empty());

    // Nothing configured, an LS-PCON port or any display ID. The system scans only an opened
    // back end.
    const uint8_t portChoice = in.Byte();
    uint32_t port = portChoice < 0x80 ? 0 : portChoice < 0xC0 ? 12 + (portChoice & 3) : in.U32();
    GfxResult scanned = GFX_NOT_READY;
    if (opened == GFX_OK) {
        std::wstring log = L"left over";
        scanned = lib.ScanPorts(GFX_PROBE_DDC2BI, &port, DdcAddress(in), &log);
        CheckLog(log);
    }
    if (scanned != GFX_OK && in.Bit()) {
        lib.SetPort(port);  // as a test would, to reach the transfers all the same
    }

    for (uint32_t n = in.Upto(6); n > 0; --n) {
        Transfer(lib, in);
    }

    ZeltAuxIsp::SetGfxLib(&lib);
    ChipInfo info;
    if (ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, info)) {
        FUZZ_CHECK(info.type != CHIP_NONE);
    }

    lib.Close();
    lib.Close();
}

}  // namespace fuzz
