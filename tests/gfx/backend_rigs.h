// The three back ends over their simulated drivers behind one face, for the contract every back
// end keeps (contract_test.cpp, contract_thread_test.cpp): each rig is its vendor's fixture
// machine (IntelRig, NvidiaRig, AmdRig) with what differs between them named once here: the IDs,
// the driver's removal, a failing request and the requests the driver saw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "tests/gfx/amd_fixture.h"
#include "tests/gfx/backend_helpers.h"
#include "tests/gfx/intel_fixture.h"
#include "tests/gfx/nvidia_fixture.h"

namespace gfxtest {

// One request the driver carried: the port it named (in the back end's own ID space) and the
// thread that made it.
struct Seen {
    uint32_t port;
    std::thread::id thread;
};

class BackEndRig {
  public:
    virtual ~BackEndRig() = default;

    virtual GfxLib& Lib() = 0;
    // One adapter with an HDMI display (nothing behind it) and then the dock's DisplayPort
    // display.
    void AddDisplays() {
        Topology().AddDisplay(0, {.id = FirstId(), .connector = sim::Connector::Hdmi});
        Topology().AddDock(0, FirstId() + 1, Dock());
    }
    // The name the driver gives the displays' adapter.
    void NameAdapter(const std::wstring& name) { Topology().Adapters().at(0).description = name; }
    // The port a scan selects for the dock's display.
    virtual uint32_t DockPort() const = 0;
    // From now on the dock's display answers every read with this reply as the wire carries it;
    // empty: nothing answers there.
    void Replying(Bytes reply) {
        sim::Display& d = Topology().Adapters().at(0).displays.back();
        d.behind = reply.empty() ? sim::Behind::Nothing : sim::Behind::BadAck;
        d.reply = std::move(reply);
    }

    // The vendor's driver (or library) is gone, as on a PC without it; what Init then keeps.
    virtual void RemoveDriver() = 0;
    struct Kept {
        int32_t code;
        const wchar_t* text;
    };
    virtual Kept WithoutDriver() const = 0;
    // What a failed Init leaves with the thread, put right (Intel: its COM initialisation).
    virtual void AfterFailedInit() {}

    // The next request fails in the driver with a vendor status.
    virtual void FailNextRequest() = 0;
    // The transfer requests the driver carried since it was last cleared.
    virtual std::vector<Seen> Requests() const = 0;
    virtual void ClearRequests() = 0;

  protected:
    virtual sim::DisplayTopology& Topology() = 0;
    virtual std::shared_ptr<sim::HubDock> Dock() = 0;
    virtual uint32_t FirstId() const = 0;
};

// A vendor's fixture machine as a rig.
template <class Machine>
class RigOf : public BackEndRig, public Machine {
  protected:
    sim::DisplayTopology& Topology() override { return this->topology; }
    std::shared_ptr<sim::HubDock> Dock() override { return this->dock; }
    // Requests recorded with the display ID they named.
    template <class Call>
    static std::vector<Seen> ByDisplayId(const std::vector<Call>& calls) {
        std::vector<Seen> out;
        for (const Call& c : calls) {
            out.push_back({c.display, c.thread});
        }
        return out;
    }
};

class IntelBackEndRig final : public RigOf<inteltest::IntelRig> {
  public:
    GfxLib& Lib() override { return g_GfxLibIntel; }
    uint32_t DockPort() const override { return FirstId() + 1; }
    void RemoveDriver() override { driver.Uninstall(); }
    Kept WithoutDriver() const override { return {-1, L"Gfx init failed!"}; }
    // Init has started COM on the thread, and only a Close that releases an instance ends it.
    void AfterFailedInit() override { platform::ComUninitialize(); }
    void FailNextRequest() override { driver.Inject({.status = 0x47}); }
    std::vector<Seen> Requests() const override { return ByDisplayId(IntelRig::Requests()); }
    void ClearRequests() override { driver.ClearCalls(); }

  protected:
    uint32_t FirstId() const override { return 0x100; }
};

class NvidiaBackEndRig final : public RigOf<nvidiatest::NvidiaRig> {
  public:
    GfxLib& Lib() override { return g_GfxLibNvidia; }
    uint32_t DockPort() const override { return FirstId() + 1; }
    void RemoveDriver() override { driver.Uninstall(); }
    Kept WithoutDriver() const override { return {-2, L"Library not found!"}; }
    void FailNextRequest() override { driver.Inject({.status = -1}); }
    std::vector<Seen> Requests() const override { return ByDisplayId(driver.AuxCalls()); }
    void ClearRequests() override { driver.ClearCalls(); }

  protected:
    uint32_t FirstId() const override { return 0x1000; }
};

class AmdBackEndRig final : public RigOf<amdtest::AmdRig> {
  public:
    AmdBackEndRig() {
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon One");
        library.Install();
    }
    GfxLib& Lib() override { return g_GfxLibAmd; }
    // The library numbers displays by their place: the dock's is logical display 1.
    uint32_t DockPort() const override { return platform::adl::DisplayHandle(0, 1); }
    void RemoveDriver() override { library.Uninstall(); }
    Kept WithoutDriver() const override { return {-2, L"Loading DLL... failed!"}; }
    void FailNextRequest() override {
        library.Inject({.entry = sim::AdlLibrary::Entry::NativeAux, .result = -7});
    }
    std::vector<Seen> Requests() const override {
        std::vector<Seen> out;
        for (const auto& c : library.Calls()) {
            if (c.entry == sim::AdlLibrary::Entry::DdcBlockAccess ||
                c.entry == sim::AdlLibrary::Entry::NativeAux) {
                out.push_back({platform::adl::DisplayHandle(c.adapter, c.display), c.thread});
            }
        }
        return out;
    }
    void ClearRequests() override { library.ClearCalls(); }

  protected:
    uint32_t FirstId() const override { return 0; }  // the library gives no display an ID
};

struct BackEndParam {
    const char* name;
    const wchar_t* vendor;  // m_strVendor
    std::function<std::unique_ptr<BackEndRig>()> make;
};

inline const BackEndParam kBackEnds[] = {
    {"Intel", L"Intel", [] { return std::make_unique<IntelBackEndRig>(); }},
    {"Nvidia", L"NVidia", [] { return std::make_unique<NvidiaBackEndRig>(); }},
    {"Amd", L"AMD", [] { return std::make_unique<AmdBackEndRig>(); }},
};

inline std::string BackEndName(const ::testing::TestParamInfo<BackEndParam>& info) {
    return info.param.name;
}
inline void PrintTo(const BackEndParam& param, std::ostream* os) {
    *os << param.name;
}

// A fresh machine of one back end, its driver installed, nothing laid out yet.
class BackEndContractTest : public ::testing::TestWithParam<BackEndParam> {
  protected:
    BackEndContractTest() : rig(GetParam().make()), lib(rig->Lib()) {}

    // Lays out the displays, opens the back end and scans: the dock's port must be selected.
    void OpenAndScan() {
        rig->AddDisplays();
        EXPECT_EQ(gfxtest::OpenAndScan(lib), rig->DockPort());
        rig->ClearRequests();
    }
    // Each request went to the dock's port; how many of them the given thread made.
    size_t AllToTheDock(std::thread::id thread = std::this_thread::get_id()) const {
        size_t made = 0;
        for (const Seen& s : rig->Requests()) {
            EXPECT_EQ(s.port, rig->DockPort());
            made += s.thread == thread;
        }
        return made;
    }

    std::unique_ptr<BackEndRig> rig;
    GfxLib& lib;
};

}  // namespace gfxtest
