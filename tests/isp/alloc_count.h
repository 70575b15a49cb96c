// Counting of heap allocations made on the calling thread, outside a transport's own work.
#pragma once

#include <cstdint>

namespace isptest {

// Marks the work of a transport, whose allocations are not the engine's.
struct TransportScope {
    TransportScope();
    ~TransportScope();
};

void StartCountingAllocations();
uint64_t StopCountingAllocations();
// The largest single allocation counted since the last start.
uint64_t LargestCountedAllocation();

}  // namespace isptest
