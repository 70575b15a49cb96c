/*
 * Simulates one hub chip's firmware behaviour: identity registers, branch identification, memory
 * reads, and the ISP command sequence leading to a driver boot. Flash, RAM and DPCD are flat byte
 * vectors. Reboot derives which image runs from the flash trailers, and ReadMemory maps the branch
 * mirror, flash and RAM into one address space. Execute runs DDC/CI commands once Accept has
 * passed the framing, leaving at most one reply that TakeReply hands out once. Slow work (driver
 * boot, erase, re-boot) is stored as a due time and completed by Advance, which the dock calls
 * before each transfer.
 */
#include "sim/hub_chip.h"

#include <algorithm>

#include "sim/ddcci.h"
#include "sim/firmware_layout.h"

namespace sim {
namespace {

constexpr uint32_t kDpcdSize = 0x100000;  // 20-bit DPCD addresses
constexpr uint32_t kRamSize = 0x10000;    // 16-bit RAM addresses
constexpr uint32_t kBranchDpcd = 0x503;
constexpr size_t kMaxReadData = 122;  // what one reply can carry after count and echo

// A layout that leaves the mailbox inside DPCD space (replies take up to 5 ACK-area bytes).
bool Fits(const MailboxLayout& m) {
    // Replies may use 5 ACK-area bytes even when ackSize is smaller. For example, a 512-byte
    // window at 0xFFF00 fails because 0xFFF00 > 0xFFE00.
    const uint32_t ack = std::max<uint32_t>(m.ackSize, 5);
    return m.windowSize >= 16 && m.windowAddr <= kDpcdSize - m.windowSize &&
           m.ackAddr <= kDpcdSize - ack && m.descriptorAddr <= kDpcdSize - 12;
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace

HubChip::HubChip(const ChipConfig& config)
    : config_(config),
      info_(TypeInfo(config.type)),
      flash_(config.flashSize.value_or(info_.flashSize), 0xFF),
      ram_(kRamSize, 0),
      dpcd_(kDpcdSize, 0),
      frame_(config.mailbox.windowSize, 0) {
    // A layout that does not fit is replaced whole by the defaults, and frame_ is resized to the
    // default window so the two stay equal.
    if (!Fits(config_.mailbox)) {
        config_.mailbox = MailboxLayout{};
        frame_.assign(config_.mailbox.windowSize, 0);
    }
    if (!config_.hwRev) {
        config_.hwRev = info_.hwRev;
    }
    // Fill in the identity registers the type has, keeping what the caller set.
    config_.registers.try_emplace(0xC802, info_.regC802);
    // try_emplace leaves a caller's override in place and adds only missing registers; 0xC804 is
    // derived from the final hwRev.
    config_.registers.try_emplace(0x8002, info_.reg8002);
    config_.registers.try_emplace(0xC804, static_cast<uint16_t>(*config_.hwRev + 1));
    LoadFlash(config_.image);
    // The image lives on only in flash_, so Config() reports an empty image.
    config_.image.clear();
    Reboot();
    // Reset after the power-on Reboot so that boot is not counted.
    boots_ = 0;
}

void HubChip::LoadFlash(std::span<const uint8_t> image) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    // An image longer than the flash is cut at the flash size; a shorter one leaves the rest
    // erased.
    std::copy_n(image.begin(), std::min(image.size(), flash_.size()), flash_.begin());
}

void HubChip::Reboot() {
    ++boots_;
    ispMode_ = ispInit_ = driver_ = false;
    driverAt_.reset();
    eraseAt_.reset();
    rebootAt_.reset();
    mailbox_ = Mailbox::Idle;
    replyLen_ = 0;
    std::fill(ram_.begin(), ram_.end(), 0);
    // Clears DPCD 0x40C..0x40E; the end pointer is exclusive.
    std::fill(&dpcd_[0x40C], &dpcd_[0x40F], 0);
    const Signature sig = info_.signature;
    // Boot-code presence decides where the application trailer is looked for. A valid application
    // wins; otherwise a boot-code trailer means BootCode, and without one the chip falls back to
    // Irom.
    const bool boot = ReadBootTrailer(flash_, sig).has_value();
    if (ReadAppTrailer(flash_, sig, boot)) {
        running_ = RunningImage::App;
    } else {
        running_ = boot ? RunningImage::BootCode : RunningImage::Irom;
    }
}

std::array<uint8_t, 10> HubChip::BranchIdentification() const {
    std::array<uint8_t, 10> b{};
    const BranchId* id = &info_.iromId;
    if (running_ == RunningImage::App) {
        id = config_.appId ? &*config_.appId : &info_.appId;
        const bool boot = ReadBootTrailer(flash_, info_.signature).has_value();
        const VersionBytes v =
            ReadAppTrailer(flash_, info_.signature, boot).value_or(VersionBytes{});
        // Bytes 7..9 are DPCD 0x50A..0x50C. Boot code reports its version high byte first with
        // 0x50C left 0, and Irom leaves all three 0.
        b[7] = v.hi, b[8] = v.mid, b[9] = v.lo;
    } else if (running_ == RunningImage::BootCode) {
        id = &info_.bootId;
        const uint16_t v = ReadBootTrailer(flash_, info_.signature).value_or(0);
        b[7] = static_cast<uint8_t>(v >> 8), b[8] = static_cast<uint8_t>(v);
    }
    std::copy(id->begin(), id->end(), b.begin());
    // Written after the ID copy, so index 6 (DPCD 0x509) holds hwRev whatever the ID holds.
    b[6] = *config_.hwRev;
    return b;
}

uint16_t HubChip::Register(uint16_t reg) const {
    const auto it = config_.registers.find(reg);
    // A register with no entry reads 0.
    return it == config_.registers.end() ? 0 : it->second;
}

void HubChip::Violation(const char* why) {
    ++violations_;
    lastViolation_ = why;
}

bool HubChip::Accept(uint8_t addr, std::span<const uint8_t> msg,
                     std::span<const uint8_t>* command) {
    // A request rejected by CheckRequest also loses the earlier reply.
    replyLen_ = 0;  // a new request drops an unread reply
    if (const char* why = CheckRequest(addr, msg, command)) {
        Violation(why);
        return false;
    }
    return true;
}

void HubChip::SetReply(std::span<const uint8_t> payload) {
    // Payloads longer than reply_ (127 bytes) are cut.
    replyLen_ = std::min(payload.size(), reply_.size());
    std::copy_n(payload.begin(), replyLen_, reply_.begin());
}

std::span<const uint8_t> HubChip::TakeReply() {
    const size_t n = replyLen_;
    // A second take without a new reply returns empty, which is the null reply.
    replyLen_ = 0;
    return {reply_.data(), n};
}

void HubChip::ReplyAck(bool ack) {
    SetReply(ack ? kAckPayload : kNackPayload);
}

void HubChip::ReadMemory(uint32_t addr, uint8_t* out, size_t n) const {
    // The branch bytes are computed once per call. The branch mirror takes precedence over flash,
    // and flash over RAM; addresses matching none of them read 0.
    const auto branch = BranchIdentification();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        if (a >= info_.branchMirror && a < info_.branchMirror + branch.size()) {
            out[i] = branch[a - info_.branchMirror];
        } else if (a >= info_.flashBase && a - info_.flashBase < flash_.size()) {
            out[i] = flash_[a - info_.flashBase];
        } else {
            out[i] = a < kRamSize ? ram_[a] : 0;
        }
    }
}

void HubChip::Execute(const Occasion& at, std::span<const uint8_t> cmd) {
    const size_t k = cmd.size();
    // A wrong length counts a violation and queues a NACK, so each case returns without replying
    // again.
    const auto expect = [&](size_t want) {
        if (k != want) {
            Violation("command of the wrong length");
            ReplyAck(false);
        }
        return k == want;
    };
    switch (cmd[0]) {
        case 0x09:  // enter ISP
            if (expect(1)) {
                ispMode_ = true;
                ReplyAck(true);
            }
            return;
        case 0x0A:  // leave ISP
            if (expect(1)) {
                ispMode_ = ispInit_ = false;
                ReplyAck(true);
            }
            return;
        case 0x20:  // ISP initialisation
            if (expect(2)) {
                if (cmd[1] != 0x00) {
                    Violation("ISP initialisation with a wrong argument");
                }
                // Initialisation succeeds only in ISP mode with argument 0; a wrong argument is
                // both a violation and a NACK.
                ispInit_ = ispMode_ && cmd[1] == 0x00;
                ReplyAck(ispInit_);
            }
            return;
        case 0x06:  // register read
            if (expect(3)) {
                const uint16_t v = Register(static_cast<uint16_t>(cmd[1] << 8 | cmd[2]));
                // Reply: count byte, echoed opcode, register number, then value high byte first.
                // For example, a register holding 0x1234 gives 07 06 hi lo 12 34.
                const uint8_t payload[] = {0x07,
                                           0x06,
                                           cmd[1],
                                           cmd[2],
                                           static_cast<uint8_t>(v >> 8),
                                           static_cast<uint8_t>(v)};
                SetReply(payload);
            }
            return;
        case 0x52: {  // memory read
            if (!expect(9)) {
                return;
            }
            // Address is cmd[1..4] and count cmd[5..8], both big-endian. A count of 200 becomes
            // 122, giving count byte 125 and a 124-byte reply.
            const size_t n = std::min<size_t>(Be32(&cmd[5]), kMaxReadData);
            std::array<uint8_t, kMaxReadData + 2> payload{static_cast<uint8_t>(n + 3), 0x52};
            ReadMemory(Be32(&cmd[1]), &payload[2], n);
            SetReply({payload.data(), n + 2});
            return;
        }
        case 0x13: {  // RAM write
            if (k < 3) {
                // Too short to hold an address: reuses expect only for its violation and NACK.
                expect(3);
                return;
            }
            if (ispInit_) {
                const uint32_t base = cmd[1] << 8 | cmd[2];
                for (size_t i = 3; i < k; ++i) {
                    // Data from cmd[3] on wraps at 64 KiB; without ISP initialisation nothing is
                    // written and the reply is a NACK.
                    ram_[(base + i - 3) % kRamSize] = cmd[i];
                }
            }
            ReplyAck(ispInit_);
            return;
        }
        case 0x1D: {  // boot the ISP driver
            if (!expect(3)) {
                return;
            }
            // The ACK reflects only ISP initialisation; a wrong start address or missing driver is
            // still ACKed and only shows in BootRefusals().
            ReplyAck(ispInit_);
            if (!ispInit_) {
                return;
            }
            const uint32_t start = cmd[1] << 8 | cmd[2];
            if (start == info_.driverBootAddr &&
                IsDriverProgram(std::span<const uint8_t>(ram_).subspan(info_.driverRamAddr))) {
                // The driver starts in Advance once virtual time reaches this point.
                driverAt_ = at.nowUs + at.timing->bootUs;
            } else {
                ++bootRefusals_;
            }
            return;
        }
        default:
            Violation("unknown command");
            ReplyAck(false);
    }
}

void HubChip::Advance(const Occasion& at) {
    // The order is driver start, erase, then re-boot, so a due re-boot runs last and wipes the
    // state left by the steps before it. Reboot also clears rebootAt_.
    if (driverAt_ && at.nowUs >= *driverAt_) {
        driverAt_.reset();
        StartDriver();
    }
    if (eraseAt_ && at.nowUs >= *eraseAt_) {
        eraseAt_.reset();
        Erase(eraseArea_);
        // eraseAcks_ decides whether finishing the erase also posts the driver's ACK.
        if (eraseAcks_) {
            PostAck(at, true);
        }
    }
    if (rebootAt_ && at.nowUs >= *rebootAt_) {
        Reboot();
    }
}

void HubChip::Program(uint32_t offset, std::span<const uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t& cell = flash_[offset + i];
        if (cell != 0xFF && data[i] != 0xFF) {
            ++flashFaults_;  // programming a byte that was not erased
        }
        // Programming 0x0F over 0xF0 leaves 0x00 and counts one fault; 0xFF on either side is
        // never a fault.
        cell &= data[i];  // NOR: a write only clears bits
    }
}

void HubChip::Erase(uint16_t area) {
    uint32_t end = FlashSize();
    if (area == 0xFFB2 || area == 0xFFB1) {
        // The application part of a 512 / 256 KiB flash: the boot-code block at its end stays.
        end = std::min(end, (area == 0xFFB2 ? 0x80000u : 0x40000u) - info_.bootBlockSize);
    }
    std::fill_n(flash_.begin(), end, 0xFF);
    ++erases_;
}

}  // namespace sim
