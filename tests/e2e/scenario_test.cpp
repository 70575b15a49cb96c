// Both programs' whole roads against one simulated machine, in this process on the virtual clock:
// one table of scenarios, each run by dockupdate-console and dockupdate through each back end the
// scenario reaches (the dock behind an Intel, AMD or NVIDIA adapter). A row checks what the user
// sees (console text and exit code; boxes and the dialog's status), the run log,
// CurrentVersion.log, the outside programs' command lines, the copies left behind and the dock
// afterwards; a road that updated the dock is run again and finds it current.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/update_run_console.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/outside/dock_state.h"
#include "tests/e2e/console_fixture.h"
#include "tests/e2e/windowed_fixture.h"
#include "tests/update/logged_end.h"
#include "update/outside_updater.h"
#include "update/update_run.h"

namespace e2e {
namespace {

using update::IDC_CURRENT_VERSION;
using update::IDC_STATUS;

enum class Program { Console, Windowed };

// How a program's run ends.
struct ConsoleEnd {
    int exitCode = 0;
    std::string last = {};     // the console's last text
    std::string logTail = {};  // the run log's last text
};
struct WindowedEnd {
    std::vector<std::wstring> boxes = {};  // "caption|text", in order
    std::wstring status = {};              // IDC_STATUS at the end
    std::wstring version = {};             // IDC_CURRENT_VERSION at the end
    std::string logTail = {};              // the run log's last text
    bool runLog = true;
    bool endedFromOutside = false;  // the window never ended: the user ended its process
};

struct Scenario {
    const char* name;
    DockParts older = kAllParts;                    // the dock's parts at the older set
    std::function<void(MachineSpec&)> config = {};  // the machine beyond the table's own
    std::function<void(Machine&)> arrange = {};     // the machine before the run
    bool backEndMatters = true;                     // false: one back end is enough
    std::optional<Program> only = {};               // a road of one program alone
    // What the run came to.
    std::optional<DockParts> flagged = {};  // CurrentVersion.log's update flags; none: not written
    bool passRan = true;                    // the version pass ran (and the finish after it)
    bool cypressUpdated = false;            // the outside updater was started for the update
    bool finished = true;                   // the finish ran (GPIO off, copies deleted)
    DockParts after = kAllParts;            // the parts that hold the new release afterwards
    bool againCurrent = false;              // a second run finds the dock current
    ConsoleEnd console = {};
    WindowedEnd windowed = {};
    std::function<void(WindowedProgram&)> windowedArrange = {};  // the windowed user
    std::function<void(WindowedProgram&)> windowedCheck = {};
};

// --- the system's texts ------------------------------------------------------------------------
const std::string kDockMissing =
    "The Tavrin USB-C Dock Z9 was not detected\r\nPlease plug the Tavrin USB-C Dock Z9 into a "
    "USB-C port that support DP Alt mode.\r\n";
const std::string kConfigMissing =
    "Please ensure that \"config.ini\" is present and is not corrupted.\r\n";
const std::string kLatest = "\n\rCurrent firmware is the latest one,\nPlease click OK to Exit.";
const std::string kPowerEnd =
    "The update is successful.\nDisconnect the AC Adapter and host platform from the Dock to "
    "complete the update.";
const std::string kQuietEnd = "The update was successful.\n\r";
const std::string kHubFailedEnd =
    "The update failed: hub chips.\nDisconnect the AC Adapter and host platform from the Dock, "
    "connect them again and run the tool again.\n\r";
const std::string kAgain =
    "Disconnect the AC Adapter and host platform from the Dock, connect them again and run the "
    "tool again.";
const std::string kStillWriting =
    "An update may still be in progress: do not disconnect the AC Adapter or the host platform "
    "from the Dock.";
// The hub chips' end when the version pass could not read the Host.
std::string HubUnreached(const std::string& instruction) {
    return "The update failed: hub chips.\nThe hub chips could not be reached (Error (2): "
           "ExecuteRegisterRead: Sending cmd failed!): they were not updated.\n" +
           instruction;
}
const std::string kIndent(12, ' ');
// The hub chips as the pass shows them: each chip's version and the file's.
std::string HubText(const DockParts& older) {
    const auto at = [](bool old) -> const sim::ReleaseSet& { return old ? OnDock() : NewSet(); };
    return "   <Host  > " + at(older.host).sorvin + "\r\n" + kIndent +
           "New F/W Version: " + NewSet().sorvin + "\r\n   <Port#1> " + at(older.port1).kivrat +
           "\r\n" + kIndent + "New F/W Version: " + NewSet().kivrat + "\r\n   <Port#2> " +
           at(older.port2).sorvin + "\r\n" + kIndent + "New F/W Version: " + NewSet().sorvin +
           "\r\n";
}
// The versions the dock at the older release reports, as each program's version display lists
// them: one line end between them, another before the note.
std::string VersionList(const std::string& lineEnd, const std::string& beforeNote) {
    const sim::ReleaseSet& d = OnDock();
    const std::string& s = lineEnd;
    return "BillBoard=" + d.billboard + s + "HX3u=" + d.hx3u + s + "HX3d=" + d.hx3d + s +
           "ccg4=" + d.ccg4 + s + "Quenra_Host=" + d.sorvin + s + "Quenra_port1=" + d.kivrat + s +
           "Quenra_port2=" + d.sorvin + s + "Audio=" + d.realtek + beforeNote +
           "You can find these info on CurrentVersion.log file.";
}
std::wstring Wide(const std::string& text) {
    return platform::Utf8ToWide(text);
}
const std::string kIspDone = "Chip reset... done!\r\n";
// An end message as the run log holds it after the run.
std::string Logged(std::string end) {
    if (end.ends_with("\n\r")) {
        end.resize(end.size() - 2);
    }
    return testing_support::LoggedEnd(L"|" + Wide(end));
}

const std::wstring kBoxCaption = L"Tavrin USB-C Z9 Dock|";
const std::wstring kPowerBox = kBoxCaption + Wide(kPowerEnd);
const std::wstring kLatestBox =
    kBoxCaption + L"Current firmware is the latest one\nPlease click OK to Exit";
const std::wstring kHubFailedBox =
    kBoxCaption +
    L"The update failed: hub chips.\nDisconnect the AC Adapter and host platform from the Dock, "
    L"connect them again and run the tool again.";
const std::wstring kPreparing = L"Preparing to start the firmware update...";

// The graphics library's error as each back end words a failed native AUX write (vendor -2).
std::string GfxWriteError(Vendor vendor) {
    switch (vendor) {
        case Vendor::Amd:
            return "NativeAuxWrite... failed! (-2)";
        case Vendor::Nvidia:
            return "NativeAuxWrite... failed!";
        default:
            return "Native-AUX-Write: failed! (Err code: 0xFFFE)";
    }
}

// The outside programs' runs: the driver installer and the pass's GPIO switch and reports, the
// Cypress update, and the finish's GPIO switch and report.
std::vector<std::string> ExpectedRuns(bool passRan, bool cypressUpdated, bool finished) {
    if (!passRan) {
        return {};
    }
    const std::string updater = "ccg4_dock_fw_update.exe ";
    std::vector<std::string> runs = {"\"<tool>\\cyusb3\\drivers\\win10\\x64\\dpinst.exe\" /sw /c",
                                     updater + "-dpc 1", updater + "-dpc 1", updater + "-v",
                                     updater + "-v"};
    if (cypressUpdated) {
        runs.push_back(
            updater +
            "-bf \"billboard_fw.bin\" -bc \"billboard_cfg.bin\" -cfu1 \"ccg4_fw1.cyacd\" "
            "-cfu2 \"ccg4_fw2.cyacd\" -hfu \"hx3_up.bin\" -hfd1 \"hx3_down.bin\"");
    }
    for (const char* end : {"-dpc 0", "-dpc 0", "-v"}) {
        if (finished) {
            runs.push_back(updater + end);
        }
    }
    return runs;
}

// The worker is held on its first Port#1 transfer past the hub chip wait's limit and goes on
// once the user has the end message.
void HoldWorkerPastTheLimit(WindowedProgram& w) {
    auto release = std::make_shared<platform::Latch>(1);
    auto released = std::make_shared<std::atomic<bool>>(false);
    const std::thread::id ui = std::this_thread::get_id();
    w.machine.onPort1Transfer = [release, ui] {
        if (std::this_thread::get_id() != ui) {
            release->wait();
        }
    };
    w.toolkit().beforeTimePasses = [released] {
        if (*released) {
            testing_support::AwaitWorkerEnd();
        }
    };
    w.toolkit().answerBox = [release, released](const platform::ui::Box&) {
        if (!released->exchange(true)) {
            release->count_down();
        }
        return 0u;
    };
}
void ExpectEndAfterTheLimit(WindowedProgram& w) {
    EXPECT_GE(w.toolkit().Boxes().at(0).openedUs - w.updateAtUs,
              uint64_t{update::kHubChipWaitLimitS} * 1'000'000);
}

// The pass could not read the Host: every other part at the older release is updated, and the
// end says the hub chips were not.
Scenario HubChipsUnreachedRow(const char* name, std::function<void(MachineSpec&)> config,
                              bool backEndMatters) {
    const DockParts hubChipsOnly{.host = false, .port1 = false, .port2 = false};
    return {.name = name,
            .config = std::move(config),
            .backEndMatters = backEndMatters,
            .flagged = hubChipsOnly,
            .cypressUpdated = true,
            .after = hubChipsOnly,
            .console = {2, HubUnreached(kAgain) + "\n\r", "\r\n" + Logged(HubUnreached(kAgain))},
            .windowed = {.boxes = {kBoxCaption + Wide(HubUnreached(kAgain))},
                         .status = L"The update failed: hub chips.",
                         .version = Wide(OnDock().info),
                         .logTail = "\r\n" + Logged(HubUnreached(kAgain))}};
}

constexpr uint64_t kHours = 3 * 3600 * 1000;  // ms
constexpr uint64_t kDayUs = 24 * 3600 * 1'000'000ull;
// A second run meanwhile would switch the GPIO off and delete the updater's files under it.
const std::string kNotFinished =
    "The run was not finished: the outside updater is still running, so its files and the dock's "
    "GPIO are left to it. Run the tool again only after the outside updater has ended.";

// The updater's update run outlasts the console's limit: the console ends without the finish,
// leaving the copies and the GPIO to the updater.
Scenario UpdaterStillRunningConsoleRow(const char* name, uint64_t updaterRunMs) {
    return {
        .name = name,
        .older = DockParts{true, false, false, false, false},
        .config = [updaterRunMs](MachineSpec& m) { m.updaterRunMs = updaterRunMs; },
        .backEndMatters = false,
        .only = Program::Console,
        .flagged = DockParts{true, false, false, false, false},
        .cypressUpdated = true,
        .finished = false,
        .after = DockParts{.cypress = false},
        .console = {
            2, "The update failed: Cypress parts.\n" + kStillWriting + "\n" + kNotFinished + "\n\r",
            "RunCypressUpdater: the updater did not end within 630 s!\r\n" +
                Logged("The update failed: Cypress parts.\n" + kStillWriting) +
                Logged(kNotFinished)}};
}

// The windowed tool's boxes while the updater outlasts its limit: the end, then the refused close
// that names the updater.
std::vector<std::wstring> UpdaterStillRunningBoxes() {
    return {kBoxCaption + L"The update failed: Cypress parts.\n" + Wide(kStillWriting),
            std::wstring(gui::kAppTitle) +
                L"|Not allowed to exit!\r\nThe outside updater is still running!\r\nPlease wait!"};
}

// --- the table ---------------------------------------------------------------------------------
const DockParts kHostAndPort2{
    .cypress = false, .host = true, .port1 = false, .port2 = true, .audio = false};

const Scenario kScenarios[] = {
    {.name = "NoDock",
     .arrange = [](Machine& m) { m.Unplug(); },
     .backEndMatters = false,
     .passRan = false,
     .after = kNoParts,
     .console = {1, kDockMissing, kDockMissing},
     .windowed = {.boxes = {L"Tavrin USB-C Dock Z9|The Tavrin USB-C Dock Z9 was not detected\n\n"
                            L"Please plug the Tavrin USB-C Dock Z9 into a USB-C port that support "
                            L"DP Alt mode"},
                  .runLog = false}},
    {.name = "NoConfig",
     .arrange = [](Machine& m) { fs::remove(m.ToolFolder() / "Config.ini"); },
     .backEndMatters = false,
     .passRan = false,
     .after = kNoParts,
     .console = {1, kConfigMissing, kConfigMissing},
     .windowed = {.boxes = {L"Error|" + platform::Utf8ToWide(kConfigMissing)},
                  .logTail = "\r\n====================================\r\n"}},
    {.name = "AllCurrent",
     .older = kNoParts,
     .flagged = kNoParts,
     .console = {1, kLatest, HubText(kNoParts)},
     .windowed = {.boxes = {kLatestBox},
                  .status = kPreparing,
                  .version = Wide(NewSet().info),
                  .logTail = "\r\n"}},
    {.name = "ShowVersion",
     .config = [](MachineSpec& m) { m.showVersion = true; },
     .after = kNoParts,
     .console = {0,
                 VersionList("\r\n", "\n\r") + "\n\r\n\rNew version: " + NewSet().info +
                     "\r\nCurrent version: " + OnDock().info + "\r\n",
                 HubText(kAllParts)},
     .windowed = {.boxes = {L"Firmware Version|" + Wide(VersionList("\n\r", "\n\r\n\r"))},
                  .status = kPreparing,
                  .version = Wide(OnDock().info),
                  .logTail = "\r\n"}},
    {.name = "HostAndPort2Updated",
     .older = kHostAndPort2,
     .flagged = kHostAndPort2,
     .againCurrent = true,
     .console = {0, kPowerEnd, kIspDone + Logged(kPowerEnd)},
     .windowed = {.boxes = {kPowerBox},
                  .version = Wide(NewSet().info),
                  .logTail = kIspDone + "ISP completed!\r\n" + Logged(kPowerEnd)}},
    // Port#1 answers nothing, even with the GPIO on: it is left out of the comparison and the
    // update, and the rest of the dock is updated.
    {.name = "Port1Silent",
     .config = [](MachineSpec& m) { m.silent = {sim::Unit::Port1}; },
     .flagged = DockParts{.port1 = false},
     .cypressUpdated = true,
     .after = DockParts{.port1 = false},
     .console = {0, kPowerEnd, kIspDone + Logged(kPowerEnd)},
     .windowed = {.boxes = {kPowerBox},
                  .version = Wide(NewSet().info),
                  .logTail = kIspDone + "ISP completed!\r\n" + Logged(kPowerEnd)}},
    // Every native AUX write fails in the graphics library (code 6): the Host's programming
    // fails at its first mailbox command; the audio and Cypress parts are updated all the same.
    {.name = "FailureWithCode6",
     .arrange =
         [](Machine& m) {
             m.Dock().Inject(sim::Fault(sim::FaultKind::Fail)
                                 .On(sim::TransferKind::NativeWrite)
                                 .Result(6)
                                 .Vendor(-2)
                                 .Times(sim::kAlways));
         },
     .flagged = kAllParts,
     .cypressUpdated = true,
     .after = DockParts{.host = false, .port1 = false, .port2 = false},
     .console = {2, kHubFailedEnd, "Gfx Error: {gfx}\r\n" + Logged(kHubFailedEnd)},
     .windowed = {.boxes = {kHubFailedBox},
                  .status = L"The update failed: hub chips.",
                  .version = Wide(OnDock().info),
                  .logTail = "ISP failed!\r\nGfx Error (-2): {gfx}\r\n" + Logged(kHubFailedEnd)}},
    {.name = "WorkerStartFails",
     .older = kHostAndPort2,
     .arrange = [](Machine&) { platform::Thread::FailNextStarts(1); },
     .flagged = kHostAndPort2,
     .after = DockParts{.host = false, .port2 = false},
     .console = {2, kHubFailedEnd,
                 "Start Zelt ISP work thread... failed!\r\n" + Logged(kHubFailedEnd)},
     .windowed = {.boxes = {kHubFailedBox},
                  .status = L"The update failed: hub chips.",
                  .version = L"N/A",
                  .logTail = "-------------------------------------\r\n" + Logged(kHubFailedEnd)}},
    {.name = "DockRemovedBeforeTheUpdate",
     .arrange = [](Machine& m) { m.AfterThePass([&m] { m.Unplug(); }); },
     .flagged = kAllParts,
     .after = kNoParts,
     .console = {1, kDockMissing, HubText(kAllParts) + kDockMissing},
     .windowed = {.boxes = {L"Warnning|Tavrin USB-C Dock Z9 is not connected, please connect "
                            L"it before run this utility!"},
                  .status = kPreparing,
                  .version = Wide(OnDock().info),
                  .logTail = "\r\n"}},
    {.name = "AudioOnly",
     .older = DockParts{false, false, false, false, true},
     .flagged = DockParts{false, false, false, false, true},
     .againCurrent = true,
     .console = {0, kQuietEnd, HubText(kNoParts) + Logged(kQuietEnd)},
     .windowed = {.boxes = {kBoxCaption + L"The update was successful."},
                  .version = Wide(NewSet().info),
                  .logTail = "\r\n" + Logged(kQuietEnd)}},
    {.name = "CypressOnly",
     .older = DockParts{true, false, false, false, false},
     .flagged = DockParts{true, false, false, false, false},
     .cypressUpdated = true,
     .againCurrent = true,
     .console = {0, kPowerEnd, HubText(kNoParts) + Logged(kPowerEnd)},
     .windowed = {.boxes = {kPowerBox},
                  .version = Wide(NewSet().info),
                  .logTail = "\r\n" + Logged(kPowerEnd)}},
    // Every transfer takes 100 ms from the update on: the engine's run outlasts the fixed 220 s
    // wait, and the wait follows it to its end.
    {.name = "WorkerOutlastsTheFixedWait",
     .older = DockParts{false, true, false, false, false},
     .only = Program::Windowed,
     .flagged = DockParts{false, true, false, false, false},
     .againCurrent = true,
     .windowed = {.boxes = {kPowerBox},
                  .version = Wide(NewSet().info),
                  .logTail = kIspDone + "ISP completed!\r\n" + Logged(kPowerEnd)},
     .windowedArrange =
         [](WindowedProgram& w) {
             w.atUpdateStart = [&w] {
                 sim::Timing slow;
                 slow.perTransferUs = 100'000;
                 w.machine.Dock().SetTiming(slow);
             };
         },
     .windowedCheck =
         [](WindowedProgram& w) {
             EXPECT_GT(w.toolkit().Boxes().at(0).openedUs - w.updateAtUs, 220'000'000u);
         }},
    // The worker is held on its first Port#1 transfer past the hub chip wait's limit: the end
    // message says a part may still be written and asks to keep the power on. Once the user has
    // the message the worker goes on; the finish (the GPIO that powers Port#1 off) waits for the
    // run's end, so every chip gets its firmware. The run was reported failed: the version field
    // keeps what the pass found.
    {.name = "WorkerOutlastsTheHubChipWait",
     .older = DockParts{false, true, true, true, false},
     .only = Program::Windowed,
     .flagged = DockParts{false, true, true, true, false},
     .againCurrent = true,
     .windowed = {.boxes = {kBoxCaption + L"The update failed: hub chips.\n" + Wide(kStillWriting)},
                  .status = L"The update failed: hub chips.",
                  .version = L"N/A",
                  .logTail = kIspDone + "ISP completed!\r\n"},
     .windowedArrange = HoldWorkerPastTheLimit,
     .windowedCheck = ExpectEndAfterTheLimit},
    // The same with the Cypress parts flagged too, and Port#2's erase failing once the worker
    // goes on: no phase starts under the chips, so the updater never runs; the failure that comes
    // after the end message does not change the version field either.
    {.name = "ChipsOutlastTheLimitThenFail",
     .older = DockParts{true, true, true, true, false},
     .arrange =
         [](Machine& m) {
             m.Dock().Inject(sim::Fault(sim::FaultKind::EraseNoAck).At(sim::Unit::Port2));
         },
     .backEndMatters = false,
     .only = Program::Windowed,
     .flagged = DockParts{true, true, true, true, false},
     .after = DockParts{.cypress = false, .port2 = false},
     .windowed = {.boxes = {kBoxCaption + L"The update failed: hub chips, Cypress parts.\n" +
                            Wide(kStillWriting)},
                  .status = L"The update failed: hub chips, Cypress parts.",
                  .version = L"N/A",
                  .logTail = "ISP failed!\r\nError (1): EraseFlash: Timeout! (SPI flash might need "
                             "more time to complete.)"},
     .windowedArrange = HoldWorkerPastTheLimit,
     .windowedCheck =
         [](WindowedProgram& w) {
             ExpectEndAfterTheLimit(w);
             EXPECT_NE(w.machine.RunLog().find("RunCypressUpdater: not started, the hub chips are "
                                               "still being written!\r\n"),
                       std::string::npos);
         }},
    // The hub chips end done, then the Cypress update fails: the version field never shows the
    // new set, not even while the chips are done and the updater runs.
    {.name = "HubChipsDoneThenCypressFails",
     .older = DockParts{true, true, false, true, false},
     .arrange =
         [](Machine& m) {
             ASSERT_TRUE(sim::outside::MakeCypressImage(
                 m.ToolFolder() / "RZ3" / m.Config("RZ3_FILES", "HX3_File1"), "CCG4",
                 NewSet().ccg4));
         },
     .backEndMatters = false,
     .flagged = DockParts{true, true, false, true, false},
     .cypressUpdated = true,
     .after = DockParts{.cypress = false},
     .console = {2, "The update failed: Cypress parts.\n" + kAgain + "\n\r",
                 "RunCypressUpdater: the updater failed (exit code 3)!\r\n" +
                     Logged("The update failed: Cypress parts.\n" + kAgain)},
     .windowed = {.boxes = {kBoxCaption + L"The update failed: Cypress parts.\n" + Wide(kAgain)},
                  .status = L"The update failed: Cypress parts.",
                  .version = L"N/A",
                  .logTail = "RunCypressUpdater: the updater failed (exit code 3)!\r\n" +
                             Logged("The update failed: Cypress parts.\n" + kAgain)}},
    // The audio write fails, then the hub chips end done.
    {.name = "AudioFailsThenHubChipsDone",
     .older = DockParts{false, true, false, true, true},
     .arrange =
         [](Machine& m) {
             auto state = sim::outside::ReadRealtekState(m.MachineFolder());
             state.writeResult = 5;
             ASSERT_TRUE(sim::outside::WriteRealtekState(m.MachineFolder(), state));
         },
     .backEndMatters = false,
     .flagged = DockParts{false, true, false, true, true},
     .after = DockParts{.audio = false},
     .console = {2, "The update failed: audio part.\n" + kAgain + "\n\r",
                 kIspDone + Logged("The update failed: audio part.\n" + kAgain)},
     .windowed = {.boxes = {kBoxCaption + L"The update failed: audio part.\n" + Wide(kAgain)},
                  .status = L"The update failed: audio part.",
                  .version = L"N/A",
                  .logTail = kIspDone + "ISP completed!\r\n" +
                             Logged("The update failed: audio part.\n" + kAgain)}},
    // The Host answers nothing, so the pass reads no hub chip and flags none: the other parts
    // are updated, and the end says the hub chips were not.
    HubChipsUnreachedRow(
        "HostSilent", [](MachineSpec& m) { m.silent = {sim::Unit::Host}; }, true),
    // ... and when the other parts are current, no update runs and the dock is not called current.
    {.name = "HostSilentRestCurrent",
     .older = DockParts{false, true, true, true, false},
     .config = [](MachineSpec& m) { m.silent = {sim::Unit::Host}; },
     .flagged = kNoParts,
     .after = DockParts{.host = false, .port1 = false, .port2 = false},
     .console = {1, HubUnreached("Please run the tool again.") + "\n\r",
                 Logged(HubUnreached("Please run the tool again."))},
     .windowed = {.boxes = {kBoxCaption + Wide(HubUnreached("Please run the tool again."))},
                  .status = L"The update failed: hub chips.",
                  .version = Wide(NewSet().info),
                  .logTail = Logged(HubUnreached("Please run the tool again."))}},
    // No graphics driver: no back end, so no hub chip is read.
    HubChipsUnreachedRow(
        "NoGraphicsDriver", [](MachineSpec& m) { m.noDriver = true; }, false),
    // The updater's update run takes hours: the console cannot wait for ever and ends without the
    // finish, leaving the copies and the GPIO to the updater.
    UpdaterStillRunningConsoleRow("UpdaterStillRunningConsole", kHours),
    // ... and one that never ends gives the same end.
    UpdaterStillRunningConsoleRow("UpdaterNeverEndsConsole", kRunsForeverMs),
    // The windowed tool keeps the finish pending until the updater's process ends, and refuses
    // to close meanwhile, naming the updater; its late end is told on the status line.
    {.name = "UpdaterStillRunningWindowed",
     .older = DockParts{true, false, false, false, false},
     .config = [](MachineSpec& m) { m.updaterRunMs = kHours; },
     .backEndMatters = false,
     .only = Program::Windowed,
     .flagged = DockParts{true, false, false, false, false},
     .cypressUpdated = true,
     .againCurrent = true,
     .windowed = {.boxes = UpdaterStillRunningBoxes(),
                  .status = L"The outside updater ended late (exit code 0): run the tool again "
                            L"to check the Cypress parts.",
                  .version = L"N/A",
                  .logTail = "RunCypressUpdater: the updater ended after its limit (exit code "
                             "0).\r\n"},
     .windowedArrange =
         [](WindowedProgram& w) {
             // The user tries to close the window once the end message is gone.
             w.toolkit().answerBox = [&w](const platform::ui::Box& box) {
                 if (box.caption == update::kUpdateEndCaption) {
                     w.dlg().dialog().PressEscape();
                 }
                 return 0u;
             };
         },
     .windowedCheck =
         [](WindowedProgram& w) {
             EXPECT_GE(w.clock->ElapsedUs() - w.updateAtUs, kHours * 1000);
             const auto& refused = w.toolkit().Boxes().at(1);
             EXPECT_LT(refused.openedUs - w.updateAtUs, kHours * 1000);
         }},
    // An updater that never ends: the window keeps the finish pending and refuses to close, a
    // day on, until the user ends its process; the copies and the GPIO stay the updater's.
    {.name = "UpdaterNeverEndsWindowed",
     .older = DockParts{true, false, false, false, false},
     .config = [](MachineSpec& m) { m.updaterRunMs = kRunsForeverMs; },
     .backEndMatters = false,
     .only = Program::Windowed,
     .flagged = DockParts{true, false, false, false, false},
     .cypressUpdated = true,
     .finished = false,
     .after = DockParts{.cypress = false},
     .windowed = {.boxes = UpdaterStillRunningBoxes(),
                  .status = L"The update failed: Cypress parts.",
                  .version = L"N/A",
                  .logTail = "RunCypressUpdater: the updater did not end within 630 s!\r\n" +
                             Logged("The update failed: Cypress parts.\n" + kStillWriting),
                  .endedFromOutside = true},
     .windowedArrange =
         [](WindowedProgram& w) {
             w.toolkit().answerBox = [&w](const platform::ui::Box& box) {
                 if (box.caption == update::kUpdateEndCaption) {
                     w.dlg().dialog().PressEscape();
                     w.toolkit().endedFromOutsideAtUs = w.clock->ElapsedUs() + kDayUs;
                 }
                 return 0u;
             };
         },
     .windowedCheck =
         [](WindowedProgram& w) {
             EXPECT_EQ(w.toolkit().Boxes().size(), 2u);
             EXPECT_GE(w.clock->ElapsedUs(), w.toolkit().endedFromOutsideAtUs);
             EXPECT_TRUE(update::CypressUpdaterRunning());
         }},
};

// One scenario through one program and one back end.
struct Road {
    const Scenario* scenario;
    Program program;
    Vendor vendor;
};

void PrintTo(const Road& r, std::ostream* os) {
    *os << r.scenario->name << (r.program == Program::Console ? "/Console/" : "/Windowed/")
        << VendorName(r.vendor);
}

std::vector<Road> AllRoads() {
    std::vector<Road> roads;
    for (const Scenario& s : kScenarios) {
        for (Program p : {Program::Console, Program::Windowed}) {
            if (s.only && *s.only != p) {
                continue;
            }
            for (Vendor v : kVendors) {
                if (s.backEndMatters || v == Vendor::Intel) {
                    roads.push_back({&s, p, v});
                }
            }
        }
    }
    return roads;
}

std::string WithGfxError(std::string text, Vendor vendor) {
    if (const size_t at = text.find("{gfx}"); at != std::string::npos) {
        text.replace(at, 5, GfxWriteError(vendor));
    }
    return text;
}

class ScenarioTest : public ::testing::TestWithParam<Road> {
  protected:
    static MachineSpec Spec(const Road& road) {
        MachineSpec spec;
        spec.vendor = road.vendor;
        spec.older = road.scenario->older;
        spec.autoLaunch = true;
        if (road.scenario->config) {
            road.scenario->config(spec);
        }
        return spec;
    }

    // What both programs leave on the machine.
    static void ExpectMachine(const Road& road, const Machine& m) {
        const Scenario& s = *road.scenario;
        EXPECT_EQ(m.UpdateFlags(), s.flagged);
        EXPECT_EQ(m.OutsideRuns(), ExpectedRuns(s.passRan, s.cypressUpdated, s.finished));
        // Unfinished, the copies and the GPIO are left to the updater that still runs.
        EXPECT_EQ(m.StagedLeft().empty(), s.finished);
        EXPECT_EQ(m.GpioOn(), !s.finished);
        EXPECT_EQ(m.Updated(), s.after);
        EXPECT_EQ(m.Dock().Violations(), 0);
        EXPECT_EQ(m.DriverViolations(), 0);
    }

    void RunConsole(const Road& road) {
        const Scenario& s = *road.scenario;
        ConsoleProgram program;
        Machine& m = program.machine;
        m.Lay(Spec(road));
        m.SetConfig("Firmware Update", "PrintTimeStamp", "0");
        if (s.arrange) {
            s.arrange(m);
        }
        EXPECT_EQ(program.Run(), s.console.exitCode);
        const std::string out = program.Transcript();
        EXPECT_TRUE(out.starts_with("Tavrin Dock Firmware Update Tool (console) v5.0.2\r\n"));
        EXPECT_TRUE(EndsWith(out, s.console.last)) << out;
        if (s.console.exitCode != 0) {
            EXPECT_EQ(out.find("successful"), std::string::npos) << out;
        }
        const std::string log = m.RunLog();
        EXPECT_TRUE(EndsWith(log, WithGfxError(s.console.logTail, road.vendor))) << log;
        ExpectMachine(road, m);

        if (s.againCurrent) {
            EXPECT_EQ(program.Run(), 1);
            EXPECT_TRUE(EndsWith(program.Transcript(), kLatest)) << program.Transcript();
            EXPECT_EQ(m.Updated(), kAllParts);
        }
    }

    void RunWindowed(const Road& road) {
        const Scenario& s = *road.scenario;
        WindowedProgram program;
        Machine& m = program.machine;
        m.Lay(Spec(road));
        m.SetConfig("Firmware Update", "PrintTimeStamp", "0");
        if (s.arrange) {
            s.arrange(m);
        }
        program.NewRun();
        if (s.windowedArrange) {
            s.windowedArrange(program);
        }
        program.Run();
        EXPECT_EQ(program.Boxes(), s.windowed.boxes);
        // A window ended from outside never came to its quit.
        EXPECT_EQ(program.toolkit().QuitRequested(), !s.windowed.endedFromOutside);
        EXPECT_EQ(program.toolkit().Stalled(), s.windowed.endedFromOutside);
        EXPECT_EQ(program.Text(IDC_STATUS), s.windowed.status);
        EXPECT_EQ(program.Text(IDC_CURRENT_VERSION), s.windowed.version);
        EXPECT_EQ(fs::exists(m.ToolFolder() / "Tavrin_USB-C_Dock_Z9.log"), s.windowed.runLog);
        const std::string log = m.RunLog();
        EXPECT_TRUE(EndsWith(log, WithGfxError(s.windowed.logTail, road.vendor))) << log;
        ExpectMachine(road, m);
        // The current version field takes the new set once, and only when the whole run
        // succeeded; it never shows it while the run goes on or a failure is on screen.
        if (program.versionsBeforeUpdate != SIZE_MAX) {
            const std::wstring newSet = Wide(NewSet().info);
            EXPECT_EQ(program.VersionsSinceUpdate(), s.windowed.version == newSet
                                                         ? std::vector<std::wstring>{newSet}
                                                         : std::vector<std::wstring>{});
        }
        if (s.windowedCheck) {
            s.windowedCheck(program);
        }

        if (s.againCurrent) {
            program.NewRun();
            program.Run();
            EXPECT_EQ(program.Boxes(), std::vector<std::wstring>{kLatestBox});
            EXPECT_EQ(m.Updated(), kAllParts);
        }
    }
};

TEST_P(ScenarioTest, Road) {
    const Road& road = GetParam();
    if (road.program == Program::Console) {
        RunConsole(road);
    } else {
        RunWindowed(road);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTest, ::testing::ValuesIn(AllRoads()),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             std::string text = name.str();
                             std::replace(text.begin(), text.end(), '/', '_');
                             return text;
                         });

}  // namespace
}  // namespace e2e
