#include "tests/e2e/console_fixture.h"

#include "console/console_program.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sim/dock_state.h"
#include "sim/outside/dock_state.h"
#include "update/isp_worker.h"

namespace e2e {

namespace so = sim::outside;

void EngineTimeClock::Sleep(uint32_t ms) {
    if (std::this_thread::get_id() == main_ && update::m_pIspThread != nullptr &&
        !update::IspWorkerEnded()) {
        ++pollPauses;
        pollPauseMs = ms;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        return;
    }
    clock.Sleep(ms);
}

RunToEndLauncher::RunToEndLauncher() : previous_(platform::SetLauncher(this)) {}

RunToEndLauncher::~RunToEndLauncher() {
    platform::SetLauncher(previous_);
}

std::unique_ptr<platform::Process> RunToEndLauncher::StartProcess(const std::string& line) {
    platform::SetLauncher(nullptr);
    auto process = platform::StartHiddenProcess(line);
    platform::SetLauncher(this);
    while (process && !process->ExitStatus()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (afterRun) {
        afterRun(line);
    }
    return process;
}

ConsoleRoadTest::ConsoleRoadTest() {
    console::ResetConsoleState();
    backEnd_.vendor = L"NVidia";
    backEnd_.adapter = L"GeForce";
    backEnd_.portType = L"DP";
    backEnd_.portFound = 0x101;
    backEnd_.scanLog = L"  DP found\r\n";
}

ConsoleRoadTest::~ConsoleRoadTest() {
    console::ResetConsoleState();  // waits for a worker that still uses the dock
}

void ConsoleRoadTest::Lay(const ConfigSpec& spec) {
    ASSERT_TRUE(MakeMachine(machine_.path()));
    ASSERT_TRUE(MakeToolFolder(tool_.path(),
                               OutsidePrograms{SIM_UPDATER_EXE, SIM_DPINST_EXE, SIM_RVCLIB}, spec));
}

int ConsoleRoadTest::Run() {
    std::optional<sim::DockConfig> state =
        sim::LoadDockState(so::DockFolder(machine_.path()).string());
    EXPECT_TRUE(state.has_value());
    sim::DockConfig config = state.value_or(OnDockHubChips());
    config.port1Powered = [m = fs::path(machine_.path())] { return so::ReadDockGpio(m); };
    dock_ = std::make_unique<sim::HubDock>(config);
    if (onDock_) {
        onDock_(*dock_);
    }
    gfx_ = std::make_unique<gfxtest::ScriptedBackEnd<isptest::SimTransport>>(backEnd_, *dock_);
    gfxtest::BackEndTableScope table(GfxBackEndTable{gfx_.get(), nullptr, nullptr});
    platform::ConsoleScope onGrid(grid_);
    return console::RunConsole();
}

std::string ConsoleRoadTest::Transcript() const {
    std::wstring text;
    for (const std::wstring& call : grid_.Calls()) {
        if (call.starts_with(L"write ")) {
            text += call.substr(6);
        }
    }
    return platform::WideToUtf8(text);
}

std::vector<std::string> ConsoleRoadTest::StagedLeft() const {
    std::vector<std::string> left;
    for (const char* name :
         {"ccg4_dock_fw_update.exe", "cyusbserial.dll", "RvcLib.dll", "WdfCoinstaller01011.dll",
          "host.bin", "port1.bin", "isp.bin", "audio.bin", "billboard.fw", "billboard_cfg.fw",
          "hx3u.fw", "hx3d.fw", "ccg4_1.fw", "ccg4_2.fw"}) {
        if (tool_.Exists(name)) {
            left.push_back(name);
        }
    }
    return left;
}

bool ConsoleRoadTest::OutsidePartsAt(const VersionSet& set) const {
    const so::CypressState cypress = so::ReadCypressState(machine_.path());
    const std::string& ccg4 = cypress.ccg4Active == 1 ? cypress.ccg4Fw1 : cypress.ccg4Fw2;
    return cypress.billboard == set.billboard && cypress.hx3Upstream == set.hx3u &&
           cypress.hx3Downstream == set.hx3d && ccg4 == set.ccg4 &&
           so::ReadRealtekState(machine_.path()).version == set.realtek;
}

bool ConsoleRoadTest::GpioOn() const {
    return so::ReadDockGpio(machine_.path());
}

bool ConsoleRoadTest::FlashHolds(sim::Unit unit, const std::vector<uint8_t>& image) const {
    const auto flash = dock_->Chip(unit)->Flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

}  // namespace e2e
