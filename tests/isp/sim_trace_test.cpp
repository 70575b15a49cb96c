// A clean run asks the dock for exactly what the protocol asks for, in its order.
#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

using sim::TransferKind;

constexpr uint32_t kWin = 0x20000;
constexpr uint32_t kUpper = 0x20100;
constexpr uint32_t kLowStatus = 0x200FF;
constexpr uint32_t kUpStatus = 0x201FF;
constexpr uint32_t kAck = 0x10000;

struct Step {
    TransferKind kind;
    uint32_t address;
    size_t length;  // native transfers only
    int opcode;     // DDC writes only
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << sim::KindName(s.kind) << " 0x" << std::hex << s.address << std::dec << " len "
              << s.length << " op " << s.opcode;
}

class Expect {
  public:
    void Ddc(uint8_t opcode) {
        steps.push_back({TransferKind::DdcWrite, 0x6E, 0, opcode});
        steps.push_back({TransferKind::DdcRead, 0x6E, 0, -1});
    }
    void Read(uint32_t addr, size_t n) { steps.push_back({TransferKind::NativeRead, addr, n, -1}); }
    void Write(uint32_t addr, size_t n) {
        steps.push_back({TransferKind::NativeWrite, addr, n, -1});
    }
    void Command(size_t length) {
        Write(kWin + 1, length - 1);
        Write(kWin, 1);
    }
    void AckAndClear() {
        Read(kAck, 1);
        Read(kAck, 3);
        Write(kAck, 1);
        Read(kAck, 1);
    }
    void Half(uint32_t start, uint32_t status, size_t n) {
        Read(status, 1);
        for (size_t done = 0; done < n; done += 131) {
            Write(start + static_cast<uint32_t>(done), std::min<size_t>(131, n - done));
        }
        Write(status, 1);
    }
    void Block(size_t n) {
        Command(3);
        Read(kAck, 1);
        Read(kLowStatus, 1);
        Write(kWin, 8);
        Write(kLowStatus, 1);
        const size_t frame = n + 4;
        Half(kUpper, kUpStatus, frame / 2);
        Half(kWin, kLowStatus, frame - frame / 2);
        AckAndClear();
    }
    std::vector<Step> steps;
};

// The trace with repeated polls of the ACK area that found nothing folded into the last one.
std::vector<Step> Folded(const std::vector<sim::TraceEntry>& trace) {
    std::vector<Step> out;
    for (size_t i = 0; i < trace.size(); ++i) {
        const sim::TraceEntry& e = trace[i];
        const bool ddc = e.kind == TransferKind::DdcWrite || e.kind == TransferKind::DdcRead;
        const bool emptyPoll = e.kind == TransferKind::NativeRead && e.address == kAck &&
                               e.bytes.size() == 1 && e.bytes[0] == 0;
        if (emptyPoll && i + 1 < trace.size() && trace[i + 1].kind == e.kind &&
            trace[i + 1].address == kAck && trace[i + 1].bytes.size() == 1) {
            continue;
        }
        const int opcode = e.kind == TransferKind::DdcWrite && e.bytes.size() > 6 ? e.bytes[6] : -1;
        out.push_back({e.kind, e.address, ddc ? 0 : e.bytes.size(), opcode});
    }
    return out;
}

TEST_F(SimRunTest, CleanRunTraceIsTheProtocolsSequence) {
    const Bytes image = SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0, 0x3000);
    Assign(ISP_PORT_HOST, image);
    dock->ClearTrace();
    Engine::ExecuteIsp();
    ASSERT_EQ(Engine::GetIspStatus(), ISP_STATUS_DONE);

    Expect x;
    // Chip information: branch identification, the two ID registers, the boot-code trailer
    // (tried at the 256 KiB and the 512 KiB place).
    x.Read(0x503, 10);
    x.Ddc(0x06);
    x.Ddc(0x06);
    x.Ddc(0x52);
    x.Ddc(0x52);
    // ISP start: enter, initialisation, the driver in blocks of 117 bytes, boot.
    x.Ddc(0x09);
    x.Ddc(0x20);
    const size_t driverBlocks = SimDriver().size() / 117 + 1;
    for (size_t i = 0; i < driverBlocks; ++i) {
        x.Ddc(0x13);
    }
    x.Ddc(0x1D);
    // The mailbox, the flash ID and the erase.
    x.Read(0x40C, 3);
    x.Read(0x30000, 12);
    x.Command(9);
    x.Read(kAck, 5);
    x.Write(kAck, 1);
    x.Read(kAck, 1);
    x.Command(5);
    x.AckAndClear();
    // Every block that is not blank, then the reset.
    for (size_t at = 0; at < image.size(); at += 504) {
        const size_t n = std::min<size_t>(504, image.size() - at);
        if (!std::all_of(image.begin() + at, image.begin() + at + n,
                         [](uint8_t b) { return b == 0xFF; })) {
            x.Block(n);
        }
    }
    x.Command(4);
    x.AckAndClear();

    const std::vector<Step> got = Folded(dock->Trace());
    ASSERT_EQ(got.size(), x.steps.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], x.steps[i]) << "transfer " << i;
    }
    EXPECT_EQ(dock->Violations(), 0);
    EXPECT_EQ(dock->Chip(sim::Unit::Host)->CrcErrors(), 0);
}

}  // namespace
}  // namespace isptest
