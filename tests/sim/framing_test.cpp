/*
 * Pins DDC/CI framing to wire vectors, checks that CheckRequest rejects any spoiled field, and
 * pins Crc16 to two vectors. It then drives a HubDock with raw framed bytes to check its replies
 * and its routing between the host address, 0x60 and forwarded ports. A request is 0x51, 0x80 |
 * length, 0xC2, 0x00, 0x00, a count (command length + 2), the command and a checksum. A reply
 * starts with the address instead, and its checksum seeds 0x50.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "sim/crc16.h"
#include "sim/ddcci.h"
#include "sim/hub_dock.h"
#include "tests/sim/host_side.h"

namespace {

using simtest::Bytes;

TEST(DdcFraming, RequestsAndRepliesMatchTheWireVectors) {
    struct Row {
        const char* name;
        Bytes got;
        Bytes want;
    };
    const uint8_t ack[] = {0x03, 0x0C};
    uint8_t reply[sim::kMaxReply];
    const size_t ackLen = sim::FrameReply(0x6E, ack, reply);
    uint8_t null[sim::kMaxReply];
    const size_t nullLen = sim::FrameReply(0x6E, {}, null);
    // The request checksum is the address XORed with every other byte: 0x6E ^ 0x51 ^ 0x85 ^ 0xC2 ^
    // 0x03 ^ 0x09 = 0x72. At 0x60 it becomes 0x7C, which differs by 0x6E ^ 0x60.
    const Row rows[] = {
        {"enter ISP at 0x6E",
         sim::FrameRequest(0x6E, Bytes{0x09}),
         {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72}},
        {"enter ISP at 0x60",
         sim::FrameRequest(0x60, Bytes{0x09}),
         {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x7C}},
        {"forwarding to port 1",
         sim::FrameRequest(0x60, Bytes{0x61, 0x01}),
         {0x51, 0x86, 0xC2, 0x00, 0x00, 0x04, 0x61, 0x01, 0x11}},
        {"register read 0xC802",
         sim::FrameRequest(0x6E, Bytes{0x06, 0xC8, 0x02}),
         {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x06, 0xC8, 0x02, 0xB3}},
        {"ACK at 0x6E",
         Bytes(reply, reply + ackLen),
         {0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76}},
        {"null reply at 0x6E", Bytes(null, null + nullLen), {0x6E, 0x80, 0x50 ^ 0x6E ^ 0x80}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got, r.want) << r.name;
    }
}

TEST(DdcFraming, ChecksEveryPartOfARequest) {
    const Bytes good = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72};
    struct Row {
        const char* name;
        size_t at;  // byte to spoil (good.size(): cut the last byte)
    };
    const Row rows[] = {{"source", 0}, {"length", 1},   {"prefix", 2},
                        {"count", 5},  {"checksum", 7}, {"too short", 8}};
    std::span<const uint8_t> cmd;
    // A null result means the request passed, and cmd then holds just the command bytes.
    ASSERT_EQ(sim::CheckRequest(0x6E, good, &cmd), nullptr);
    EXPECT_EQ(Bytes(cmd.begin(), cmd.end()), Bytes{0x09});
    EXPECT_NE(sim::CheckRequest(0x60, good, &cmd), nullptr) << "checksum is per address";
    for (const Row& r : rows) {
        Bytes bad = good;
        if (r.at < bad.size()) {
            // Flipping bit 0x10 spoils the chosen byte; the "too short" row drops the last byte
            // instead.
            bad[r.at] ^= 0x10;
        } else {
            bad.pop_back();
        }
        EXPECT_NE(sim::CheckRequest(0x6E, bad, &cmd), nullptr) << r.name;
    }
}

TEST(Crc16, MatchesTheVectors) {
    EXPECT_EQ(sim::Crc16({}), 0x1021);
    const std::string abc = "abc";
    EXPECT_EQ(sim::Crc16({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}), 0xEB62);
}

TEST(DdcFraming, TheChipTakesTheVectorsAndAnswersThem) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    const Bytes enter = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x09, 0x72};
    ASSERT_TRUE(dock.DdcWrite(0x6E, enter.data(), enter.size()).ok());
    simtest::HostSide host(dock);
    // After its ACK the reply is gone, so the next read is a null reply.
    EXPECT_EQ(host.Read(0x6E), (Bytes{0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76}));
    EXPECT_EQ(host.Read(0x6E), (Bytes{0x6E, 0x80, 0x50 ^ 0x6E ^ 0x80})) << "a reply is read once";
    EXPECT_TRUE(dock.Chip(sim::Unit::Host)->InIspMode());

    const Bytes forward = {0x51, 0x86, 0xC2, 0x00, 0x00, 0x04, 0x61, 0x01, 0x11};
    ASSERT_TRUE(dock.DdcWrite(0x60, forward.data(), forward.size()).ok());
    EXPECT_EQ(host.Read(0x60), (Bytes{0x60, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x78}));
    EXPECT_EQ(dock.ForwardedPort(), 1);

    const Bytes reg = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0x06, 0xC8, 0x02, 0xB3};
    ASSERT_TRUE(dock.DdcWrite(0x6E, reg.data(), reg.size()).ok());
    // After forwarding to port 1, register 0xC802 is answered by the chip there with 0x4953.
    const Bytes r = host.Read(0x6E);  // port 1 is a Kivrat [4953]
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 11),
              (Bytes{0x6E, 0x89, 0xC2, 0x00, 0x00, 0x07, 0x06, 0xC8, 0x02, 0x49, 0x53}));
    EXPECT_EQ(r[11], 0x50 ^ sim::XorOf({r.data(), 11}));
    EXPECT_EQ(dock.Violations(), 0);
}

TEST(DdcFraming, AMalformedRequestIsCountedAndGetsNoReply) {
    platform::VirtualClockScope clock;
    sim::HubDock dock;
    simtest::HostSide host(dock);
    Bytes msg = simtest::Frame(0x6E, {0x09});
    msg.back() ^= 1;
    // The write succeeds on the wire, but the chip counts a violation and queues no reply.
    EXPECT_TRUE(dock.DdcWrite(0x6E, msg.data(), msg.size()).ok()) << "the bytes were taken";
    EXPECT_EQ(host.Read(0x6E).size(), 3u) << "null reply";
    EXPECT_EQ(dock.Violations(), 1);
    EXPECT_STREQ(dock.Chip(sim::Unit::Host)->LastViolation(), "wrong checksum");
    EXPECT_FALSE(dock.Chip(sim::Unit::Host)->InIspMode());
}

TEST(DdcRouting, HostAnswersAtItsAddressAndAt0x60AndForwardsTheRest) {
    platform::VirtualClockScope clock;
    sim::DockConfig config = sim::DockConfig::Default();
    // The host moves to 0x6C as a Velquin with port 1 removed, so only port 2 can take a forward.
    config.hostAddr = 0x6C;
    config.host.type = sim::ChipType::Velquin;
    config.port1.reset();
    sim::HubDock dock(config);
    simtest::HostSide host(dock);
    const Bytes nack = {0x03, 0x0B};
    EXPECT_TRUE(host.Acked(0x6C, {0x09}));
    EXPECT_TRUE(host.Acked(0x60, {0x09}));
    EXPECT_EQ(host.Send(0x6E, {0x09}).wire, sim::Wire::Nack) << "nobody at 0x6E";

    EXPECT_EQ(host.Query(0x60, {0x61, 0x01}), nack) << "no chip on port 1";
    EXPECT_EQ(host.Query(0x60, {0x61, 0x03}), nack) << "no port 3";
    EXPECT_EQ(dock.ForwardedPort(), 0);

    ASSERT_TRUE(host.Acked(0x60, {0x61, 0x02}));
    EXPECT_EQ(dock.ForwardedPort(), 2);
    EXPECT_EQ(host.Query(0x6E, {0x06, 0x80, 0x02}), (Bytes{0x07, 0x06, 0x80, 0x02, 0x43, 0x10}))
        << "DDC/CI reaches the Sorvin on port 2";
    EXPECT_EQ(host.AuxRead(0x503, 6), (Bytes{'S', 'R', 'V', 'N', 'G', 'R'})) << "port 2's ROM";
    EXPECT_TRUE(host.Acked(0x60, {0x09})) << "0x60 is still the Host";
    // While port 2 is forwarded, DDC/CI at 0x6C no longer reaches the host, but 0x60 still does.
    EXPECT_EQ(host.Send(0x6C, {0x09}).wire, sim::Wire::Nack) << "forwarded: port 2 is at 0x6E";

    // 0x62 with the port number ends forwarding, returning AUX reads to the host. The host is
    // still in ISP mode from the earlier 0x09 commands.
    ASSERT_TRUE(host.Acked(0x60, {0x62, 0x02}));
    EXPECT_EQ(dock.ForwardedPort(), 0);
    EXPECT_EQ(host.AuxRead(0x503, 6), (Bytes{'V', 'L', 'Q', 'N', 'I', 'R'})) << "the Host's ROM";
    EXPECT_EQ(dock.Violations(), 0);
    EXPECT_TRUE(dock.Chip(sim::Unit::Host)->InIspMode());
}

}  // namespace
