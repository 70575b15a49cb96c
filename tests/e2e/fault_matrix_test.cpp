// The system under faults: every fault kind of the simulated dock at every phase of the ISP
// protocol, and failures of the audio library and the outside updater, each run through
// dockupdate-console's whole road (the dock behind the Intel back end, the outside programs run
// in this process). The outcome the program reports (exit code, end message, run log) must be
// success exactly when every part the version pass flagged now holds its new image. The matrix is
// printed with its counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/outside/dock_state.h"
#include "tests/e2e/console_fixture.h"
#include "tests/e2e/phase_tracker.h"

namespace e2e {
namespace {

namespace so = sim::outside;
using sim::FaultKind;

const std::string kPowerEnd =
    "The update is successful.\nDisconnect the AC Adapter and host platform from the Dock to "
    "complete the update.";
const std::string kQuietEnd = "The update was successful.\n\r";
const DockParts kHubChips{false, true, true, true, false};

using Tracker = PhaseTracker;

// A fault kind, and where the dock consults it: on transfers of these kinds, and for the
// mailbox's own kinds only while the running driver serves these commands.
struct Kind {
    FaultKind kind;
    const char* name;
    uint8_t consulted;
    std::vector<Phase> commands = {};  // empty: any phase
};
constexpr uint8_t kAnyTransfer =
    Tracker::kDdcWrite | Tracker::kDdcRead | Tracker::kNativeRead | Tracker::kNativeWrite;
// The commands after which the driver posts an ACK, and those whose ACK the engine reads.
const std::vector<Phase> kPostsAck = {Phase::Erase, Phase::BlockWrites, Phase::Reset};
const std::vector<Phase> kReadsAck = {Phase::FlashId, Phase::Erase, Phase::BlockWrites,
                                      Phase::Reset};

// The kinds in four groups, one test each (they run side by side).
struct Group {
    const char* name;
    std::vector<Kind> kinds;
};
const Group kGroups[] = {
    {"Wire",
     {{FaultKind::Nack, "Nack", kAnyTransfer},
      {FaultKind::Defer, "Defer", kAnyTransfer},
      {FaultKind::Fail, "Fail", kAnyTransfer},
      {FaultKind::Silent, "Silent", kAnyTransfer}}},
    {"Replies",
     {{FaultKind::NullReply, "NullReply", Tracker::kDdcRead},
      {FaultKind::BadChecksum, "BadChecksum", Tracker::kDdcRead},
      {FaultKind::WrongEcho, "WrongEcho", Tracker::kDdcRead},
      {FaultKind::WrongSource, "WrongSource", Tracker::kDdcRead},
      {FaultKind::ShortReply, "ShortReply", Tracker::kDdcRead},
      {FaultKind::LongReply, "LongReply", Tracker::kDdcRead},
      {FaultKind::TruncatedReply, "TruncatedReply", Tracker::kDdcRead}}},
    {"Forwarding",
     {{FaultKind::ForwardNack, "ForwardNack", Tracker::kForwarding},
      {FaultKind::ForwardDefer, "ForwardDefer", Tracker::kForwarding}}},
    {"Mailbox",
     {{FaultKind::MailboxBusy, "MailboxBusy", Tracker::kNativeRead, {Phase::BlockWrites}},
      {FaultKind::AckLate, "AckLate", Tracker::kNativeRead, kReadsAck},
      {FaultKind::AckNever, "AckNever", Tracker::kNativeWrite, kPostsAck},
      {FaultKind::AckWrong, "AckWrong", Tracker::kNativeWrite, kPostsAck},
      {FaultKind::AckStuck, "AckStuck", Tracker::kNativeWrite, kReadsAck},
      {FaultKind::FlashIdWrong, "FlashIdWrong", Tracker::kNativeWrite, {Phase::FlashId}},
      {FaultKind::FlashIdNever, "FlashIdNever", Tracker::kNativeWrite, {Phase::FlashId}},
      {FaultKind::EraseNoAck, "EraseNoAck", Tracker::kNativeWrite, {Phase::Erase}},
      {FaultKind::CrcReject, "CrcReject", Tracker::kNativeWrite, {Phase::BlockWrites}}}},
};

// Whether the dock could consult the kind at all in a phase that carried these transfers.
bool CanFire(const Kind& kind, Phase phase, uint8_t carried) {
    return (carried & kind.consulted) != 0 &&
           (kind.commands.empty() ||
            std::find(kind.commands.begin(), kind.commands.end(), phase) != kind.commands.end());
}

// What one run came to. The system's rule: it reports success exactly when every part the
// version pass flagged holds its new image.
enum class Outcome {
    Unfired,        // the fault never fired, and the run succeeded with every image in place
    Success,        // success reported, and every part that was out of date holds its new image
    SuccessUnseen,  // success reported, every flagged part holds its new image, and a part the
                    // version pass could not reach was not flagged and is left as it was
    Failure,        // failure reported, and a flagged part lacks its new image
    Other,          // anything else: a success over a flagged part without its image, a failure
                    // over a dock that holds every image, a protocol violation, copies left
};

char Mark(Outcome o) {
    switch (o) {
        case Outcome::Unfired:
            return '.';
        case Outcome::Success:
            return 'S';
        case Outcome::SuccessUnseen:
            return 's';
        case Outcome::Failure:
            return 'F';
        default:
            return 'X';
    }
}

struct Counts {
    int runs = 0;
    int fired = 0;
    int failures = 0;   // failures reported as failures
    int successes = 0;  // successes with the image in place (fired or not)
    int unseen = 0;     // of those, with a part the version pass could not reach left out
    int other = 0;
};

// The machine for every run of a matrix: laid out once (small flash, the outside programs run in
// this process); each run starts from the dock as laid out.
class Matrix {
  public:
    explicit Matrix(const DockParts& older) {
        MachineSpec spec;
        spec.older = older;
        spec.outsideInProcess = true;
        spec.smallFlash = true;
        program_.machine.Lay(spec);
        program_.machine.SetConfig("Firmware Update", "PrintTimeStamp", "0");
        // The engine's short waits spin on the counter: coarse steps keep them few.
        program_.clock.clock.SetCounterStep(1000);
    }

    Machine& M() { return program_.machine; }

    // One run of the program: `arrange` readies the machine (the outside parts), `inject` arms
    // the dock and gives its faults' ids (none: the arranged failure is the fault, and it counts
    // as fired). What made a run Other goes to `notes`.
    using Inject = std::function<std::vector<int>(sim::HubDock&, const std::shared_ptr<Tracker>&)>;
    Outcome Run(const std::string& label, const Inject& inject,
                const std::function<void(Machine&)>& arrange = {}) {
        M().Restore();
        if (arrange) {
            arrange(M());
        }
        M().Dock().SetTracing(false);  // a trace is not looked at here
        auto tracker = std::make_shared<Tracker>(std::this_thread::get_id());
        M().Dock().Inject(Tracker::Observer(tracker));
        const std::vector<int> ids = inject ? inject(M().Dock(), tracker) : std::vector<int>{};
        const int violationsBefore = M().Dock().Violations();  // the chips keep their count
        const int exitCode = program_.Run();
        if (arrange) {
            M().RestoreTools();  // what the arrangement changed in the tools' folder
        }

        bool fired = !inject;
        for (int id : ids) {
            fired = fired || M().Dock().Fired(id) > 0;
        }
        const std::string out = program_.Transcript();
        const std::string log = M().RunLog();
        // The update's own part of the console and of the run log: from the ISP progress, and
        // from the line that heads the hub chips' run.
        const auto from = [](const std::string& text, const std::string& mark) {
            const size_t at = text.find(mark);
            return at == std::string::npos ? std::string() : text.substr(at);
        };
        const bool saysSuccess =
            exitCode == 0 && (EndsWith(out, kPowerEnd) || EndsWith(out, kQuietEnd)) &&
            from(out, "ISP Progress").find("failed") == std::string::npos &&
            from(log, std::string(37, '-')).find("failed") == std::string::npos;
        const bool saysFailure = exitCode != 0 && out.find("successful") == std::string::npos;
        const DockParts now = M().Updated();
        const DockParts flagged = M().UpdateFlags().value_or(kNoParts);
        const bool flaggedInPlace = (!flagged.cypress || now.cypress) &&
                                    (!flagged.host || now.host) && (!flagged.port1 || now.port1) &&
                                    (!flagged.port2 || now.port2) && (!flagged.audio || now.audio);
        const bool updated = flagged != kNoParts;
        const bool clean = M().Dock().Violations() == violationsBefore &&
                           M().DriverViolations() == 0 && M().StagedLeft().empty() && !M().GpioOn();

        Outcome outcome = Outcome::Other;
        if (clean && saysSuccess && updated && flaggedInPlace) {
            if (now == kAllParts) {
                outcome = fired ? Outcome::Success : Outcome::Unfired;
            } else if (fired) {
                outcome = Outcome::SuccessUnseen;
            }
        } else if (clean && saysFailure && fired && !flaggedInPlace) {
            outcome = Outcome::Failure;
        }
        ++counts.runs;
        counts.fired += fired ? 1 : 0;
        counts.failures += outcome == Outcome::Failure ? 1 : 0;
        counts.successes += outcome == Outcome::Success || outcome == Outcome::SuccessUnseen ||
                                    outcome == Outcome::Unfired
                                ? 1
                                : 0;
        counts.unseen += outcome == Outcome::SuccessUnseen ? 1 : 0;
        if (outcome == Outcome::Other) {
            ++counts.other;
            notes.push_back(label + ": exit " + std::to_string(exitCode) + ", fired " +
                            std::to_string(fired) + ", new set in " +
                            ::testing::PrintToString(now) + ", violations " +
                            std::to_string(M().Dock().Violations()) + "\n" +
                            out.substr(out.size() > 600 ? out.size() - 600 : 0));
        }
        return outcome;
    }

    Counts counts;
    std::vector<std::string> notes;

  private:
    ConsoleProgram program_;
};

void PrintCounts(const char* title, const Counts& c) {
    std::printf(
        "%s: %d runs, %d with the fault fired; %d failures reported as failures, %d successes with "
        "every flagged part's image in place (%d of them with a part the version pass could not "
        "reach left out), %d other\n",
        title, c.runs, c.fired, c.failures, c.successes, c.unseen, c.other);
}

// Each kind at each phase, twice: the first transfer of the phase on any chip (the Host's, or for
// a forwarding fault the first port chip's switch), and every transfer of the phase for Port#2. A
// phase that carries no transfer the dock consults the kind on (seen in a run without faults), or
// a mailbox command other than the kind's own, is not run: the fault could not fire there.
class DockFaultTest : public ::testing::TestWithParam<Group> {};

TEST_P(DockFaultTest, EachKindAtEachPhaseIsReportedAsTheRunEnds) {
    const Group& group = GetParam();
    Matrix matrix(kHubChips);
    std::shared_ptr<Tracker> clean;
    ASSERT_EQ(matrix.Run("no fault",
                         [&clean](sim::HubDock&, const std::shared_ptr<Tracker>& tracker) {
                             clean = tracker;
                             return std::vector<int>{};
                         }),
              Outcome::Unfired);

    std::vector<std::string> rows;
    for (const Kind& kind : group.kinds) {
        std::string row;
        for (int p = 0; p < kPhaseCount; ++p) {
            const Phase phase = static_cast<Phase>(p);
            if (!CanFire(kind, phase, clean->CarriedIn(phase))) {
                row += " -/-" + std::string(10, ' ');
                continue;
            }
            row += ' ';
            for (const bool port2 : {false, true}) {
                const std::string label = std::string(kind.name) + " at " + PhaseName(phase) +
                                          (port2 ? ", Port#2 always" : ", first");
                row += Mark(matrix.Run(label, [&](sim::HubDock& dock,
                                                  const std::shared_ptr<Tracker>& tracker) {
                    sim::FaultSpec fault = sim::Fault(kind.kind).Result(6).Vendor(-5).When(
                        Tracker::In(tracker, phase, port2 ? sim::Unit::Port2 : sim::Unit::None));
                    if (port2) {
                        fault.Times(sim::kAlways);
                    }
                    return std::vector<int>{dock.Inject(fault)};
                }));
                row += port2 ? std::string(10, ' ') : "/";
            }
        }
        rows.push_back(row);
    }

    std::printf(
        "\n%s faults x phases: the first occasion / every occasion for Port#2\n"
        "  S success, every image in place   s success, a part the version pass could "
        "not reach left out\n  F failure reported   . never fired   - cannot fire there"
        "   X anything else\n\n%-15s",
        group.name, "");
    for (int p = 0; p < kPhaseCount; ++p) {
        std::printf(" %-13s", PhaseName(static_cast<Phase>(p)));
    }
    std::printf("\n");
    for (size_t k = 0; k < group.kinds.size(); ++k) {
        std::printf("%-15s%s\n", group.kinds[k].name, rows[k].c_str());
    }
    // The run without faults is not part of the matrix.
    matrix.counts.runs -= 1;
    matrix.counts.successes -= 1;
    PrintCounts(group.name, matrix.counts);
    for (const std::string& note : matrix.notes) {
        ADD_FAILURE() << note;
    }
    EXPECT_EQ(matrix.counts.other, 0);
    EXPECT_EQ(matrix.counts.runs, matrix.counts.failures + matrix.counts.successes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DockFaultTest, ::testing::ValuesIn(kGroups),
                         [](const auto& info) { return std::string(info.param.name); });

// The audio library's and the outside updater's failures, with every part of the dock out of
// date: one part that fails makes the whole run a failure, the others are updated.
TEST(OutsideFaultTest, AudioLibraryAndUpdaterFailuresAreReportedAsTheRunEnds) {
    const auto realtek = [](const std::function<void(so::RealtekState&)>& change) {
        return [change](Machine& m) {
            so::RealtekState state = so::ReadRealtekState(m.MachineFolder());
            change(state);
            ASSERT_TRUE(so::WriteRealtekState(m.MachineFolder(), state));
        };
    };
    // From the update on.
    const auto fromTheUpdate = [](const std::function<void(Machine&)>& change) {
        return [change](Machine& m) { m.AfterThePass([&m, change] { change(m); }); };
    };
    const auto deviceId = [](uint16_t vid) {
        return [vid](Machine& m) {
            so::CypressState state = so::ReadCypressState(m.MachineFolder());
            state.vid = vid;
            ASSERT_TRUE(so::WriteCypressState(m.MachineFolder(), state));
        };
    };
    const auto library = [](const char* variant) {
        return [variant](Machine& m) {
            const fs::path lib = m.ToolFolder() / "general" / "RvcLib.dll";
            fs::remove(lib);
            if (*variant) {
                fs::copy_file(fs::path(SIM_RVCLIB_DIR) / variant / "RvcLib.dll", lib);
            }
        };
    };
    const struct {
        const char* name;
        std::function<void(Machine&)> arrange;
        Outcome outcome;
    } rows[] = {
        {"audio: the write fails", realtek([](so::RealtekState& s) { s.writeResult = 5; }),
         Outcome::Failure},
        {"audio: no device opens for the write",
         fromTheUpdate(realtek([](so::RealtekState& s) { s.opens.clear(); })), Outcome::Failure},
        // Device 0 is taken when none is counted.
        {"audio: no device counted", realtek([](so::RealtekState& s) { s.count = 0; }),
         Outcome::Success},
        {"audio: library without EEPROMWrite2", library("rvclib_without_EEPROMWrite2"),
         Outcome::Failure},
        {"audio: library without UVC_Open", library("rvclib_without_UVC_Open"), Outcome::Failure},
        {"audio: no library", library(""), Outcome::Failure},
        {"audio: a write without progress calls",
         realtek([](so::RealtekState& s) { s.progressCalls = 0; }), Outcome::Success},
        {"updater: an update file of another part",
         [](Machine& m) {
             ASSERT_TRUE(
                 so::MakeCypressImage(m.ToolFolder() / "RZ3" / m.Config("RZ3_FILES", "HX3_File1"),
                                      "CCG4", NewSet().ccg4));
         },
         Outcome::Failure},
        {"updater: no update files",
         [](Machine& m) {
             for (const char* key : {"BillBoard_File1", "BillBoard_File2", "HX3_File1", "HX3_File2",
                                     "CCG4_File1", "CCG4_File2"}) {
                 fs::remove(m.ToolFolder() / "RZ3" / m.Config("RZ3_FILES", key));
             }
         },
         Outcome::Failure},
        // Another device for the update's own run; the finish finds the dock again.
        {"updater: no device at the update's run", fromTheUpdate([deviceId](Machine& m) {
             deviceId(0x1234)(m);
             m.Launcher().afterRun = [&m, deviceId](const std::string& line) {
                 if (line.find(" -bf ") != std::string::npos) {
                     deviceId(0x29C1)(m);
                 }
             };
         }),
         Outcome::Failure},
    };

    Matrix matrix(kAllParts);
    std::printf("\nOutside parts' failures (every part of the dock out of date)\n");
    for (const auto& row : rows) {
        const Outcome outcome = matrix.Run(row.name, {}, row.arrange);
        std::printf("  %-45s %c\n", row.name, Mark(outcome));
        EXPECT_EQ(Mark(outcome), Mark(row.outcome)) << row.name;
    }
    PrintCounts("Outside parts", matrix.counts);
    for (const std::string& note : matrix.notes) {
        ADD_FAILURE() << note;
    }
    EXPECT_EQ(matrix.counts.other, 0);
}

}  // namespace
}  // namespace e2e
