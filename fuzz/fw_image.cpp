// Hub chip firmware files: loaded as the update control loads them, handed to the engine
// (AssignFwBuffer: the trailer, the boot-code block) and, when it takes the file, programmed into
// a simulated chip of the file's type (the update mode, the progress estimate, the erase and the
// write). A run reported successful must have left the image in the chip's flash.
//
// Input: one option byte, then the file. Option bits 0 and 1: the instance (3: the Host); bit 2:
// the file is stretched to a whole flash (the input's first half at its start, the second half at
// its end, 0xFF between), of 512 KiB with bit 3, else 256 KiB; bit 4: the chip's flash holds an
// image with boot code, of version 1.1 to 1.4 by bits 5 and 6; bit 7: boot-code handling off.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/chosen_gfx.h"
#include "fuzz/support/engine_run.h"
#include "fuzz/support/input.h"
#include "fuzz/support/scratch.h"
#include "isp/zelt_aux_isp.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "update/hub_chips.h"

namespace {

std::vector<uint8_t> FileOf(std::span<const uint8_t> body, uint8_t options) {
    if ((options & 4) == 0) {
        return {body.begin(), body.end()};
    }
    std::vector<uint8_t> file((options & 8) ? 0x80000 : 0x40000, 0xFF);
    const size_t half = std::min(body.size() / 2, file.size() / 2);
    std::copy_n(body.begin(), half, file.begin());
    const size_t tail = std::min(body.size() - half, file.size() / 2);
    std::copy_n(body.end() - static_cast<std::ptrdiff_t>(tail), tail, file.end() - tail);
    return file;
}

// What the chip of that type holds before the run.
std::vector<uint8_t> OnBoard(sim::ChipType type, uint8_t options) {
    if ((options & 0x10) == 0) {
        return {};
    }
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == sim::ChipType::Kivrat4953;
    spec.bootBlock = true;
    spec.bootVersion = static_cast<uint16_t>(0x0101 + ((options >> 5) & 3));
    spec.contentSize = 0x600;
    return sim::MakeFirmwareImage(spec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const IspPort port = (options & 3) == 3 ? ISP_PORT_HOST : (options & 3);
    const std::vector<uint8_t> file = FileOf(in.Rest(), options);
    const std::wstring path = fuzz::ScratchPath(L"fw.bin");
    fuzz::WriteFile(path, file);

    const fuzz::EngineScope scope;
    uint32_t length = 0;
    std::wstring text;
    if (!update::LoadFwFile(path, length, text)) {
        FUZZ_CHECK(file.size() > update::kMaxFwFileBytes && length == 0 && !text.empty());
        return 0;
    }
    FUZZ_CHECK(length == file.size() && update::g_fwBuffer == file);
    BinInfo info;
    if (!ZeltAuxIsp::AssignFwBuffer(port, update::g_fwBuffer.data(), length, info)) {
        FUZZ_CHECK(ZeltAuxIsp::GetIspErrorCode() != 0 || length == 0);
        return 0;
    }
    FUZZ_CHECK(info.type != CHIP_NONE);
    update::GetBinVersionText(info);

    const auto type = static_cast<sim::ChipType>(info.type);
    sim::DockConfig config = sim::DockConfig::Default();
    sim::ChipConfig& chip = port == ISP_PORT_HOST ? config.host
                            : port == ISP_PORT_1  ? *config.port1
                                                  : *config.port2;
    chip.type = type;
    chip.image = OnBoard(type, options);
    sim::HubDock dock(config);
    dock.SetTracing(false);
    fuzz::Input none(nullptr, 0);
    fuzz::ChosenGfx gfx(dock, none);
    ZeltAuxIsp::SetGfxLib(&gfx);
    ZeltAuxIsp::SetProgBootCode(port, (options & 0x80) ? 0 : 1);
    FUZZ_CHECK(ZeltAuxIsp::AssignDriverBuffer(port, fuzz::SimDriver().data(),
                                              static_cast<uint32_t>(fuzz::SimDriver().size())));
    if (port != ISP_PORT_HOST) {
        ZeltAuxIsp::SetDdc2biAddr(ISP_PORT_HOST, 0x60);
    }
    fuzz::RunIsp();
    if (ZeltAuxIsp::GetPortStatus(port) == ISP_STATUS_DONE) {
        fuzz::CheckProgrammed(dock.Chip(static_cast<sim::Unit>(port))->Flash(), file);
    }
    ChipInfo after;
    ZeltAuxIsp::GetChipInfo(port, after);
    return 0;
}
