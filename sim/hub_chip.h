// One hub chip as seen from the wire: identity registers and DPCD branch identification, RAM,
// NOR-like SPI flash, the DDC/CI commands of its firmware and, once booted, the ISP driver's
// DPCD mailbox (flash ID, erase, CRC-checked block write, reset).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/chip_types.h"
#include "sim/faults.h"

namespace sim {

// Virtual time that things take (microseconds).
struct Timing {
    // A transfer costs `transactionUs` per AUX transaction of up to 16 bytes plus `byteUs` per
    // byte: about what native AUX takes at 1 Mb/s. `perTransferUs` replaces both when set.
    uint64_t transactionUs = 112;
    uint64_t byteUs = 8;
    std::optional<uint64_t> perTransferUs;
    uint64_t bootUs = 100'000;    // from the boot command to the mailbox
    uint64_t eraseUs = 400'000;   // from the erase command to its ACK
    uint64_t rebootUs = 500'000;  // reset ACK not taken: the chip re-boots anyway after this
};

// What one transfer of `len` bytes (written, or delivered by a read) costs.
uint64_t TransferUs(const Timing& timing, size_t len);

// Where the running driver's mailbox lies in DPCD space; a layout that does not fit there (or a
// window under 16 bytes) is replaced by the default.
struct MailboxLayout {
    uint32_t descriptorAddr = 0x30000;
    uint32_t windowAddr = 0x20000;
    uint16_t windowSize = 512;
    uint32_t ackAddr = 0x10000;
    uint16_t ackSize = 128;
};

struct ChipConfig {
    ChipType type = ChipType::Sorvin;
    uint8_t ddcAddr = 0x6E;
    std::optional<uint8_t> hwRev;  // DPCD 0x509; the type's default when unset
    uint16_t flashId = 0xEF13;
    std::optional<uint32_t> flashSize;       // the type's default when unset
    std::optional<BranchId> appId;           // the application's branch ID; the type's when unset
    std::map<uint16_t, uint16_t> registers;  // overrides of the chip's registers
    MailboxLayout mailbox;
    std::vector<uint8_t> image;  // flash from offset 0; the rest erased
    bool silent = false;         // a dead chip: it answers nothing, whatever its state
};

// One transfer as a chip sees it.
struct Occasion {
    uint64_t nowUs;
    FaultPlan* faults;
    const Timing* timing;
    TransferInfo info;
};

class HubChip {
  public:
    explicit HubChip(const ChipConfig& config);

    // --- wire side (the dock calls these) ---
    // Checks a DDC/CI request's framing at `addr`; counts a violation when it is wrong.
    bool Accept(uint8_t addr, std::span<const uint8_t> msg, std::span<const uint8_t>* command);
    // Carries out one accepted command (not the Host's forwarding switch).
    void Execute(const Occasion& at, std::span<const uint8_t> command);
    // The pending reply's payload, taken (empty: the null reply).
    std::span<const uint8_t> TakeReply();
    bool HasReply() const { return replyLen_ > 0; }
    void SetReply(std::span<const uint8_t> payload);
    void DropReply() { replyLen_ = 0; }
    void ReadDpcd(const Occasion& at, uint32_t addr, uint8_t* buf, size_t len);
    void WriteDpcd(const Occasion& at, uint32_t addr, const uint8_t* data, size_t len);
    // Lets what was started (boot, erase, re-boot) finish by `at.nowUs`.
    void Advance(const Occasion& at);

    // --- what tests look at and set ---
    // Timed work (boot, erase, re-boot) completes at the next transfer that reaches the dock, so
    // states read here lag behind a sleep until then.
    ChipType Type() const { return config_.type; }
    uint8_t DdcAddr() const { return config_.ddcAddr; }
    const ChipConfig& Config() const { return config_; }
    std::span<const uint8_t> Flash() const { return flash_; }
    uint32_t FlashSize() const { return static_cast<uint32_t>(flash_.size()); }
    std::span<const uint8_t> Ram() const { return ram_; }
    RunningImage Running() const { return running_; }
    void SetRunning(RunningImage image) { running_ = image; }
    // The flash as if freshly programmed with `image` at offset 0 (the rest erased).
    void LoadFlash(std::span<const uint8_t> image);
    // Power-on or reset: runs what the flash holds.
    void Reboot();
    // The 10 bytes of DPCD 0x503..0x50C as the chip reports them now.
    std::array<uint8_t, 10> BranchIdentification() const;
    uint16_t Register(uint16_t reg) const;
    bool InIspMode() const { return ispMode_; }
    bool DriverRunning() const { return driver_; }

    int Violations() const { return violations_; }
    const char* LastViolation() const { return lastViolation_; }
    int FlashFaults() const { return flashFaults_; }  // bytes written that were not erased
    int CrcErrors() const { return crcErrors_; }
    int BootRefusals() const { return bootRefusals_; }  // boot commands that started nothing
    int BlocksWritten() const { return blocksWritten_; }
    int Erases() const { return erases_; }
    int Boots() const { return boots_; }  // re-boots since construction

  private:
    enum class Mailbox { Idle, AwaitHeader, AwaitUpper, AwaitLower };

    void Violation(const char* why);
    void ReplyAck(bool ack);
    void ReadMemory(uint32_t addr, uint8_t* out, size_t n) const;
    void StartDriver();
    void MailboxCommand(const Occasion& at);
    void HalfHandedOver(const Occasion& at, bool upper, uint8_t count);
    void TakeBlock(const Occasion& at);
    // Writes the driver's ACK (or a refusal) to the ACK area unless a fault keeps it back.
    void PostAck(const Occasion& at, bool ok);
    void WriteAck(std::span<const uint8_t> bytes);
    void Program(uint32_t offset, std::span<const uint8_t> data);
    void Erase(uint16_t area);
    uint32_t LowerStatus() const;
    uint32_t UpperStatus() const;

    ChipConfig config_;
    const ChipTypeInfo& info_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> dpcd_;
    RunningImage running_ = RunningImage::Irom;

    std::array<uint8_t, 127> reply_{};
    size_t replyLen_ = 0;

    bool ispMode_ = false;
    bool ispInit_ = false;
    bool driver_ = false;
    std::optional<uint64_t> driverAt_;
    std::optional<uint64_t> eraseAt_;
    uint16_t eraseArea_ = 0;
    bool eraseAcks_ = true;
    std::optional<uint64_t> rebootAt_;

    Mailbox mailbox_ = Mailbox::Idle;
    uint32_t blockAddr_ = 0;
    uint32_t blockCount_ = 0;
    std::vector<uint8_t> frame_;
    size_t frameLen_ = 0;

    int violations_ = 0;
    const char* lastViolation_ = "";
    int flashFaults_ = 0;
    int crcErrors_ = 0;
    int bootRefusals_ = 0;
    int blocksWritten_ = 0;
    int erases_ = 0;
    int boots_ = 0;
};

}  // namespace sim
