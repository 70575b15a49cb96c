// The hand-over every back end keeps, run for the three over their simulated drivers: closed on
// one thread, opened, used and closed on the worker, opened and used on the first again, all
// transfers reaching the port the scan selected before the hand-over.
#include "tests/gfx/backend_rigs.h"

namespace gfxtest {
namespace {

using BackEndHandOverTest = BackEndContractTest;

TEST_P(BackEndHandOverTest, CloseHereOpenAndTransferOnTheWorkerOpenHereAgain) {
    OpenAndScan();
    lib.Close();

    const WorkerTurn worker = ExchangeOnWorker(lib);
    EXPECT_TRUE(worker.ok);
    ASSERT_EQ(lib.Init(), GFX_OK);
    EXPECT_TRUE(Exchange(lib));
    lib.Close();

    // Each thread made its write, its read's header and data and its native read.
    EXPECT_EQ(AllToTheDock(worker.thread), 4u);
    EXPECT_EQ(AllToTheDock(), 4u);
    EXPECT_EQ(rig->Requests().size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(ThreeBackEnds, BackEndHandOverTest, ::testing::ValuesIn(kBackEnds),
                         BackEndName);

}  // namespace
}  // namespace gfxtest
