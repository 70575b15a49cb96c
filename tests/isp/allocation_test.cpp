#include "tests/isp/alloc_count.h"
#include "tests/isp/isp_fixture.h"

namespace isptest {
namespace {

class AllocationTest : public IspTest {};

// Replies and messages are built in the engine's own buffers: writing a whole image allocates
// nothing outside the transport.
TEST_F(AllocationTest, TransferPhaseAllocatesNothing) {
    FwSpec spec;
    spec.content = 0x3F000;
    const std::vector<uint8_t> image = FwImage(spec);
    Engine::SetChipParams(CHIP_SORVIN);
    Engine::m_nProgressTotal = 0x100000;
    ASSERT_TRUE(Engine::ExecuteFwWriteBlock(image.data(), image.size(), 0));  // warms the clock
    clock_.ClearWaits();

    StartCountingAllocations();
    const bool ok = Engine::ExecuteFwWriteBlock(image.data(), image.size(), 0);
    const uint64_t allocations = StopCountingAllocations();
    ASSERT_TRUE(ok);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(gfx.blocksWritten, 2 * 500);
}

}  // namespace
}  // namespace isptest
