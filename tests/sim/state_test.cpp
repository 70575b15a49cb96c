/*
 * Checks that a simulated dock's state survives a save to a folder and a load back, and that the
 * dock's transfer trace records each transfer and writes it as text. Each test builds a
 * sim::HubDock, mostly under a virtual clock, and drives it through simtest::HostSide. It then
 * checks either what LoadDockState returns for the folder or what Trace and WriteTrace report.
 * TempFolder gives every test its own empty folder and removes it when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "sim/dock_state.h"
#include "sim/fixtures.h"
#include "tests/sim/host_side.h"

namespace {

using simtest::Bytes;
namespace fs = std::filesystem;

// A folder under the system temporary path, named from the process id and the current test's name
// so tests and parallel processes do not share one.
class TempFolder {
  public:
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("sim-state-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same test name left behind, so the test always
        // starts from an empty folder.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

TEST(DockState, TwoRunsAgainstOneFolderSeeTheSameDock) {
    platform::VirtualClockScope clock;
    TempFolder folder;
    sim::DockConfig config = sim::DockConfig::Default();
    config.hostAddr = 0x6C;
    config.host.flashId = 0xC213;
    // Port 2 is dropped so the load can be checked to keep it absent rather than filling in a
    // default.
    config.port2.reset();
    sim::ImageSpec spec;
    spec.version = {1, 2, 3};
    config.host.image = sim::MakeFirmwareImage(spec);
    {
        sim::HubDock first(config);
        // The first run changes the flash: erase it all through the driver.
        simtest::HostSide host(first);
        // The erase and the block write go through the started driver, so the saved state holds
        // flash that differs from the configured image.
        ASSERT_TRUE(host.StartDriver(0x6C, sim::ChipType::Sorvin, sim::MakeDriverFile({})));
        ASSERT_TRUE(host.FindMailbox());
        ASSERT_TRUE(host.Erase(0xFFFF));
        ASSERT_TRUE(host.WriteBlock(0x400000, Bytes{1, 2, 3}));
        // Saved while the first dock still exists; the second dock below is built only from what
        // the folder holds.
        ASSERT_TRUE(sim::SaveDockState(first.State(), folder.str()));
    }
    const auto loaded = sim::LoadDockState(folder.str());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->hostAddr, 0x6C);
    // Port 1 was never changed, so its presence and chip type come from DockConfig::Default
    // through the save and load.
    EXPECT_FALSE(loaded->port2);
    ASSERT_TRUE(loaded->port1);
    EXPECT_EQ(loaded->port1->type, sim::ChipType::Kivrat4953);
    sim::HubDock second(*loaded);
    const sim::HubChip& host = *second.Chip(sim::Unit::Host);
    EXPECT_EQ(host.Config().flashId, 0xC213);
    EXPECT_EQ(host.Flash()[0], 1);
    // Byte 3, one past the three bytes written, still holds the erased value.
    EXPECT_EQ(host.Flash()[3], 0xFF);
    EXPECT_EQ(host.Running(), sim::RunningImage::Irom) << "the application was erased";
    EXPECT_EQ(host.Register(0x8002), 0x4310);
    EXPECT_EQ(second.Chip(sim::Unit::Port1)->FlashSize(), 0x80000u);
}

TEST(DockState, ASilentChipStaysSilentAfterASaveAndALoad) {
    platform::VirtualClockScope clock;
    TempFolder folder;
    sim::DockConfig config = sim::DockConfig::Default();
    config.host.silent = true;
    // The dock is a temporary; only its state reaches the folder.
    ASSERT_TRUE(sim::SaveDockState(sim::HubDock(config).State(), folder.str()));
    auto loaded = sim::LoadDockState(folder.str());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->host.silent);
    EXPECT_FALSE(loaded->port1->silent);
    sim::HubDock dock(*loaded);
    simtest::HostSide host(dock);
    // The loaded silent host NACKs the write and leaves nothing to read.
    EXPECT_EQ(host.Send(0x6E, {0x09}).wire, sim::Wire::Nack);
    EXPECT_TRUE(host.Read(0x6E).empty());

    // Clearing just this flag on the same loaded state gives a dock that acks, so the silence
    // comes from the saved flag.
    loaded->host.silent = false;
    sim::HubDock woken(*loaded);
    EXPECT_TRUE(simtest::HostSide(woken).Acked(0x6E, {0x09}));
}

// No virtual clock is needed because no dock is built.
TEST(DockState, AFolderWithoutStateOrWithBrokenStateLoadsNothing) {
    TempFolder folder;
    EXPECT_FALSE(sim::LoadDockState(folder.str()));
    // A dock.ini whose host type names no known chip must make the whole load fail, not a partial
    // state.
    std::ofstream(folder / "dock.ini") << "host_addr=6E\nhost.type=nosuchchip\nhost.ddc=6E\n";
    EXPECT_FALSE(sim::LoadDockState(folder.str()));
}

TEST(Trace, RecordsEveryTransferAndWritesOneLineEach) {
    platform::VirtualClockScope clock;
    TempFolder folder;
    sim::HubDock dock;
    simtest::HostSide host(dock);
    host.Send(0x6E, {0x09});
    host.Read(0x6E);
    host.AuxRead(0x503, 2);
    // The injected fault is taken by the next transfer, the AuxWrite, which the trace records as
    // Fail with result 7.
    dock.Inject(sim::Fault(sim::FaultKind::Fail).Result(7));
    host.AuxWrite(0x100, {0xAB});
    // A read from a second thread at an address no unit answers, giving the fifth entry a
    // different thread and Unit::None.
    platform::Thread::Start([&] {
        host.Read(0x77);
        return 0u;
    })->Wait();

    const auto trace = dock.Trace();
    // One entry per transfer: the send, the read, the aux read, the failed aux write and the other
    // thread's read.
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[0].kind, sim::TransferKind::DdcWrite);
    EXPECT_EQ(trace[0].bytes, (Bytes{0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72}));
    EXPECT_EQ(trace[1].bytes, (Bytes{0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76}));
    EXPECT_EQ(trace[2].address, 0x503u);
    EXPECT_EQ(trace[3].wire, sim::Wire::Fail);
    EXPECT_EQ(trace[3].result, 7);
    EXPECT_EQ(trace[4].unit, sim::Unit::None);
    EXPECT_NE(trace[4].thread, trace[0].thread);
    // Each time must be strictly later than the one before, not just equal.
    for (size_t i = 1; i < trace.size(); ++i) {
        EXPECT_GT(trace[i].timeUs, trace[i - 1].timeUs);
    }

    const std::string path = (folder / "trace.txt").string();
    ASSERT_TRUE(dock.WriteTrace(path));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 5u);
    // Each line holds the thread tag, kind, address, unit, wire result and the bytes in hex.
    EXPECT_NE(lines[0].find("T1 DdcWrite    6E Host  ACK 51 85 C2 00 00 03 09 72"),
              std::string::npos)
        << lines[0];
    // An aux write appears as NativeWrite with a five-digit address, and a failure shows its
    // result code in brackets.
    EXPECT_NE(lines[3].find("NativeWrite 00100 Host  FAIL(7) AB"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("T2 DdcRead     77 -     NACK"), std::string::npos) << lines[4];

    // After clearing and turning tracing off, a new transfer must add nothing.
    dock.ClearTrace();
    dock.SetTracing(false);
    host.AuxRead(0x503, 2);
    EXPECT_TRUE(dock.Trace().empty());
}

}  // namespace
