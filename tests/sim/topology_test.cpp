/*
 * Tests sim::DisplayTopology, which routes I2C and native reads and writes for adapters' displays
 * either to a shared HubDock or to a fixed behaviour per display, and saves and loads the whole
 * arrangement from a folder. TopologyTest builds one adapter with the dock behind display 0x100
 * and three displays without it; its helpers split a message into chunked writes and a reply into
 * chunked reads. Machine names a per-test folder and reads files back from it. The last test
 * checks LoadTopology on a missing, malformed and minimal displays.txt.
 */
#include "sim/display_topology.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "sim/ddcci.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The framed probe the tests write, and the reply the dock gives it; the bad-ACK reply from
// display 0x102 differs from kAck6E in its last two bytes.
const Bytes kProbe6E = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};
const Bytes kAck6E = {0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76};

// Unlike TempFolder, the folder is not created here: SaveTopology must create it, and the
// missing-file test needs it absent.
struct Machine {
    Machine() {
        path = fs::temp_directory_path() /
               ("sim-topology-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
    }
    ~Machine() { fs::remove_all(path); }
    // Returns the whole named file from the folder as one string.
    std::string Read(const std::string& name) const {
        std::ifstream in(path / name);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    fs::path path;
};

class TopologyTest : public ::testing::Test {
  protected:
    // Displays are added to adapter 0 in order, so the dock display sits at {0, 0} and the three
    // others follow at indexes 1 to 3.
    TopologyTest() {
        topology.AddAdapter(L"\\\\.\\DISPLAY1", L"Adapter One");
        topology.AddDock(0, 0x100, dock);
        topology.AddDisplay(0, {.id = 0x101, .behind = sim::Behind::Nothing});
        topology.AddDisplay(0, {.id = 0x102, .behind = sim::Behind::BadAck});
        topology.AddDisplay(0, {.id = 0x103, .behind = sim::Behind::FailWrites, .failCode = 0x47});
    }
    // Dereferences Find without a check; every id passed here is one added in the constructor.
    sim::DisplayRef At(uint32_t id) { return *topology.Find(id); }
    // The probe written in chunks of at most `chunk` bytes, the last one ending the transaction.
    sim::Transfer WriteInChunks(sim::DisplayRef ref, const Bytes& msg, size_t chunk) {
        sim::Transfer t;
        // Stops at the first transfer that is not ok, so the result is the last transfer sent; 8
        // bytes in chunks of 3 give writes of 3, 3 and 2.
        for (size_t o = 0; o < msg.size() && t.ok(); o += chunk) {
            const size_t n = std::min(chunk, msg.size() - o);
            // Only the chunk that reaches the end of the message is flagged as the last request of
            // the transaction.
            t = topology.I2cWrite(ref, 0x6E, msg.data() + o, n, o + n == msg.size());
        }
        return t;
    }
    // Concatenates reads of the given sizes; any failed read makes the whole result empty, so a
    // NACK shows as an empty Bytes.
    Bytes ReadStream(sim::DisplayRef ref, std::initializer_list<size_t> pieces) {
        Bytes out;
        for (size_t n : pieces) {
            Bytes piece(n);
            if (!topology.I2cRead(ref, 0x6E, piece.data(), n).ok()) {
                return {};
            }
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }

    platform::VirtualClockScope clock;
    // Shared with the topology so the test can read the trace and violations of the very dock the
    // topology drives.
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
};

TEST_F(TopologyTest, WritesGatherUntilTheLastRequestAndReadsStreamTheReply) {
    // Chunks of 3, 3 and 2 bytes are gathered into one message; the reply is read as 2 and then 6
    // bytes.
    ASSERT_TRUE(WriteInChunks(At(0x100), kProbe6E, 3).ok());
    EXPECT_EQ(ReadStream(At(0x100), {2, 6}), kAck6E);
    // Past the reply's end the bus reads high.
    ASSERT_TRUE(WriteInChunks(At(0x100), kProbe6E, 16).ok());
    // Ten bytes read against an eight-byte reply: the last two come back as 0xFF.
    EXPECT_EQ(ReadStream(At(0x100), {2, 8}),
              (Bytes{0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76, 0xFF, 0xFF}));

    const auto trace = dock->Trace();
    ASSERT_EQ(trace.size(), 4u);  // one whole message and one whole reply, twice
    EXPECT_EQ(trace[0].kind, sim::TransferKind::DdcWrite);
    EXPECT_EQ(trace[0].bytes, kProbe6E);
    EXPECT_EQ(trace[1].kind, sim::TransferKind::DdcRead);
    // No violation means the chunked writes and reads were accepted as one proper transaction each
    // time.
    EXPECT_EQ(dock->Violations(), 0);
}

TEST_F(TopologyTest, ADeferredLastRequestCanBeSentAgain) {
    // The fault defers the next DdcWrite the dock sees.
    dock->Inject(sim::Fault(sim::FaultKind::Defer).On(sim::TransferKind::DdcWrite));
    // In chunks of 4 the first write is held and the second, flagged last, completes the message,
    // which the dock defers.
    EXPECT_EQ(WriteInChunks(At(0x100), kProbe6E, 4).wire, sim::Wire::Defer);
    // Only the last four bytes are sent again; the first chunk is still held, so the dock gets the
    // whole probe.
    ASSERT_TRUE(topology.I2cWrite(At(0x100), 0x6E, kProbe6E.data() + 4, 4, true).ok());
    EXPECT_EQ(ReadStream(At(0x100), {8}), kAck6E);
    EXPECT_EQ(dock->Violations(), 0);
}

// A message abandoned after its deferred last request is not part of the next one to another
// device: the Host gets its own message whole.
TEST_F(TopologyTest, AMessageToAnotherAddressStartsAnew) {
    // The same deferral as above, but the message is then abandoned.
    dock->Inject(sim::Fault(sim::FaultKind::Defer).On(sim::TransferKind::DdcWrite));
    EXPECT_EQ(WriteInChunks(At(0x100), kProbe6E, 4).wire, sim::Wire::Defer);
    const uint8_t leave[] = {0x0A};
    // A whole request framed for the forwarding address, which is not 0x6E.
    const Bytes toHost = sim::FrameRequest(sim::kForwardingAddr, leave);
    ASSERT_TRUE(
        topology.I2cWrite(At(0x100), sim::kForwardingAddr, toHost.data(), toHost.size(), true)
            .ok());
    // The trace ends with exactly the new message, so the held chunk to 0x6E was dropped rather
    // than prefixed.
    EXPECT_EQ(dock->Trace().back().bytes, toHost);
    EXPECT_EQ(dock->Violations(), 0);
}

TEST_F(TopologyTest, DisplaysWithoutTheDock) {
    uint8_t buf[8] = {};
    // Nothing: writes taken, reads and native access NACKed.
    EXPECT_TRUE(WriteInChunks(At(0x101), kProbe6E, 16).ok());
    // Behind::Nothing takes the write but NACKs the read that would fetch a reply.
    EXPECT_EQ(topology.I2cRead(At(0x101), 0x6E, buf, 8).wire, sim::Wire::Nack);
    EXPECT_EQ(topology.NativeRead(At(0x101), 0x100, buf, 1).wire, sim::Wire::Nack);
    // A bad ACK: a well-framed reply carrying NACK, so its checksum byte is not the ACK's.
    EXPECT_TRUE(WriteInChunks(At(0x102), kProbe6E, 16).ok());
    EXPECT_EQ(ReadStream(At(0x102), {2, 6}),
              (Bytes{0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0B, 0x71}));
    // Failing writes carry the display's vendor code.
    const sim::Transfer t = WriteInChunks(At(0x103), kProbe6E, 16);
    EXPECT_EQ(t.wire, sim::Wire::Fail);
    EXPECT_EQ(t.vendorCode, 0x47);
    EXPECT_EQ(topology.NativeWrite(At(0x103), 0x100, buf, 1).wire, sim::Wire::Fail);
    // No such display.
    EXPECT_EQ(topology.I2cRead({5, 0}, 0x6E, buf, 8).wire, sim::Wire::Nack);
    // None of the transfers above went to the dock displays, so the dock saw nothing.
    EXPECT_TRUE(dock->Trace().empty());
}

TEST_F(TopologyTest, SavedAndLoadedWithTheDocksState) {
    Machine machine;
    // A second adapter with an extra key, so the save must keep adapter order and extras.
    topology.AddAdapter(L"\\\\.\\DISPLAY2", L"Adapter Two").extra["nv.gpu"] = 7;
    sim::Display hdmi{
        .id = 0x7, .connector = sim::Connector::Hdmi, .vendorType = 6, .attached = false};
    hdmi.extra["adl.logical"] = -1;
    hdmi.reply = {0x6E, 0x80, 0xBE};
    topology.AddDisplay(1, hdmi);
    // The save writes the adapter list and the dock's state in its own dock subfolder.
    ASSERT_TRUE(sim::SaveTopology(topology, machine.path.string()));
    EXPECT_EQ(machine.Read("display_devices.txt"),
              "\\\\.\\DISPLAY1\tAdapter One\n\\\\.\\DISPLAY2\tAdapter Two\n");
    EXPECT_TRUE(fs::exists(machine.path / "dock" / "dock.ini"));

    const auto loaded = sim::LoadTopology(machine.path.string());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->Adapters().size(), 2u);
    EXPECT_EQ(loaded->Adapters()[0].deviceName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(loaded->Adapters()[1].description, L"Adapter Two");
    EXPECT_EQ(loaded->Adapters()[1].Extra("nv.gpu"), 7);
    // Adapter 0's four displays come back, including their behind and failCode values.
    ASSERT_EQ(loaded->Adapters()[0].displays.size(), 4u);
    const sim::Display* failing = loaded->At(*loaded->Find(0x103));
    EXPECT_EQ(failing->behind, sim::Behind::FailWrites);
    EXPECT_EQ(failing->failCode, 0x47);
    const sim::Display* d = loaded->At({1, 0});
    EXPECT_EQ(d->id, 7u);
    EXPECT_EQ(d->connector, sim::Connector::Hdmi);
    EXPECT_EQ(d->vendorType, 6);
    EXPECT_FALSE(d->attached);
    EXPECT_EQ(d->Extra("adl.logical"), -1);
    // An extra key that was never saved returns the default given in the call.
    EXPECT_EQ(d->Extra("adl.other", 3), 3);
    EXPECT_EQ(d->reply, (Bytes{0x6E, 0x80, 0xBE}));

    // The loaded dock answers as the saved one did.
    ASSERT_TRUE(loaded->Dock());
    // The dock display refers to the topology's own loaded dock, not to a separate copy.
    EXPECT_EQ(loaded->At({0, 0})->dock, loaded->Dock());
    uint8_t reply[8];
    // The probe sent whole to the loaded dock brings back the same reply the saved dock gave.
    ASSERT_TRUE(loaded->I2cWrite({0, 0}, 0x6E, kProbe6E.data(), kProbe6E.size(), true).ok());
    ASSERT_TRUE(loaded->I2cRead({0, 0}, 0x6E, reply, 8).ok());
    EXPECT_EQ(Bytes(reply, reply + 8), kAck6E);
}

TEST(TopologyFile, MissingOrMalformedGivesNothing) {
    Machine machine;
    // The folder does not exist yet, so there is no displays.txt to load.
    EXPECT_FALSE(sim::LoadTopology(machine.path.string()));
    fs::create_directories(machine.path);
    const char* bad[] = {
        "display\tid=1\n",                              // a display before any adapter
        "adapter\tname=x\ndisplay\tid=zz\n",            // not a number
        "adapter\tname=x\ndisplay\tconnector=hdmi2\n",  // unknown connector
        "adapter\tname=x\nscreen\tid=1\n",              // unknown record
    };
    // Each bad text overwrites displays.txt, and each alone must make the load fail.
    for (const char* text : bad) {
        std::ofstream(machine.path / "displays.txt") << text;
        EXPECT_FALSE(sim::LoadTopology(machine.path.string())) << text;
    }
    // A comment line is skipped and a hex id is accepted; with no dock record Dock() is empty and
    // behind takes its default, Nothing.
    std::ofstream(machine.path / "displays.txt")
        << "# no dock\nadapter\tname=x\ndisplay\tid=0x10\n";
    const auto loaded = sim::LoadTopology(machine.path.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->At({0, 0})->id, 0x10u);
    EXPECT_EQ(loaded->At({0, 0})->behind, sim::Behind::Nothing);
    EXPECT_FALSE(loaded->Dock());
}

}  // namespace
