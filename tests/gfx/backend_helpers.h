// What the back ends' tests share: DDC/CI replies and byte runs for the transfers, and whole
// engine runs through a back end (the images, the engine over the back end, the run and what the
// dock's flash holds afterwards).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "isp/zelt_aux_isp.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

// A reply as the wire carries it: source, length byte, (length byte - 0x80) data bytes, checksum.
inline Bytes Reply(uint8_t source, uint8_t lengthByte) {
    Bytes r = {source, lengthByte};
    for (int i = 0; i < lengthByte - 0x80; ++i) {
        r.push_back(static_cast<uint8_t>(i));
    }
    r.push_back(0x5A);
    return r;
}

inline Bytes Counting(size_t n, uint8_t from = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

inline Bytes Image(sim::ChipType type, uint8_t build) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == sim::ChipType::Kivrat4953;
    spec.version = {2, 1, build};
    spec.seed = build;
    return sim::MakeFirmwareImage(spec);
}

inline bool FlashHolds(const sim::HubDock& dock, IspPort port, const Bytes& image) {
    const auto flash = dock.Chip(static_cast<sim::Unit>(port))->Flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// The engine over the back end; it starts and ends fresh.
struct EngineScope {
    explicit EngineScope(GfxLib& lib) {
        ZeltAuxIsp::SetGfxLib(&lib);
        ZeltAuxIsp::SetPrintTimeStamp(0);
    }
    ~EngineScope() { ZeltAuxIsp fresh; }
    ZeltAuxIsp fresh;
};

// Opens the back end and scans for the dock at 0x6E; the port selected.
inline uint32_t OpenAndScan(GfxLib& lib) {
    EXPECT_EQ(lib.Init(), GFX_OK);
    uint32_t port = 0;
    std::wstring log;
    EXPECT_EQ(lib.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &log), GFX_OK) << log;
    return port;
}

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
