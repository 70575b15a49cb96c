/*
 * Drives full engine runs against the simulated dock and checks what every run must keep.
 * EngineScope sets the virtual clock and refreshes the engine. SmallImage and SimDriver build
 * cached inputs, Assign hands them over, RunIsp executes and checks the result, and
 * CheckProgrammed compares a chip's flash with the image afterwards.
 */
#include "fuzz/support/engine_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/support/check.h"
#include "sim/fixtures.h"
#include "update/hub_chips.h"

namespace fuzz {

// The clock_ member is already constructed when this body runs. A ZeltAuxIsp constructed and
// dropped here, and in the destructor, is how the engine is made fresh at both ends.
EngineScope::EngineScope() {
    clock_->SetCounterStep(1000);
    ZeltAuxIsp fresh;
}

EngineScope::~EngineScope() {
    ZeltAuxIsp fresh;
}

sim::ChipType DockChipType(IspPort port) {
    return port == ISP_PORT_1 ? sim::ChipType::Kivrat4953 : sim::ChipType::Sorvin;
}

// Each image is built once per chip type on first request. images[type] inserts an empty vector
// for a new type, and map nodes do not move, so the returned references stay valid.
const std::vector<uint8_t>& SmallImage(sim::ChipType type) {
    static std::map<sim::ChipType, std::vector<uint8_t>> images;
    std::vector<uint8_t>& image = images[type];
    if (image.empty()) {
        sim::ImageSpec spec;
        spec.signature = sim::SignatureOf(type);
        spec.kivrat4953 = type == sim::ChipType::Kivrat4953;
        spec.version = {2, 1, 3};
        spec.size = 0x3000;  // well below the flash: every run stays short
        spec.contentSize = 0x600;
        image = sim::MakeFirmwareImage(spec);
        FUZZ_CHECK(!image.empty());
    }
    return image;
}

const std::vector<uint8_t>& SimDriver() {
    static const std::vector<uint8_t> driver = sim::MakeDriverFile(sim::DriverSpec{});
    return driver;
}

// Both buffers are always offered, even when the first is refused, because the results are
// combined only after both calls.
bool Assign(IspPort port, const std::vector<uint8_t>& image, const std::vector<uint8_t>& driver) {
    BinInfo info;
    const bool fw =
        ZeltAuxIsp::AssignFwBuffer(port, image.data(), static_cast<uint32_t>(image.size()), info);
    const bool drv =
        ZeltAuxIsp::AssignDriverBuffer(port, driver.data(), static_cast<uint32_t>(driver.size()));
    return fw && drv;
}

IspStatus RunIsp() {
    ZeltAuxIsp::ExecuteIsp();
    const IspStatus status = ZeltAuxIsp::GetIspStatus();
    FUZZ_CHECK(status == ISP_STATUS_DONE || status == ISP_STATUS_FAILED);
    const uint8_t percent = ZeltAuxIsp::GetProgressPercent();
    FUZZ_CHECK(percent <= 100);
    FUZZ_CHECK((percent == 100) == (status == ISP_STATUS_DONE));
    int done = 0;
    // Counts the instances that finished; a successful run needs at least one, and no instance may
    // be anything but done or not selected.
    for (IspPort port = ISP_PORT_HOST; port <= ISP_PORT_2; ++port) {
        const IspStatus s = ZeltAuxIsp::GetPortStatus(port);
        done += s == ISP_STATUS_DONE ? 1 : 0;
        if (status == ISP_STATUS_DONE) {
            FUZZ_CHECK(s == ISP_STATUS_DONE || s == ISP_STATUS_NOT_SELECTED);
        }
    }
    FUZZ_CHECK(status != ISP_STATUS_DONE || done > 0);
    // DOCK_FUZZ_LOG set: the run's log and outcome on stderr, to follow a finding.
    const bool show = std::getenv("DOCK_FUZZ_LOG") != nullptr;
    std::wstring line;
    // The log is drained to its end on every run, whether or not it is shown.
    while (ZeltAuxIsp::GetNextLogLine(line)) {
        if (show) {
            std::fprintf(stderr, "%ls", line.c_str());
        }
    }
    const std::wstring error = update::FormatIspErrorText();
    if (show) {
        std::fprintf(stderr, "=> status 0x%X, %u%%, %ls\n", static_cast<unsigned>(status),
                     static_cast<unsigned>(percent), error.c_str());
    }
    return status;
}

// The application part is the image less the 0x2000-byte boot block. For a 0x3000 image that is
// 0x1000 bytes, and the moved variant puts the image's last 64 bytes at 0x0FC0 to 0x0FFF. Either
// variant must match the flash over the first held bytes and be 0xFF over the rest of the part.
void CheckProgrammed(std::span<const uint8_t> flash, std::span<const uint8_t> image) {
    constexpr size_t kBootBlock = 0x2000;  // the larger boot-code block; the part before it
    constexpr size_t kMovedTrailer = 0x2040;
    const size_t n = image.size();
    const size_t app = n >= kBootBlock ? n - kBootBlock : n;
    std::vector<uint8_t> moved(image.begin(), image.end());
    if (n >= kMovedTrailer) {
        std::copy_n(image.end() - 64, 64, moved.end() - kMovedTrailer);
    }
    // What lies beyond the flash can only have been blank: a block there is never taken.
    const size_t held = std::min(app, flash.size());
    const auto blank = [](uint8_t b) { return b == 0xFF; };
    const auto fits = [&](const std::vector<uint8_t>& expected) {
        return std::equal(expected.begin(), expected.begin() + held, flash.begin()) &&
               std::all_of(expected.begin() + held, expected.begin() + app, blank);
    };
    FUZZ_CHECK(fits(moved) || fits(std::vector<uint8_t>(image.begin(), image.end())));
}

}  // namespace fuzz
