// ISP driver files: loaded as the update control loads them, handed to the engine
// (AssignDriverBuffer: the size checks and the size header) and, when it takes the file, uploaded
// into a simulated chip's RAM and booted in a whole run that programs a small image. The chip runs
// only a driver program it recognises; a run reported successful must have left the image in the
// chip's flash.
//
// Input: one option byte (bits 0 and 1: the instance, 3: the Host), then the file.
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
#include "sim/hub_dock.h"
#include "update/hub_chips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const IspPort port = (options & 3) == 3 ? ISP_PORT_HOST : (options & 3);
    const std::span<const uint8_t> file = in.Rest();
    const std::wstring path = fuzz::ScratchPath(L"driver.bin");
    fuzz::WriteFile(path, file);

    const fuzz::EngineScope scope;
    uint32_t length = 0;
    std::wstring text;
    if (!update::LoadDriverFile(path, length, text)) {
        FUZZ_CHECK(file.size() > update::kMaxDriverFileBytes && length == 0 && !text.empty());
        return 0;
    }
    const std::vector<uint8_t>& buffer = update::g_driverBuffer;
    FUZZ_CHECK(length == file.size() && buffer.size() % 512 == 0 && buffer.size() >= length);
    FUZZ_CHECK(std::equal(file.begin(), file.end(), buffer.begin()));
    if (!ZeltAuxIsp::AssignDriverBuffer(port, buffer.data(), length)) {
        return 0;
    }

    sim::HubDock dock;
    dock.SetTracing(false);
    fuzz::Input none(nullptr, 0);
    fuzz::ChosenGfx gfx(dock, none);
    ZeltAuxIsp::SetGfxLib(&gfx);
    const std::vector<uint8_t>& image = fuzz::SmallImage(fuzz::DockChipType(port));
    BinInfo info;
    FUZZ_CHECK(
        ZeltAuxIsp::AssignFwBuffer(port, image.data(), static_cast<uint32_t>(image.size()), info));
    if (port != ISP_PORT_HOST) {
        ZeltAuxIsp::SetDdc2biAddr(ISP_PORT_HOST, 0x60);
    }
    fuzz::RunIsp();
    if (ZeltAuxIsp::GetPortStatus(port) == ISP_STATUS_DONE) {
        fuzz::CheckProgrammed(dock.Chip(static_cast<sim::Unit>(port))->Flash(), image);
    }
    return 0;
}
