#include "tests/isp/alloc_count.h"
#include "tests/isp/sim_fixture.h"

namespace isptest {
namespace {

// Replies and messages are built in the engine's two buffers: writing a whole image to the
// simulated chip allocates nothing outside the transport.
TEST_F(SimRunTest, TransferPhaseAllocatesNothing) {
    const Bytes driver = SimDriver();
    const Bytes image = SimImage(sim::ChipType::Sorvin, {2, 1, 1}, 0, 0x3E000);
    Engine::m_byDdcAddr = 0x6E;
    Engine::m_pCurDriver = driver.data();
    Engine::m_nCurDriverSize = static_cast<uint16_t>(driver.size());
    Engine::m_nCurUpdateMode = UPDATE_FULL;
    Engine::m_nCurFwLength = static_cast<uint32_t>(image.size());
    Engine::m_nProgressTotal = 0x100000;
    Engine::SetChipParams(CHIP_SORVIN);
    ASSERT_TRUE(Engine::InitIsp());
    ASSERT_TRUE(Engine::EraseSpiFlash());
    // A first write lets the clock's and the dock's records grow to their size.
    ASSERT_TRUE(Engine::ExecuteFwWriteBlock(image.data(), Engine::m_nCurFwLength, 0));
    ASSERT_TRUE(Engine::EraseSpiFlash());
    clock->ClearWaits();
    dock->ClearTrace();

    StartCountingAllocations();
    const bool ok = Engine::ExecuteFwWriteBlock(image.data(), Engine::m_nCurFwLength, 0);
    const uint64_t allocations = StopCountingAllocations();
    ASSERT_TRUE(ok);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(
        std::equal(image.begin(), image.end(), dock->Chip(sim::Unit::Host)->Flash().begin()));
}

}  // namespace
}  // namespace isptest
