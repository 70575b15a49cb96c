// The windowed tool's road against a simulated machine: the tool's folder as shipped (Config.ini
// beside the program, general\ and RZ3\), the dock on USB and behind a DisplayPort display of an
// Intel adapter whose driver is simulated in this process (the production back-end table finds it),
// and the outside programs run for real. Shared by the headless road and the real Qt window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gfx_lib_intel.h"
#include "sim/display_topology.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "sim/intel_driver.h"
#include "sim/outside/dock_state.h"
#include "tests/gui/windowed_fixture.h"
#include "tests/platform/run_to_end_launcher.h"

namespace guitest {

namespace fs = std::filesystem;
namespace so = sim::outside;

using Bytes = std::vector<uint8_t>;

inline Bytes SorvinImage(bool newer) {
    sim::ImageSpec spec;
    spec.signature = sim::Signature::Srvn;
    spec.version = newer ? sim::SorvinVersion(1, 25, 1, 5) : sim::SorvinVersion(1, 20, 0, 0);
    return sim::MakeFirmwareImage(spec);
}

inline Bytes KivratImage(bool newer) {
    sim::ImageSpec spec;
    spec.signature = sim::Signature::Kvrt;
    spec.kivrat4953 = true;
    spec.bootBlock = true;
    spec.version = {1, static_cast<uint8_t>(newer ? 5 : 1), 0};
    return sim::MakeFirmwareImage(spec);
}

// The versions Config.ini names: the Cypress parts alike, the hub chips, the audio part.
struct VersionSet {
    std::string cypress, sorvin, kivrat, realtek;
    std::string Lines(const std::string& info) const {
        return "CCG4=" + cypress + "\nHX3u=" + cypress + "\nHX3d=" + cypress +
               "\nBillBoard=" + cypress + "\nSorvin=" + sorvin + "\nKivratApp=" + kivrat +
               "\nRealtek=" + realtek + "\nVersionInfo=" + info + "\n";
    }
};

// What the images above and the stand-ins' defaults report.
inline const VersionSet kOlderSet{"1.0.0", "1.20", "1.01", "1.00"};
inline const VersionSet kNewSet{"1.0.0", "1.25.1.5", "1.05", "1.00"};

inline const std::wstring kLatestBox =
    L"Tavrin USB-C Z9 Dock|Current firmware is the latest one\nPlease click OK to Exit";

class WindowedRoadFixture : public testing_support::WindowedMachine {
  protected:
    WindowedRoadFixture() {
        gfx::intel::ResetIntelBackEnd();
        PlugDock();
        so::WriteRealtekState(folder_.path(), so::RealtekState{});
        folder_.Write("general/cyusbserial.dll", "x");
        folder_.Write("general/WdfCoinstaller01011.dll", "x");
        fs::copy_file(SIM_UPDATER_EXE, folder_ / "general/ccg4_dock_fw_update.exe");
        fs::copy_file(fs::path(SIM_RVCLIB_DIR) / "RvcLib.dll", folder_ / "general/RvcLib.dll");
        Put("RZ3/host.bin", SorvinImage(true));
        Put("RZ3/p1.bin", KivratImage(true));
        Put("RZ3/isp.bin", sim::MakeDriverFile({}));
        Put("RZ3/audio.bin", so::MakeRealtekImage("3.00", 1000));

        dockConfig_.hostAddr = 0x60;
        dockConfig_.host.image = SorvinImage(true);
        dockConfig_.port1.emplace().type = sim::ChipType::Kivrat4953;
        dockConfig_.port1->image = KivratImage(true);
        dockConfig_.port2.emplace().type = sim::ChipType::Sorvin;
        dockConfig_.port2->image = SorvinImage(true);
        dockConfig_.port1Powered = [this] {
            if (onPort1Transfer) {
                onPort1Transfer();
            }
            return so::ReadDockGpio(folder_.path());
        };
    }
    ~WindowedRoadFixture() override {
        update::ResetProgramState();  // waits for a worker before the dock and its driver go
        g_GfxLibIntel.Close();
        gfx::intel::ResetIntelBackEnd();
    }

    void Put(const std::string& file, const Bytes& bytes) {
        folder_.Write(file, std::string(bytes.begin(), bytes.end()));
    }

    // Config.ini: the files, engine log lines without time stamps, the new set `next`, the
    // released sets 1 (older) and 2 (the new set) and the tool's switches.
    void WriteToolConfig(const VersionSet& next = kNewSet, const std::string& fennix = "") {
        WriteConfig(
            "PrintTimeStamp=0\n"
            "[RZ3_FILES]\nSorvin_File=host.bin\nKivratApp_File=p1.bin\n"
            "DriverFilePathHost=isp.bin\nDriverFilePathP1=isp.bin\nDriverFilePathP2=isp.bin\n"
            "Realtek_File=audio.bin\n"
            "[RZ3_NewVersion]\n" +
            next.Lines("Release 2") + "TotalVersion=2\n[RZ3_Version1]\n" +
            kOlderSet.Lines("Release 1") + "[RZ3_Version2]\n" + next.Lines("Release 2") +
            "[FennixTool]\n" + fennix);
    }

    // The dock of dockConfig_ behind display 0x100 of the machine's Intel adapter.
    void StartMachine() {
        dock_ = std::make_shared<sim::HubDock>(dockConfig_);
        topology_.AddAdapter(L"\\\\.\\DISPLAY1", L"Intel(R) UHD Graphics 620");
        topology_.AddDock(0, 0x100, dock_);
        driver_ = std::make_unique<sim::IntelDriver>(topology_);
        driver_->Install();
    }

    bool GpioOn() const { return so::ReadDockGpio(folder_.path()); }
    // A copy of the staging in the current folder.
    bool AnyStagedCopy() const {
        for (const char* name :
             {"ccg4_dock_fw_update.exe", "RvcLib.dll", "cyusbserial.dll", "WdfCoinstaller01011.dll",
              "host.bin", "p1.bin", "isp.bin", "audio.bin"}) {
            if (folder_.Exists(name)) {
                return true;
            }
        }
        return false;
    }
    int Launches(const std::string& switches) const {
        int n = 0;
        for (const std::string& line : launcher_.lines) {
            n += line.ends_with(" " + switches);
        }
        return n;
    }
    bool FlashHolds(sim::Unit unit, const Bytes& image) const {
        const auto flash = dock_->Chip(unit)->Flash();
        return flash.size() >= image.size() &&
               std::equal(image.begin(), image.end(), flash.begin());
    }

    testing_support::RunToEndLauncher launcher_;
    sim::DockConfig dockConfig_;
    // Runs on each Port#1 transfer, on the thread that makes it.
    std::function<void()> onPort1Transfer;
    std::shared_ptr<sim::HubDock> dock_;
    sim::DisplayTopology topology_;
    std::unique_ptr<sim::IntelDriver> driver_;
};

}  // namespace guitest
