/*
 * Tests the version pass at three levels. The first is the hub version text, built from chip and
 * file records set by hand. The second is whole passes on a simulated dock whose outside programs
 * really run. The third is passes on machines made by sim::MakeMachine, through the Intel, NVIDIA
 * and AMD back ends. VersionPassTest writes Config.ini and the firmware files, builds a HubDock
 * with a scripted back end over it, and installs that back end before each pass; tests then check
 * boxes, window events, both logs, the updater's command lines and their virtual times.
 * LoopingWindow lets the dock re-check timer fire inside a message box.
 */
#include "update/version_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gfx/gfx_lib_amd.h"
#include "gfx/gfx_lib_intel.h"
#include "gfx/gfx_lib_nvidia.h"
#include "platform/files.h"
#include "platform/nvapi.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "sim/machine.h"
#include "sim/outside/dock_state.h"
#include "tests/platform/usb_tree.h"
#include "tests/update/fakes.h"
#include "tests/update/outside_fixture.h"
#include "tests/update/version_fixture.h"
#include "update/config_reader.h"
#include "update/staging.h"

namespace update::testing {
namespace {

namespace fs = std::filesystem;
namespace so = sim::outside;

// --- The hub version text, from chip records set directly ---

ChipInfo Chip(ChipType type, uint32_t fw, uint32_t sub = 0) {
    ChipInfo c;
    c.type = type;
    c.fwVersion = fw;
    c.subVersion = sub;
    return c;
}

BinInfo Bin(ChipType type, uint32_t fw) {
    BinInfo b;
    b.type = type;
    b.fwVersion = fw;
    return b;
}

class HubVersionTextTest : public ::testing::Test {
  protected:
    // Registers a firmware file name for each listed instance and counts it. A line is written per
    // registered instance. Compare OneHostFile with OnlyAPort1FileStillCarriesItsPrefix: the lone
    // instance-0 file's line has no prefix, while a lone Port#1 file keeps <Port#1>.
    void Files(std::initializer_list<int> instances) {
        for (int i : instances) {
            g_config.m_strFwPath[i] = L"fw" + std::to_wstring(i) + L".bin";
            ++g_config.m_nHubFwFileCount;
        }
    }
    UpdateStateScope state_;
};

TEST_F(HubVersionTextTest, OneHostFile) {
    Files({0});
    // A fwVersion of 0x010500 prints as 1.05, and the same text becomes the found Host version.
    m_aChipInfo[0] = Chip(CHIP_KIVRAT_4917, 0x010500);
    EXPECT_EQ(FormatHubVersionText(), L"Current on-board info:\r\n   1.05\r\n\r\n");
    EXPECT_EQ(g_currentVersions.Host, L"1.05");
    EXPECT_TRUE(m_bHDMI_Connected);
}

TEST_F(HubVersionTextTest, ThreeFilesPrefixedAndIndented) {
    Files({0, 1, 2});
    m_aChipInfo = {Chip(CHIP_SORVIN, 0x10019, 0x0105), Chip(CHIP_KIVRAT_4953, 0x010500),
                   Chip(CHIP_SORVIN, 0x10019)};
    m_aBinInfo = {Bin(CHIP_SORVIN, 0x1001A), Bin(CHIP_KIVRAT_4953, 0), Bin(CHIP_KIVRAT_4917, 1)};
    const std::wstring indent(12, L' ');
    EXPECT_EQ(FormatHubVersionText(),
              L"Current on-board info:\r\n"
              L"   <Host  > 1.25.1.5\r\n" +
                  indent + L"New F/W Version: 1.26\r\n" +
                  // A matching file without a version gives no second line.
                  L"   <Port#1> 1.05\r\n" + indent + L"\r\n" + L"   <Port#2> 1.25\r\n" + indent +
                  L"F/W BIN file not matched! (Kivrat [4917])\r\n");
    EXPECT_EQ(g_currentVersions.Host, L"1.25.1.5");
    EXPECT_EQ(g_currentVersions.port1, L"1.05");
    EXPECT_EQ(g_currentVersions.port2, L"1.25");
}

TEST_F(HubVersionTextTest, OnlyAPort1FileStillCarriesItsPrefix) {
    Files({1});
    m_aChipInfo[1] = Chip(CHIP_KIVRAT_4953, 0x010500);
    m_aBinInfo[1] = Bin(CHIP_SORVIN, 0x10019);
    EXPECT_EQ(FormatHubVersionText(),
              L"Current on-board info:\r\n   <Port#1> 1.05\r\n"
              L"F/W BIN file not matched! (Sorvin)\r\n");
}

TEST_F(HubVersionTextTest, Port1SilentClearsHdmiAndKeepsItsVersionEmpty) {
    Files({0, 1});
    g_currentVersions.port1 = L"";
    m_aChipInfo[0] = Chip(CHIP_SORVIN, 0x10019);
    // An error recorded for instance 1 replaces its version with the error text and clears
    // m_bHDMI_Connected, and port1 stays empty.
    m_strChipError[1] = L"Error (7): Chip type: No reply!";
    EXPECT_EQ(FormatHubVersionText(),
              L"Current on-board info:\r\n   <Host  > 1.25\r\n" + std::wstring(12, L' ') +
                  L"\r\n   <Port#1> Connection failed! (Error (7): Chip type: No reply!)\r\n" +
                  std::wstring(12, L' ') + L"\r\n");
    EXPECT_FALSE(m_bHDMI_Connected);
    EXPECT_EQ(g_currentVersions.port1, L"");
}

// --- Whole passes ---

// The main window whose message boxes run its loop: a re-check armed when a box opens fires in
// it, as the dialog's timers do.
class LoopingWindow : public testing_support::RecordingWindow {
  public:
    // recheckArmed follows only IDT_DOCK_RECHECK: setting that timer arms the flag, killing it
    // disarms it, and other timer ids leave it alone.
    void SetTimer(int id, uint32_t ms) override {
        RecordingWindow::SetTimer(id, ms);
        recheckArmed = recheckArmed || id == IDT_DOCK_RECHECK;
    }
    void KillTimer(int id) override {
        RecordingWindow::KillTimer(id);
        recheckArmed = recheckArmed && id != IDT_DOCK_RECHECK;
    }
    void MessageBox(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override {
        RecordingWindow::MessageBox(text, caption, icon);
        // With timersRunInBoxes on, a box opened while the re-check is armed runs RecheckDock
        // before MessageBox returns, so a test can see a re-check that interrupts a later step of
        // the pass.
        if (timersRunInBoxes && recheckArmed) {
            RecheckDock(*this);
        }
    }
    // Collects the recorded box events without their "box " prefix, in the order the boxes opened.
    std::vector<std::wstring> Boxes() const {
        std::vector<std::wstring> boxes;
        for (const auto& e : events) {
            if (e.starts_with(L"box ")) {
                boxes.push_back(e.substr(4));
            }
        }
        return boxes;
    }
    bool Has(const std::wstring& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    bool recheckArmed = false;
    bool timersRunInBoxes = false;
};

constexpr const char* kSorvinFile = "host.bin";
constexpr const char* kKivratFile = "p1.bin";

// A machine with the dock (its hub chips, Cypress parts, audio part and USB identity), the tool's
// folder as shipped ("general\\", "RZ3\\", Config.ini), staged as the start of a run stages it,
// and the outside programs run for real, each to its end before the pass goes on.
class VersionPassTest : public OutsideTest {
  protected:
    VersionPassTest() {
        // The hook removes the installed launcher around StartHidden and puts it back, then waits
        // for every started child. As a result each updater run ends before the pass goes on, and
        // its effects are on the machine for the next step.
        launcher_.onStart = [this](const std::string& line) {
            platform::Launcher* self = platform::SetLauncher(nullptr);
            platform::StartHidden(line);
            platform::SetLauncher(self);
            platform::WaitForStartedChildren();
        };
        fs::create_directories(machine_ / "dock");
        // The dock is plugged into the machine folder and the Realtek part starts in its default
        // state. The general folder takes the updater from SIM_UPDATER_EXE's folder.
        EXPECT_TRUE(sim::PlugDock(machine_.string(), true));
        so::WriteRealtekState(machine_, so::RealtekState{});
        EXPECT_TRUE(sim::WriteGeneralFolder(folder_.path(),
                                            fs::path(SIM_UPDATER_EXE).parent_path().string()));

        hostImage_ = Image(sim::Signature::Srvn, sim::SorvinVersion(1, 25, 1, 5));
        port1Image_ = Image(sim::Signature::Kvrt, {1, 5, 0});
        Write(std::string("RZ3/") + kSorvinFile, Bytes(hostImage_));
        Write(std::string("RZ3/") + kKivratFile, Bytes(port1Image_));
        Write("RZ3/isp.bin", Bytes(sim::MakeDriverFile({})));
        // The scan report names this host address as the DDC2bi address.
        dockConfig_.hostAddr = 0x60;
        dockConfig_.host.image = hostImage_;
        dockConfig_.port1.emplace().type = sim::ChipType::Kivrat4953;
        dockConfig_.port1->image = port1Image_;
        // Port#2 is a Sorvin running the host image, so it also reads 1.25.1.5.
        dockConfig_.port2.emplace().type = sim::ChipType::Sorvin;
        dockConfig_.port2->image = hostImage_;
        // Port#1 is powered only while the machine's dock GPIO is on, so it answers only after the
        // -dpc 1 runs. Port1SilentDropsItsComparisonAndFlag replaces this with a chip that never
        // powers.
        dockConfig_.port1Powered = [m = machine_] { return so::ReadDockGpio(m); };
        // Tests change one field of versions_ before Start, which makes that part newer in
        // Config.ini than on the dock.
        versions_ = kCurrent;
    }
    ~VersionPassTest() override { ZeltAuxIsp fresh; }

    static std::vector<uint8_t> Image(sim::Signature sig, sim::VersionBytes version) {
        sim::ImageSpec spec;
        spec.signature = sig;
        spec.version = version;
        // Only a Kvrt image is marked as a 4953 image with a boot block.
        spec.kivrat4953 = sig == sim::Signature::Kvrt;
        spec.bootBlock = spec.kivrat4953;
        return sim::MakeFirmwareImage(spec);
    }
    static std::string Bytes(const std::vector<uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    // These are the released sets written to Config.ini, kOlder as set 1 and kCurrent as set 2.
    // Set 2 equals what the dock reports, so it is the one found and shown as "Release 2".
    static inline const sim::ReleaseSet kCurrent{"Release 2", "1.0.0",    "1.0.0", "1.0.0",
                                                 "1.0.0",     "1.25.1.5", "1.05",  "1.00"};
    static inline const sim::ReleaseSet kOlder{"Release 1", "0.9",  "0.9",  "0.9",
                                               "0.9",       "1.20", "1.01", "0.90"};

    // Config.ini with a new set, released sets 1 (older) and 2 (what the dock runs), the files
    // and the switches; read and staged as the start of a run does.
    void Start(const std::string& total = "", const sim::Keys& fennix = {}) {
        sim::ToolConfig config;
        config.firmwareUpdate = {{"PrintTimeStamp", "0"}};
        config.files = {{"Sorvin_File", kSorvinFile},
                        {"KivratApp_File", kKivratFile},
                        {"DriverFilePathHost", "isp.bin"}};
        config.newSet = versions_;
        config.totalVersion = total;
        config.released = {kOlder, kCurrent};
        config.fennix = fennix;
        ASSERT_TRUE(sim::WriteToolConfig(folder_ / "Config.ini", config));
        ASSERT_TRUE(DetectDock());
        std::wstring text;
        ASSERT_TRUE(ReadConfigKeys(text, VendorKeyRule::FirstPresent));
        StageFiles();
        // The old table scope is dropped before gfx_ and dock_ are replaced, because it holds the
        // old back end's pointer. The new back end over the new dock is then installed, with the
        // other two table entries null.
        table_.reset();
        dock_ = std::make_unique<sim::HubDock>(dockConfig_);
        gfx_ = std::make_unique<SimBackEnd>(NvidiaFinds(), *dock_);
        table_ = std::make_unique<gfxtest::BackEndTableScope>(
            GfxBackEndTable{gfx_.get(), nullptr, nullptr});
        // Waits made during detection and staging are cleared, so the sleep checks count only the
        // pass's own.
        clock_->ClearWaits();
    }
    static gfxtest::BackEndScript NvidiaFinds() {
        gfxtest::BackEndScript s;
        s.vendor = L"NVidia";
        s.adapter = L"GeForce";
        s.portType = L"DP";
        s.portFound = 0x101;
        s.scanLog = L"  DP found\r\n";
        return s;
    }

    // The updater's switches in the order it was started.
    std::vector<std::string> Runs() const {
        std::vector<std::string> runs;
        for (const auto& l : launcher_.launches) {
            // Each launch must begin with the updater's head and a space; what is kept is the
            // switches after it.
            EXPECT_TRUE(l.line.starts_with(kHead + " ")) << l.line;
            runs.push_back(l.line.substr(kHead.size() + 1));
        }
        return runs;
    }
    // When run i was started, in ms of virtual time after the first run.
    uint64_t RunAtMs(std::size_t i) const {
        // Launch times are in microseconds, so dividing the difference by 1000 gives milliseconds.
        return (launcher_.launches.at(i).atUs - launcher_.launches.at(0).atUs) / 1000;
    }
    // The GPIO switch-on and the version report: at 0, 200, 400, then 2.1 s.
    void ExpectCollectionRuns() const {
        // The first three runs start 200 ms apart. After the third run's 200 ms wait, fifty 30 ms
        // waits add 1500 ms, so the fourth run starts at 600 + 1500 = 2100 ms.
        ASSERT_GE(launcher_.launches.size(), 4u);
        EXPECT_EQ(Runs()[0], "-dpc 1");
        EXPECT_EQ(Runs()[1], "-dpc 1");
        EXPECT_EQ(Runs()[2], "-v");
        EXPECT_EQ(Runs()[3], "-v");
        EXPECT_EQ(RunAtMs(1), 200u);
        EXPECT_EQ(RunAtMs(2), 400u);
        EXPECT_EQ(RunAtMs(3), 2100u);
    }
    // The finish's GPIO switch-off from run `first` on: two at once, the report 200 ms later,
    // after the pass's 6 s wait for the report.
    void ExpectSwitchOffRuns(std::size_t first) const {
        // Exactly three runs must follow from `first` on. Thirty 200 ms waits after the fourth run
        // add 6000 ms, so the switch-off can start no sooner than 2100 + 6000 = 8100 ms.
        ASSERT_EQ(launcher_.launches.size(), first + 3);
        EXPECT_EQ(Runs()[first], "-dpc 0");
        EXPECT_EQ(Runs()[first + 1], "-dpc 0");
        EXPECT_EQ(Runs()[first + 2], "-v");
        EXPECT_GE(RunAtMs(first), 8100u);
        EXPECT_EQ(RunAtMs(first + 1), RunAtMs(first));
        EXPECT_EQ(RunAtMs(first + 2), RunAtMs(first) + 200);
    }
    // The pass's own sleeps (the engine's waits during the chip reads are below 30 ms or its own).
    std::vector<uint64_t> PassSleeps() {
        std::vector<uint64_t> sleeps;
        for (uint64_t ms : SleepsMs()) {
            // Only the 30, 200 and 1000 ms waits are kept; the chip reads' other waits are left
            // out.
            if (ms == 30 || ms == 200 || ms == 1000) {
                sleeps.push_back(ms);
            }
        }
        return sleeps;
    }
    static std::vector<uint64_t> Sleeps(std::initializer_list<std::pair<int, uint64_t>> runs) {
        std::vector<uint64_t> sleeps;
        for (const auto& [count, ms] : runs) {
            sleeps.insert(sleeps.end(), static_cast<std::size_t>(count), ms);
        }
        return sleeps;
    }
    // A second run on the same machine and folder, for tests with a table of runs.
    void NextRun() {
        // Brings the run back to a fresh start without rebuilding the machine. The state is reset,
        // the records cleared, both logs removed and the GPIO turned off, so each case runs as the
        // first did. Outside state written before this call, such as a CypressState, stays in
        // place.
        ResetUpdateState();
        launcher_.launches.clear();
        window_.events.clear();
        fs::remove("run.log");
        fs::remove("CurrentVersion.log");
        so::WriteDockGpio(machine_, false);
    }
    // True while the staged updater and host file are in the current folder. The tests expect them
    // gone on every finish and kept while an update is pending.
    bool Staged() const { return fs::exists("ccg4_dock_fw_update.exe") && fs::exists(kSorvinFile); }

    UpdateStateScope state_;
    // machineDir_ is declared before machine_ because machine_ is built from its path, and members
    // are built in declaration order.
    testing_support::TempFolder machineDir_;
    fs::path machine_{machineDir_.path()};
    testing_support::MachineScope machineScope_{machine_.string()};
    platform::ExecutablePathScope exe_{platform::SystemPath(folder_.path()) + L"\\dockupdate.exe"};
    std::vector<uint8_t> hostImage_, port1Image_;
    sim::DockConfig dockConfig_;
    sim::ReleaseSet versions_;
    std::unique_ptr<sim::HubDock> dock_;
    std::unique_ptr<SimBackEnd> gfx_;
    std::unique_ptr<gfxtest::BackEndTableScope> table_;
    LoopingWindow window_;
};

const std::string kDots = std::string(37, '.') + "\r\n";
// A whole pass's run.log holds this scan text twice, followed by the hub text.
const std::string kScanReport =
    "Graphics adapter initialization:\r\nAuto scan graphics adapter (DDC2bi addr: 0x60)...\r\n"
    "  NVidia [GeForce]: Init done\r\n  DP found\r\n" +
    kDots;
const std::string kIndent(12, ' ');
// Each chip reports the version its file holds, so every part's New F/W Version line repeats its
// current version.
const std::string kHubText =
    "Current on-board info:\r\n"
    "   <Host  > 1.25.1.5\r\n" +
    kIndent +
    "New F/W Version: 1.25.1.5\r\n"
    "   <Port#1> 1.05\r\n" +
    kIndent +
    "New F/W Version: 1.05\r\n"
    "   <Port#2> 1.25.1.5\r\n" +
    kIndent + "New F/W Version: 1.25.1.5\r\n";
const std::string kVersionKeys =
    "[Cypress]\r\nBillBoard=1.0.0\r\nHX3u=1.0.0\r\nHX3d=1.0.0\r\nccg4=1.0.0\r\n\r\n"
    "[Quenra]\r\nHost=1.25.1.5\r\nport1=1.05\r\nport2=1.25.1.5\r\n\r\n"
    "[Realtek]\r\nAudio=1.00\r\n\r\n";

// With everything equal, all seven keys are compared, every flag is 0 and the latest-version box
// opens. The finish follows: switch-off runs, the GPIO off, the copies removed, and no violations
// recorded by the dock.
TEST_F(VersionPassTest, EverythingCurrent) {
    Start();
    RunVersionPass(window_);
    EXPECT_EQ(window_.Boxes(),
              std::vector<std::wstring>{L"Tavrin USB-C Z9 Dock|Current firmware is the latest one\n"
                                        L"Please click OK to Exit"});
    EXPECT_EQ(window_.ItemText(IDC_CURRENT_VERSION), L"Release 2");
    EXPECT_TRUE(window_.Has(L"show 1076=1"));
    EXPECT_TRUE(window_.Has(L"timer 2=1000"));
    EXPECT_EQ(window_.events.back(), L"quit 0");
    EXPECT_EQ(Read("run.log"), kScanReport + kScanReport + kHubText);
    EXPECT_EQ(window_.ItemText(IDC_LOG), platform::Utf8ToWide(kHubText));
    EXPECT_EQ(Read("CurrentVersion.log"),
              kVersionKeys +
                  "[Main]\r\nCompareCount=7\r\nRZ3=1\r\n"
                  "m_bUpdateRequired_Cypress=0\r\nm_bUpdateRequired_Quenra_Host=0\r\n"
                  "m_bUpdateRequired_Quenra_Port1=0\r\n"
                  "m_bUpdateRequired_Quenra_Port2=0\r\nm_bUpdateRequired_Audio=0\r\n");
    ExpectCollectionRuns();
    ExpectSwitchOffRuns(4);
    // The sleeps are the collection's 3, 50 and 30 waits, then one 200 ms wait between the
    // switch-off runs and one 1000 ms wait.
    EXPECT_EQ(PassSleeps(), Sleeps({{3, 200}, {50, 30}, {30, 200}, {1, 200}, {1, 1000}}));
    EXPECT_FALSE(so::ReadDockGpio(machine_));
    EXPECT_FALSE(Staged());
    EXPECT_EQ(dock_->Violations(), 0);
}

TEST_F(VersionPassTest, UpdaterReportMissingOrWithoutTheDevice) {
    struct Case {
        so::ReportMode report;
        std::wstring box;
    };
    // The two report modes give different captions and texts, and each is compared exactly as it
    // stands.
    const Case cases[] = {
        {so::ReportMode::None,
         L"OK|An unexpected system issue is identified, please re-plug the dock and re-run the "
         L"tool."},
        {so::ReportMode::NotFound,
         L"Error|An unexpected system issue is identified, please re - plug the dock and re - run "
         L"the tool."},
    };
    for (const Case& c : cases) {
        so::CypressState cypress;
        cypress.report = c.report;
        // The CypressState is written before NextRun, which leaves it in place, so each case's
        // updater reports in that case's mode.
        ASSERT_TRUE(so::WriteCypressState(machine_, cypress));
        NextRun();
        Start();
        RunVersionPass(window_);
        EXPECT_EQ(window_.Boxes(), std::vector<std::wstring>{c.box});
        EXPECT_EQ(window_.events.back(), L"quit 0");
        // Without a usable report no CurrentVersion.log is written. The collection and switch-off
        // runs still happen, and the hub text was already logged.
        EXPECT_FALSE(fs::exists("CurrentVersion.log"));
        ExpectCollectionRuns();
        ExpectSwitchOffRuns(4);
        EXPECT_FALSE(Staged());
        // The hub chips were read before the report.
        EXPECT_TRUE(Read("run.log").ends_with(kHubText));
    }
}

TEST_F(VersionPassTest, NoReleasedSets) {
    // A TotalVersion of 0 leaves no released set to compare. The result is an error box and no
    // log, and the switch-off still comes from run 4 after the collection.
    Start("0");
    RunVersionPass(window_);
    EXPECT_EQ(window_.Boxes(),
              std::vector<std::wstring>{
                  L"Error|Can't find correct config.ini data, please consult vender to fix it"});
    EXPECT_EQ(window_.events.back(), L"quit 0");
    EXPECT_FALSE(fs::exists("CurrentVersion.log"));
    ExpectSwitchOffRuns(4);
    EXPECT_FALSE(Staged());
}

TEST_F(VersionPassTest, AnUpdateNeededArmsTheRecheckWhichStartsOrOffersIt) {
    for (const bool autoLaunch : {true, false}) {
        SCOPED_TRACE(autoLaunch);
        NextRun();
        // A Realtek of 1.01 in the new set against 1.00 on the dock flags only Audio. The pass
        // ends with the progress at 100 and the re-check timer armed, with no box. The re-check
        // then either starts the update (AutoLaunch on) or enables and shows its control, with no
        // new updater run either way.
        versions_.realtek = "1.01";
        Start("2", {{"AutoLaunch", autoLaunch ? "1" : "0"}});
        RunVersionPass(window_);
        EXPECT_TRUE(window_.Boxes().empty());
        EXPECT_TRUE(m_bUpdateRequired_Audio);
        EXPECT_FALSE(m_bUpdateRequired_Cypress || m_bUpdateRequired_Quenra_Host ||
                     m_bUpdateRequired_Quenra_Port1 || m_bUpdateRequired_Quenra_Port2);
        EXPECT_EQ(Read("CurrentVersion.log"), kVersionKeys +
                                                  "[Main]\r\nCompareCount=7\r\nRZ3=1\r\n"
                                                  "m_bUpdateRequired_Cypress=0\r\n"
                                                  "m_bUpdateRequired_Quenra_Host=0\r\n"
                                                  "m_bUpdateRequired_Quenra_Port1=0\r\n"
                                                  "m_bUpdateRequired_Quenra_Port2=0\r\n"
                                                  "m_bUpdateRequired_Audio=1\r\n");
        const std::vector<std::wstring> tail(window_.events.end() - 3, window_.events.end());
        EXPECT_EQ(tail, (std::vector<std::wstring>{L"pos 100", L"show 1021=0", L"timer 2=1000"}));
        // The run goes on: the GPIO stays on and the copies stay for the update.
        EXPECT_EQ(launcher_.launches.size(), 4u);
        EXPECT_TRUE(so::ReadDockGpio(machine_));
        EXPECT_TRUE(Staged());

        window_.events.clear();
        RecheckDock(window_);
        const std::vector<std::wstring> offer{L"kill 2",
                                              L"text 1074=Tavrin USB-C Dock Z9 is detected",
                                              L"enable 1031=1", L"show 1031=1"};
        const std::vector<std::wstring> start{
            L"kill 2", L"text 1074=Tavrin USB-C Dock Z9 is detected", L"post 1031"};
        EXPECT_EQ(window_.events, autoLaunch ? start : offer);
        EXPECT_EQ(launcher_.launches.size(), 4u);
    }
}

TEST_F(VersionPassTest, TheDockGoneAtTheRecheckEndsTheRun) {
    // A newer HX3u flags Cypress, so the pass waits for the re-check. Removing the machine's usb
    // folder takes the dock away, so the re-check warns, quits and runs the switch-off.
    versions_.hx3u = "1.0.1";
    Start();
    RunVersionPass(window_);
    EXPECT_TRUE(m_bUpdateRequired_Cypress);
    fs::remove_all(machine_ / "usb");
    window_.events.clear();
    RecheckDock(window_);
    EXPECT_EQ(window_.events,
              (std::vector<std::wstring>{L"kill 2",
                                         L"box Warnning|Tavrin USB-C Dock Z9 is not connected, "
                                         L"please connect it before run this utility!",
                                         L"quit 0"}));
    ExpectSwitchOffRuns(4);
    EXPECT_FALSE(Staged());
}

TEST_F(VersionPassTest, ShowVersionShowsTheSummaryAndFinishesTheRun) {
    // ShowVersion shows the summary box and finishes the run even though ccg4 2.0 is newer and
    // AutoLaunch is on. No flags are decided or written.
    versions_.ccg4 = "2.0";
    Start("2", {{"ShowVersion", "1"}, {"AutoLaunch", "1"}});
    RunVersionPass(window_);
    EXPECT_EQ(window_.Boxes(),
              std::vector<std::wstring>{
                  L"Firmware Version|BillBoard=1.0.0\n\rHX3u=1.0.0\n\rHX3d=1.0.0\n\rccg4=1.0.0\n\r"
                  L"Quenra_Host=1.25.1.5\n\rQuenra_port1=1.05\n\rQuenra_port2=1.25.1.5\n\r"
                  L"Audio=1.00\n\r\n\rYou can find these info on CurrentVersion.log file."});
    EXPECT_EQ(window_.events.back(), L"quit 0");
    // The ten version keys only: no decision was made.
    EXPECT_EQ(Read("CurrentVersion.log"), kVersionKeys + "[Main]\r\nCompareCount=7\r\nRZ3=1\r\n");
    EXPECT_FALSE(AnyUpdateRequired());
    // The GPIO goes off and the copies go, as on every other end of the run.
    ExpectSwitchOffRuns(4);
    EXPECT_FALSE(so::ReadDockGpio(machine_));
    EXPECT_FALSE(Staged());
}

TEST_F(VersionPassTest, ARecheckFiringInsideALaterBoxFinishesTheRunOnce) {
    // The dock is removed after Start, yet the pass still reaches the latest-version box. The
    // re-check armed before that box fires inside it, and the run must quit once and switch off
    // once, with no second finish after the box returns.
    window_.timersRunInBoxes = true;
    Start();
    fs::remove_all(machine_ / "usb");  // the dock is unplugged during the pass
    RunVersionPass(window_);
    EXPECT_EQ(window_.Boxes(),
              (std::vector<std::wstring>{
                  L"Tavrin USB-C Z9 Dock|Current firmware is the latest one\nPlease click OK to "
                  L"Exit",
                  L"Warnning|Tavrin USB-C Dock Z9 is not connected, please connect it before run "
                  L"this utility!"}));
    EXPECT_EQ(std::count(window_.events.begin(), window_.events.end(), L"quit 0"), 1);
    ExpectSwitchOffRuns(4);
    EXPECT_EQ(PassSleeps(), Sleeps({{3, 200}, {50, 30}, {30, 200}, {1, 200}, {1, 1000}}));
}

TEST_F(VersionPassTest, Port1SilentDropsItsComparisonAndFlag) {
    // Port#1 never powers, so its chip NACKs. This leaves no Port#1 version and a CompareCount of
    // 6 without KivratApp, and no flag even though 1.06 is newer.
    dockConfig_.port1Powered = [] { return false; };
    versions_.kivrat = "1.06";  // would flag Port#1 if it were compared
    Start();
    RunVersionPass(window_);
    EXPECT_FALSE(m_bHDMI_Connected);
    EXPECT_FALSE(AnyUpdateRequired());
    // The silent chip's NACK as the back end recorded it when the engine took it.
    EXPECT_TRUE(Read("run.log").ends_with(
        "   <Port#1> Connection failed! (Gfx Error (0x0): DDC write: NACK (0x0))\r\n" + kIndent +
        "\r\n   <Port#2> 1.25.1.5\r\n" + kIndent + "New F/W Version: 1.25.1.5\r\n"));
    EXPECT_EQ(window_.ItemText(IDC_CURRENT_VERSION), L"Release 2");
    EXPECT_NE(Read("CurrentVersion.log").find("port1=\r\n"), std::string::npos);
    EXPECT_NE(Read("CurrentVersion.log").find("CompareCount=6\r\n"), std::string::npos);
    // Without both connections the current set is not shown after the decision.
    EXPECT_EQ(window_.events.end()[-4], L"show 1076=0");
    EXPECT_EQ(window_.events.end()[-3], L"show 1071=0");
}

TEST_F(VersionPassTest, NoGraphicsPortLeavesTheHubChipsOut) {
    Start();
    // The scan is set to find nothing only after Start, so it is the pass's own scan that fails.
    // With no hub path the Sorvin 9.9 is not compared, giving a CompareCount of 5 and no flag.
    gfx_->script.scan = GFX_NOT_FOUND;
    versions_.sorvin = "9.9";
    RunVersionPass(window_);
    EXPECT_FALSE(m_bHDMI_or_DP_Connected);
    // AMD and Intel are not built in: the last one tried failed, NVIDIA stays current.
    EXPECT_EQ(window_.ItemText(IDC_GFX_STATUS), L"Init failed");
    // The engine still reached the dock through the back end it was handed.
    EXPECT_EQ(g_currentVersions.Host, L"1.25.1.5");
    EXPECT_FALSE(AnyUpdateRequired());
    EXPECT_NE(Read("CurrentVersion.log").find("CompareCount=5\r\n"), std::string::npos);
    EXPECT_TRUE(window_.Has(L"show 1071=1"));
    EXPECT_EQ(window_.events.end()[-3], L"show 1071=0");
}

// --- A made machine ---

// The windowed tool's start and version pass on a machine as `dock-fixture machine` makes it: the
// back-end choice binds the machine's Intel driver module and scans its displays, the hub chips
// are read through it, and the outside programs run for real.
class MadeMachineTest : public ::testing::Test {
  protected:
    MadeMachineTest() {
        // As in VersionPassTest, each updater run is started for real and finishes before the pass
        // continues.
        launcher_.onStart = [](const std::string& line) {
            platform::Launcher* self = platform::SetLauncher(nullptr);
            platform::StartHidden(line);
            platform::SetLauncher(self);
            platform::WaitForStartedChildren();
        };
    }
    ~MadeMachineTest() override { Reset(); }

    // Every back end closed and fresh, NVAPI unloaded, so the next machine is loaded anew.
    static void Reset() {
        ResetUpdateState();
        g_GfxLibIntel.Close();
        gfx::intel::ResetIntelBackEnd();
        g_GfxLibNvidia.Close();
        platform::NvUnload();
        gfx::nvidia::ResetNvidiaBackEnd();
        gfx::amd::ResetAmdBackEnd();
    }

    // A fresh machine, the tool started in its folder as the windowed tool starts: the dock
    // found, Config.ini read and staged, then the version pass.
    void RunPass(const sim::MachineSpec& spec) {
        Reset();
        window_.events.clear();
        std::string error;
        // Each run gets a new machine folder (m1, m2 and so on), so rows never share files.
        const std::string machine = machineDir_ / "m" + std::to_string(++machines_);
        ASSERT_TRUE(sim::MakeMachine(machine, spec, &error)) << error;
        const std::string program = machine + "/" + sim::kProgramFolder;
        // These scopes end when RunPass returns, so both logs are read into members before that.
        testing_support::MachineScope inMachine(machine);
        testing_support::CurrentFolderScope inProgram(program);
        platform::ExecutablePathScope exe(platform::SystemPath(program) + L"\\dockupdate.exe");
        g_strLogFileName = L"run.log";
        ASSERT_TRUE(DetectDock());
        std::wstring text;
        ASSERT_TRUE(ReadConfig(window_, text)) << text;
        RunVersionPass(window_);
        runLog_ = ReadText("run.log");
        versionLog_ = ReadText("CurrentVersion.log");
    }
    static std::string ReadText(const char* file) {
        std::vector<uint8_t> bytes;
        platform::ReadWholeFile(platform::Utf8ToWide(file), bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    static sim::MachineSpec Spec() {
        sim::MachineSpec spec;
        // The machine takes its driver modules and outside programs from the folders holding the
        // built simulator files.
        spec.modulesFolder = fs::path(SIM_INTEL_DRIVER).parent_path().string();
        spec.outsideFolder = fs::path(SIM_UPDATER_EXE).parent_path().string();
        return spec;
    }

    UpdateStateScope state_;
    platform::VirtualClockScope clock_;
    TracingLauncher launcher_{clock_.clock()};
    testing_support::TempFolder machineDir_;
    int machines_ = 0;
    LoopingWindow window_;
    std::string runLog_, versionLog_;
};

TEST_F(MadeMachineTest, TheOlderDockIsFoundReadAndFlaggedThroughEachBackEnd) {
    struct Row {
        const char* vendor;
        GfxLib* backEnd;
    };
    const Row rows[] = {
        {"intel", &g_GfxLibIntel}, {"nvidia", &g_GfxLibNvidia}, {"amd", &g_GfxLibAmd}};
    // Release entry 1 is what the dock runs and entry 2 is what the files hold. Every part differs
    // between them, so all five flags are expected for each back end.
    const sim::ReleaseSet& onDock = sim::MachineReleases()[1].set;
    const sim::ReleaseSet& files = sim::MachineReleases()[2].set;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vendor);
        sim::MachineSpec spec = Spec();
        spec.vendor = row.vendor;
        RunPass(spec);
        // The back-end choice must pick the row's vendor library, and the scan must connect
        // through it.
        EXPECT_EQ(g_pGfxLib, row.backEnd);
        EXPECT_TRUE(m_bGfxPortConnected) << runLog_;
        EXPECT_EQ(window_.ItemText(IDC_GFX_STATUS), L"Connected");
        EXPECT_EQ(platform::WideToUtf8(g_currentVersions.Host), onDock.sorvin);
        EXPECT_EQ(platform::WideToUtf8(g_currentVersions.port1), onDock.kivrat);
        EXPECT_EQ(platform::WideToUtf8(g_currentVersions.port2), onDock.sorvin);
        EXPECT_EQ(platform::WideToUtf8(g_currentVersions.ccg4), onDock.ccg4);
        EXPECT_EQ(platform::WideToUtf8(g_currentVersions.Audio), onDock.realtek);
        const std::string indent(12, ' ');
        EXPECT_NE(runLog_.find("<Host  > " + onDock.sorvin + "\r\n" + indent +
                               "New F/W Version: " + files.sorvin),
                  std::string::npos)
            << runLog_;
        EXPECT_NE(runLog_.find("<Port#1> " + onDock.kivrat + "\r\n" + indent +
                               "New F/W Version: " + files.kivrat),
                  std::string::npos);
        // The dock runs the second released set; everything is out of date.
        EXPECT_EQ(window_.ItemText(IDC_CURRENT_VERSION), platform::Utf8ToWide(onDock.info));
        EXPECT_NE(versionLog_.find("CompareCount=7\r\n"), std::string::npos) << versionLog_;
        EXPECT_TRUE(m_bUpdateRequired_Cypress && m_bUpdateRequired_Quenra_Host &&
                    m_bUpdateRequired_Quenra_Port1 && m_bUpdateRequired_Quenra_Port2 &&
                    m_bUpdateRequired_Audio);
        EXPECT_TRUE(window_.Boxes().empty());
        EXPECT_TRUE(window_.Has(L"timer 2=1000"));
    }
}

TEST_F(MadeMachineTest, TheVariantsDecideWhatTheScenariosNeed) {
    using Part = sim::Part;
    struct Row {
        const char* name;
        void (*change)(sim::MachineSpec&);
        bool cypress, host, port1, port2, audio;
        bool hubChipsCompared;  // a port was found (or the vendor is configured)
        bool port1Answered;     // m_bHDMI_Connected
    };
    // Each row changes the spec from Spec's defaults. The hub parts are compared only when a port
    // was found or a vendor is configured, and Port#1 is flagged only when it answered. Without a
    // driver module and vendor key, only Cypress and Audio can be flagged.
    const Row rows[] = {
        {"up to date", [](sim::MachineSpec& s) { s.outdated.clear(); }, false, false, false, false,
         false, true, true},
        {"audio only", [](sim::MachineSpec& s) { s.outdated = {Part::Audio}; }, false, false, false,
         false, true, true, true},
        {"Cypress only", [](sim::MachineSpec& s) { s.outdated = {Part::Cypress}; }, true, false,
         false, false, false, true, true},
        {"Port#1 silent", [](sim::MachineSpec& s) { s.silent = {sim::Unit::Port1}; }, true, true,
         false, true, true, true, false},
        // The hub chips are read all the same, through no back end: none answers.
        {"no driver module", [](sim::MachineSpec& s) { s.driverInstalled = false; }, true, false,
         false, false, true, false, false},
        {"no driver module, vendor configured",
         [](sim::MachineSpec& s) { s.driverInstalled = false, s.vendorKey = true; }, true, true,
         false, true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::MachineSpec spec = Spec();
        row.change(spec);
        RunPass(spec);
        EXPECT_EQ(m_bUpdateRequired_Cypress, row.cypress);
        EXPECT_EQ(m_bUpdateRequired_Quenra_Host, row.host);
        EXPECT_EQ(m_bUpdateRequired_Quenra_Port1, row.port1);
        EXPECT_EQ(m_bUpdateRequired_Quenra_Port2, row.port2);
        EXPECT_EQ(m_bUpdateRequired_Audio, row.audio);
        EXPECT_EQ(m_bHDMI_or_DP_Connected, row.hubChipsCompared);
        EXPECT_EQ(m_bHDMI_Connected, row.port1Answered);
        const bool any = row.cypress || row.host || row.port1 || row.port2 || row.audio;
        // The latest-version box opens only when nothing is flagged; a flagged run waits for the
        // re-check instead.
        EXPECT_EQ(window_.Boxes().empty(), any) << runLog_;
    }
}

}  // namespace
}  // namespace update::testing
