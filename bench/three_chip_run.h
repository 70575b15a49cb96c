// The benchmarks' three-chip run: a dock of three chips, nearly full 256 KiB images, and one
// whole ISP run of the engine through a back end.
#pragma once

#include <algorithm>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kBlock = 504;  // image bytes per block through a 512-byte window
inline constexpr sim::ChipType kTypes[3] = {sim::ChipType::Sorvin, sim::ChipType::Velquin,
                                            sim::ChipType::Sorvin};

inline sim::DockConfig ThreeChips() {
    sim::DockConfig config = sim::DockConfig::Default();
    config.host.type = kTypes[0];
    config.port1->type = kTypes[1];
    config.port2->type = kTypes[2];
    return config;
}

inline Bytes Image(sim::ChipType type, uint32_t seed) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.version = {2, 1, static_cast<uint8_t>(seed)};
    spec.contentSize = 0x3F000;  // nearly all of the 256 KiB flash
    spec.seed = seed;
    return sim::MakeFirmwareImage(spec);
}

// Image bytes in the blocks that are not blank: what the run programs.
inline uint64_t ProgrammedBytes(const Bytes& image) {
    uint64_t n = 0;
    for (size_t at = 0; at < image.size(); at += kBlock) {
        const size_t len = std::min<size_t>(kBlock, image.size() - at);
        if (!std::all_of(image.begin() + at, image.begin() + at + len,
                         [](uint8_t b) { return b == 0xFF; })) {
            n += len;
        }
    }
    return n;
}

// The images and the ISP driver file of a run, and how many KiB it programs.
struct RunFiles {
    RunFiles()
        : images{Image(kTypes[0], 1), Image(kTypes[1], 2), Image(kTypes[2], 3)},
          driver(sim::MakeDriverFile(sim::DriverSpec{})) {
        for (const Bytes& image : images) {
            programmedKiB += static_cast<double>(ProgrammedBytes(image)) / 1024.0;
        }
    }
    Bytes images[3];
    Bytes driver;
    double programmedKiB = 0;
};

// One whole run through the back end; true when it succeeded.
inline bool RunOnce(const RunFiles& files, GfxLib& gfx) {
    ZeltAuxIsp fresh;
    ZeltAuxIsp::SetGfxLib(&gfx);
    ZeltAuxIsp::SetPrintTimeStamp(0);
    for (IspPort p = 0; p < 3; ++p) {
        BinInfo info;
        ZeltAuxIsp::AssignFwBuffer(p, files.images[p].data(),
                                   static_cast<uint32_t>(files.images[p].size()), info);
        ZeltAuxIsp::AssignDriverBuffer(p, files.driver.data(),
                                       static_cast<uint32_t>(files.driver.size()));
    }
    ZeltAuxIsp::ExecuteIsp();
    const bool ok = ZeltAuxIsp::GetIspStatus() == ISP_STATUS_DONE;
    ZeltAuxIsp reset;  // detaches the back end before it goes
    return ok;
}

}  // namespace bench
