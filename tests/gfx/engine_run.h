// The engine's whole run through a back end: firmware images, the run and a look at the flash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Image(sim::ChipType type, uint8_t build) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == sim::ChipType::Kivrat4953;
    spec.version = {2, 1, build};
    spec.seed = build;
    return sim::MakeFirmwareImage(spec);
}

// One image for each chip of the default dock.
inline std::vector<Bytes> ThreeImages() {
    return {Image(sim::ChipType::Sorvin, 3), Image(sim::ChipType::Kivrat4953, 4),
            Image(sim::ChipType::Sorvin, 5)};
}

inline bool FlashHolds(const sim::HubDock& dock, IspPort port, const Bytes& image) {
    const auto flash = dock.Chip(static_cast<sim::Unit>(port))->Flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// The engine over a back end; it starts and ends fresh.
struct EngineScope {
    explicit EngineScope(GfxLib& gfx) {
        ZeltAuxIsp::SetGfxLib(&gfx);
        ZeltAuxIsp::SetPrintTimeStamp(0);
    }
    ~EngineScope() { ZeltAuxIsp fresh; }
    ZeltAuxIsp fresh;
};

// Programs each chip of the dock with its image; true when the run succeeded.
inline bool Program(const std::vector<Bytes>& images) {
    const Bytes driverFile = sim::MakeDriverFile({});
    for (IspPort p = 0; p < static_cast<IspPort>(images.size()); ++p) {
        BinInfo bin;
        EXPECT_TRUE(ZeltAuxIsp::AssignFwBuffer(p, images[p].data(),
                                               static_cast<uint32_t>(images[p].size()), bin));
        EXPECT_TRUE(ZeltAuxIsp::AssignDriverBuffer(p, driverFile.data(),
                                                   static_cast<uint32_t>(driverFile.size())));
    }
    ZeltAuxIsp::ExecuteIsp();
    return ZeltAuxIsp::GetIspStatus() == ISP_STATUS_DONE;
}

}  // namespace gfxtest
