// What the back ends' tests share: DDC/CI replies and byte runs for the transfers, the shape of
// the requests a driver saw, the exchanges and argument checks every back end runs alike, the
// waits on the virtual clock, and whole engine runs through a back end (the images, the engine
// over the back end, the run and what the dock's flash holds afterwards).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "isp/gfx_lib.h"
#include "isp/zelt_aux_isp.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/gfx/result_names.h"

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

struct Request {
    uint32_t command;
    uint32_t length;
    uint32_t address;
    bool operator==(const Request&) const = default;
};

// The command, length and address of each request a driver recorded.
template <class Call>
std::vector<Request> Shape(const std::vector<Call>& calls) {
    std::vector<Request> out;
    for (const Call& c : calls) {
        out.push_back({c.command, c.length, c.address});
    }
    return out;
}

inline const Bytes kProbe6E = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};

// The probe request, its 8-byte answer and a native read; true when all went through.
inline bool Exchange(GfxLib& gfx) {
    uint8_t reply[131];
    int32_t length = 0;
    uint8_t dpcd[4];
    return gfx.DdcAuxWrite(0x6E, kProbe6E.data(), 8) == GFX_OK &&
           gfx.DdcAuxRead(0x6E, reply, &length) == GFX_OK && length == 8 &&
           gfx.NativeAuxRead(0x100, dpcd, 4) == GFX_OK;
}

// A worker thread's turn, as the update run hands the back end over: it opens the back end, runs
// Exchange, closes it and then calls afterClose (when given) on that thread.
struct WorkerTurn {
    std::thread::id thread;
    bool ok = false;
};
inline WorkerTurn ExchangeOnWorker(GfxLib& gfx, const std::function<void()>& afterClose = {}) {
    WorkerTurn turn;
    auto worker = platform::Thread::Start([&] {
        turn.thread = std::this_thread::get_id();
        turn.ok = gfx.Init() == GFX_OK && Exchange(gfx);
        gfx.Close();
        if (afterClose) {
            afterClose();
        }
        return 0u;
    });
    worker->Wait();
    return turn;
}

// The results of a DDC/CI write, a native read and a native write of n bytes.
inline std::vector<GfxResult> WritesAndNativeRead(GfxLib& gfx, int32_t n) {
    uint8_t buffer[131] = {};
    return {gfx.DdcAuxWrite(0x6E, buffer, n), gfx.NativeAuxRead(0x100, buffer, n),
            gfx.NativeAuxWrite(0x100, buffer, n)};
}

// The results of every transfer given a null buffer or length pointer.
inline std::vector<GfxResult> NullArguments(GfxLib& gfx) {
    uint8_t buffer[131] = {};
    int32_t length = 0;
    return {gfx.DdcAuxWrite(0x6E, nullptr, 4), gfx.NativeAuxRead(0x100, nullptr, 4),
            gfx.NativeAuxWrite(0x100, nullptr, 4), gfx.DdcAuxRead(0x6E, nullptr, &length),
            gfx.DdcAuxRead(0x6E, buffer, nullptr)};
}

// The microseconds of each wait of that kind, in order.
inline std::vector<uint64_t> WaitsUs(const platform::VirtualClock& clock,
                                     platform::WaitRecord::Kind kind) {
    std::vector<uint64_t> out;
    for (const auto& w : clock.Waits()) {
        if (w.kind == kind) {
            out.push_back(w.microseconds);
        }
    }
    return out;
}

// The busy-waits, in microseconds; how many of them lasted us.
inline std::vector<uint64_t> Spins(const platform::VirtualClock& clock) {
    return WaitsUs(clock, platform::WaitRecord::Kind::Spin);
}
inline size_t SpinsOf(const platform::VirtualClock& clock, uint64_t us) {
    const std::vector<uint64_t> spins = Spins(clock);
    return static_cast<size_t>(std::count(spins.begin(), spins.end(), us));
}

// The sleeps, in whole milliseconds.
inline std::vector<uint64_t> SleepsMs(const platform::VirtualClock& clock) {
    std::vector<uint64_t> ms;
    for (uint64_t us : WaitsUs(clock, platform::WaitRecord::Kind::Sleep)) {
        ms.push_back(us / 1000);
    }
    return ms;
}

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

// The engine over the back end; it starts and ends fresh.
struct EngineScope {
    explicit EngineScope(GfxLib& lib) {
        ZeltAuxIsp::SetGfxLib(&lib);
        ZeltAuxIsp::SetPrintTimeStamp(0);
    }
    ~EngineScope() { ZeltAuxIsp fresh; }
    ZeltAuxIsp fresh;
};

// Opens the back end and scans for the dock at 0x6E; the port selected (the scan's log in *log
// when given).
inline uint32_t OpenAndScan(GfxLib& lib, std::wstring* log = nullptr) {
    EXPECT_EQ(lib.Init(), GFX_OK);
    uint32_t port = 0;
    std::wstring own;
    std::wstring& scanLog = log ? *log : own;
    EXPECT_EQ(lib.ScanPorts(GFX_PROBE_DDC2BI, &port, 0x6E, &scanLog), GFX_OK) << scanLog;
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

// After a run: each chip's flash holds its image and its port's run is done.
inline void ExpectProgrammed(const sim::HubDock& dock, const std::vector<Bytes>& images) {
    for (IspPort p = 0; p < static_cast<IspPort>(images.size()); ++p) {
        EXPECT_TRUE(FlashHolds(dock, p, images[p])) << int(p);
        EXPECT_EQ(ZeltAuxIsp::GetPortStatus(p), ISP_STATUS_DONE);
    }
}

// Each of the first `chips` chips runs its application image.
inline void ExpectRunningApp(size_t chips) {
    for (IspPort p = 0; p < static_cast<IspPort>(chips); ++p) {
        ChipInfo info;
        ASSERT_TRUE(ZeltAuxIsp::GetChipInfo(p, info)) << int(p);
        EXPECT_EQ(info.runningImage, IMAGE_APP);
    }
}

}  // namespace gfxtest
