/*
 * Tests sim::AdlLibrary, which answers ADL-style calls from a simulated display topology. It
 * covers adapter and display enumeration into records read at adl offsets, DDC block access routed
 * to a HubDock, and native AUX requests. The fixture builds two adapters, an HDMI display and a
 * dock, and reaches the dock through adapter index 4 and logical display 6. The tests check
 * results and outputs, that malformed calls are refused and counted as violations, and how
 * injected faults show up.
 */
#include "sim/adl_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/clock.h"

namespace {

namespace adl = platform::adl;
using Bytes = std::vector<uint8_t>;
using Entry = sim::AdlLibrary::Entry;

// The allocation callback given to Create; the test later releases the DisplayInfo records with
// std::free.
void* Allocate(int size) {
    return std::malloc(static_cast<size_t>(size));
}

class AdlLibraryTest : public ::testing::Test {
  protected:
    AdlLibraryTest() {
        // The first adapter's library index is set to 4. The second adapter gets no index and is
        // reported with 1.
        sim::Adapter& a = topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon One");
        a.extra[sim::kAdlIndexExtra] = 4;
        topology.AddDisplay(0, {.connector = sim::Connector::Hdmi});
        // The dock sits on adapter 0 with logical index 6, the display number every DDC and AUX
        // call below uses.
        topology.AddDock(0, 0, dock).extra[sim::kAdlLogicalExtra] = 6;
        // Every DisplayInfo query on the second adapter returns -9.
        topology.AddAdapter(L"\\\\.\\DISPLAY2", L"Two").extra[sim::kAdlDisplayInfoFailsExtra] = -9;
    }

    // Create must come first; before it, queries return kAdlNotCreated.
    int Create() { return library.Create(Allocate, 1); }
    // A DDC block read of n bytes from the dock.
    int Read(uint8_t* out, int n) {
        uint8_t send[1] = {0x6F};
        // Reads use option 0x20, command index 0 and the single address byte 0x6F. The cases below
        // show that a read needs bit 0 of that address set, plus a buffer.
        return library.DdcBlockAccess(4, 6, 0x20, 0, 1, send, &n, out);
    }

    platform::VirtualClockScope clock;
    std::shared_ptr<sim::HubDock> dock = std::make_shared<sim::HubDock>();
    sim::DisplayTopology topology;
    sim::AdlLibrary library{topology};
};

TEST_F(AdlLibraryTest, AdaptersAndDisplaysAsTheLibraryReportsThem) {
    int count = 0;
    EXPECT_EQ(library.NumberOfAdapters(&count), sim::kAdlNotCreated);
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(library.NumberOfAdapters(&count), 0);
    ASSERT_EQ(count, 2);
    // The buffer holds exactly two records; a smaller one is refused in the next test.
    Bytes adapters(2 * adl::kAdapterInfoSize);
    ASSERT_EQ(library.AdapterInfo(adapters.data(), static_cast<int>(adapters.size())), 0);
    EXPECT_EQ(adl::GetInt(adapters.data(), adl::kAdapterIndexAt), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(adapters.data() + adl::kAdapterNameAt),
                 "AMD Radeon One");
    EXPECT_EQ(adl::GetInt(adapters.data() + adl::kAdapterInfoSize, adl::kAdapterIndexAt), 1);

    uint8_t* records = nullptr;
    ASSERT_EQ(library.DisplayInfo(4, &count, &records, 0), 0);
    ASSERT_EQ(count, 2);
    // The first record is the HDMI display at logical 0, and the second is the dock at logical 6.
    EXPECT_EQ(adl::GetInt(records, adl::kDisplayLogicalIndexAt), 0);
    EXPECT_EQ(adl::GetInt(records, adl::kDisplayConnectorAt), 10);
    const uint8_t* second = records + adl::kDisplayInfoSize;
    EXPECT_EQ(adl::GetInt(second, adl::kDisplayLogicalIndexAt), 6);
    EXPECT_EQ(adl::GetInt(second, adl::kDisplayConnectorAt), adl::kConnectorDp);
    EXPECT_EQ(adl::GetInt(second, adl::kDisplayInfoValueAt), 3);
    std::free(records);

    // A failing query leaves its outputs as they were.
    uint8_t marker = 0;
    records = &marker;
    count = 77;
    EXPECT_EQ(library.DisplayInfo(1, &count, &records, 0), -9);
    EXPECT_EQ(records, &marker);
    EXPECT_EQ(count, 77);
    // None of these calls broke the call rules, so the violation count stays zero.
    EXPECT_EQ(library.Violations(), 0);
}

TEST_F(AdlLibraryTest, CallsOutOfShapeAreRefusedAndCounted) {
    ASSERT_EQ(Create(), 0);
    // The 131 bytes are too small for two adapter records, which the last case relies on.
    uint8_t buffer[131] = {};
    int zero = 0;
    int two = 2;
    uint8_t readAddr[1] = {0x6F};
    uint8_t write[3] = {0x6E, 0x51, 0x80};
    uint8_t writeToReadAddr[3] = {0x6F, 0x51, 0x80};
    uint8_t request[adl::kAuxRequestSize] = {};
    // Each request is zeroed, then filled with address 0x100 and the given size, command and
    // length. The valid form in the next test uses size 36, command 2 or 3 and length 1; sizes of
    // 32, command 1, and lengths of 0 or 17 are refused.
    const auto aux = [&](int32_t size, int32_t command, int32_t length) {
        std::fill(std::begin(request), std::end(request), 0);
        adl::PutInt(request, adl::kAuxSizeAt, size);
        adl::PutInt(request, adl::kAuxCommandAt, command);
        adl::PutInt(request, adl::kAuxAddressAt, 0x100);
        adl::PutInt(request, adl::kAuxLengthAt, length);
        return library.NativeAux(4, 6, request);
    };
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"option",
         [&] { return library.DdcBlockAccess(4, 6, 0x21, 0, 1, readAddr, &two, buffer); }},
        {"command index",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 1, 1, readAddr, &two, buffer); }},
        {"read address without bit 0",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 0, 1, write, &two, buffer); }},
        {"read without a buffer",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 0, 1, readAddr, &two, nullptr); }},
        {"write with a receive buffer",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 0, 3, write, &zero, buffer); }},
        {"write with a receive length",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 0, 3, write, &two, nullptr); }},
        {"write to the read address",
         [&] { return library.DdcBlockAccess(4, 6, 0x20, 0, 3, writeToReadAddr, &zero, nullptr); }},
        {"no such display",
         [&] { return library.DdcBlockAccess(4, 9, 0x20, 0, 1, readAddr, &two, buffer); }},
        {"request size", [&] { return aux(32, 2, 1); }},
        {"request command", [&] { return aux(36, 1, 1); }},
        {"request length 0", [&] { return aux(36, 3, 0); }},
        {"request length 17", [&] { return aux(36, 2, 17); }},
        {"no callback", [&] { return library.Create(nullptr, 1); }},
        {"adapter array too small",
         [&] { return library.AdapterInfo(buffer, static_cast<int>(sizeof buffer)); }},
    };
    for (const auto& [name, run] : cases) {
        // Each case must return kAdlBadArgument and add one violation. None of them reaches the
        // dock, whose trace stays empty.
        EXPECT_EQ(run(), sim::kAdlBadArgument) << name;
    }
    EXPECT_EQ(library.Violations(), static_cast<int>(std::size(cases)));
    EXPECT_TRUE(dock->Trace().empty());
}

TEST_F(AdlLibraryTest, AReplyIsServedAcrossBlockReads) {
    ASSERT_EQ(Create(), 0);
    // The probe: 51 85 C2 00 00 03 0A 71, answered by the ACK 6E 85 C2 00 00 03 0C 76.
    uint8_t send[9] = {0x6E, 0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, 0x71};
    int zero = 0;
    // A write expects nothing back, so its receive length is zero and its buffer null, as the
    // rules above demand.
    ASSERT_EQ(library.DdcBlockAccess(4, 6, 0x20, 0, 9, send, &zero, nullptr), 0);
    // The reply is read 40 virtual ms after the write.
    platform::SleepMs(40);
    uint8_t header[2] = {};
    uint8_t rest[6] = {};
    // Two block reads, of 2 and then 6 bytes, get the one reply in pieces; the second read goes on
    // where the first stopped.
    ASSERT_EQ(Read(header, 2), 0);
    ASSERT_EQ(Read(rest, 6), 0);
    EXPECT_EQ(Bytes(header, header + 2), (Bytes{0x6E, 0x85}));
    EXPECT_EQ(Bytes(rest, rest + 6), (Bytes{0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76}));
    EXPECT_EQ(dock->Violations(), 0);
}

TEST_F(AdlLibraryTest, NativeRequestsGetTheDisplaysStatus) {
    // These become displays 2 and 3 below: with nothing behind it, display 2 gives a NACK status,
    // and on display 3 command 3 returns -6.
    topology.AddDisplay(0, {.behind = sim::Behind::Nothing});
    topology.AddDisplay(0, {.behind = sim::Behind::FailWrites, .failCode = -6});
    ASSERT_EQ(Create(), 0);
    // The Defer fault makes the dock's first request report kAuxDefer; the repeated request then
    // reports done.
    dock->Inject(sim::Fault(sim::FaultKind::Defer));
    uint8_t request[adl::kAuxRequestSize] = {};
    const auto run = [&](int display, int32_t command) {
        std::fill(std::begin(request), std::end(request), 0);
        adl::PutInt(request, adl::kAuxSizeAt, 36);
        adl::PutInt(request, adl::kAuxCommandAt, command);
        adl::PutInt(request, adl::kAuxAddressAt, 0x100);
        adl::PutInt(request, adl::kAuxLengthAt, 1);
        return library.NativeAux(4, display, request);
    };
    // Reads back the status field that the call wrote into the request.
    const auto status = [&] { return adl::GetInt(request, adl::kAuxStatusAt); };
    EXPECT_EQ(run(6, 2), 0);
    EXPECT_EQ(status(), adl::kAuxDefer);
    EXPECT_EQ(run(6, 2), 0);
    EXPECT_EQ(status(), adl::kAuxDone);
    EXPECT_EQ(run(2, 2), 0);
    EXPECT_EQ(status(), sim::kAdlAuxNack);
    EXPECT_EQ(run(3, 3), -6);

    // The two library injections are used in order: the first call gets status 0 with result 0,
    // and the second gets result -1.
    library.Inject({.status = 0});
    library.Inject({.result = -1});
    EXPECT_EQ(run(6, 3), 0);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(run(6, 3), -1);
    EXPECT_EQ(library.Violations(), 0);
}

}  // namespace
