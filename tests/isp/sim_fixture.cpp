/*
 * Builds the firmware images and driver files that the simulated runs program, and wires a new
 * dock and transport into the engine. MakeDock can be called again to swap the dock. Assign and
 * ReadChip turn engine failures into non-fatal test failures and still return what they read.
 */
#include "tests/isp/sim_fixture.h"

namespace isptest {

// A bootVersion of 0 gives an image without a boot block, and only the Kivrat4953 type sets the
// kivrat4953 flag.
Bytes SimImage(sim::ChipType type, sim::VersionBytes version, uint16_t bootVersion,
               uint32_t content, uint32_t seed) {
    sim::ImageSpec spec;
    spec.signature = sim::SignatureOf(type);
    spec.kivrat4953 = type == sim::ChipType::Kivrat4953;
    spec.version = version;
    spec.bootBlock = bootVersion > 0;
    spec.bootVersion = bootVersion;
    spec.contentSize = content;
    spec.seed = seed;
    return sim::MakeFirmwareImage(spec);
}

Bytes SimDriver() {
    return sim::MakeDriverFile(sim::DriverSpec{});
}

void SimRunTest::MakeDock(const sim::DockConfig& config) {
    Engine fresh;  // the dock replaced: the engine starts over too
    // The transport holds a reference to the dock, so it is released before the dock it refers to
    // is replaced.
    gfx.reset();
    dock = std::make_unique<sim::HubDock>(config);
    gfx = std::make_unique<SimTransport>(*dock);
    Engine::SetGfxLib(gfx.get());
    Engine::SetPrintTimeStamp(0);
}

BinInfo SimRunTest::Assign(IspPort port, const Bytes& image) {
    BinInfo info;
    EXPECT_TRUE(
        Engine::AssignFwBuffer(port, image.data(), static_cast<uint32_t>(image.size()), info));
    const Bytes driver = SimDriver();
    EXPECT_TRUE(
        Engine::AssignDriverBuffer(port, driver.data(), static_cast<uint32_t>(driver.size())));
    return info;
}

Lines SimRunTest::Log() {
    Lines lines;
    std::wstring line;
    while (Engine::GetNextLogLine(line)) {
        lines.push_back(line);
    }
    return lines;
}

ChipInfo SimRunTest::ReadChip(IspPort port) {
    ChipInfo info;
    EXPECT_TRUE(Engine::GetChipInfo(port, info));
    return info;
}

}  // namespace isptest
