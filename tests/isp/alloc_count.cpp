/*
 * Replaces the global new and delete operators so a test can count the heap allocations made on
 * its own thread. Every new variant goes through Count, which tallies only while counting is on
 * and no TransportScope is alive on the thread; the deletes only free. StartCountingAllocations
 * resets the tallies and must come before the code under test, and StopCountingAllocations returns
 * the count.
 */
#include "tests/isp/alloc_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
// A depth rather than a flag, so nested TransportScopes keep counting off until the outermost one
// ends.
thread_local int t_inTransport = 0;
thread_local uint64_t t_count = 0;
thread_local uint64_t t_largest = 0;

void Count(std::size_t n) {
    if (t_counting && t_inTransport == 0) {
        ++t_count;
        t_largest = n > t_largest ? n : t_largest;
    }
}

void* Allocate(std::size_t n) {
    Count(n);
    // A zero-byte request still gets a distinct non-null block, as operator new requires.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    Count(n);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return operator new(n, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace isptest {

TransportScope::TransportScope() {
    ++t_inTransport;
}
TransportScope::~TransportScope() {
    --t_inTransport;
}

void StartCountingAllocations() {
    t_count = 0;
    t_largest = 0;
    t_counting = true;
}

uint64_t StopCountingAllocations() {
    t_counting = false;
    return t_count;
}

uint64_t LargestCountedAllocation() {
    return t_largest;
}

}  // namespace isptest
