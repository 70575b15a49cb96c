// DDC/CI and DPCD mailbox replies reaching the ISP engine through a transport whose answers the
// fuzzer chooses, over a whole run on the virtual clock: optionally the chip information of
// every instance (as the version pass reads it), then ExecuteIsp, then the chip information
// again (as the next version pass reads it).
//
// Input: one option byte (bits 0 to 2: the instances handed an image and the driver; bit 3: read
// the chip information first; bit 4: boot-code handling off), one byte giving up to three faults
// of the simulated dock (each a kind, a count and a skip byte), then the transport's choices
// (fuzz/support/chosen_gfx.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/support/check.h"
#include "fuzz/support/chosen_gfx.h"
#include "fuzz/support/engine_run.h"
#include "fuzz/support/input.h"
#include "isp/zelt_aux_isp.h"
#include "sim/hub_dock.h"

namespace {

constexpr int kFaultKinds = static_cast<int>(sim::FaultKind::CrcReject) + 1;

void ReadChips() {
    for (IspPort port = ISP_PORT_HOST; port <= ISP_PORT_2; ++port) {
        ChipInfo info;
        const bool answered = ZeltAuxIsp::GetChipInfo(port, info);
        FUZZ_CHECK(!answered || info.type != CHIP_NONE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const fuzz::EngineScope scope;
    sim::HubDock dock;
    dock.SetTracing(false);
    for (uint32_t faults = in.Upto(3); faults > 0; --faults) {
        sim::FaultSpec fault;
        fault.kind = static_cast<sim::FaultKind>(in.Byte() % kFaultKinds);
        fault.times = static_cast<int>(in.Upto(4)) - 1;  // -1: every time
        fault.skip = in.Byte();
        dock.Inject(fault);
    }
    fuzz::ChosenGfx gfx(dock, in);
    ZeltAuxIsp::SetGfxLib(&gfx);

    const bool portImages = (options & 6) != 0;
    for (IspPort port = ISP_PORT_HOST; port <= ISP_PORT_2; ++port) {
        ZeltAuxIsp::SetProgBootCode(port, (options & 0x10) ? 0 : 1);
        if (options & (1 << port)) {
            FUZZ_CHECK(
                fuzz::Assign(port, fuzz::SmallImage(fuzz::DockChipType(port)), fuzz::SimDriver()));
        }
    }
    if (portImages) {
        ZeltAuxIsp::SetDdc2biAddr(ISP_PORT_HOST, 0x60);  // as the reader sets port mode
    }
    if (options & 8) {
        ReadChips();
    }
    fuzz::RunIsp();
    ReadChips();
    return 0;
}
