// The AMD back end's transactions and transfers over the simulated AMD display library.
#include <functional>
#include <tuple>

#include "gfx/backend_common.h"
#include "tests/gfx/amd_fixture.h"
#include "tests/gfx/backend_helpers.h"

namespace amdtest {
namespace {

using gfxtest::Counting;
using gfxtest::Reply;

// Block accesses as (send size, receive length) pairs.
using Blocks = std::vector<std::pair<size_t, int>>;
// Keeps only the shape of each DDC block access, so a case can check how a read was split into the
// header and the rest without comparing bytes.
Blocks BlocksOf(const std::vector<Call>& calls) {
    Blocks out;
    for (const Call& c : calls) {
        out.push_back({c.send.size(), c.receiveLength});
    }
    return out;
}

// Native AUX requests as (command, address, length).
using Requests = std::vector<std::tuple<int32_t, uint32_t, int32_t>>;
// Keeps only the shape of each native AUX request; the cases expect command 3 for writes and 2 for
// reads, with the address moving on by each request's length.
Requests RequestsOf(const std::vector<Call>& calls) {
    Requests out;
    for (const Call& c : calls) {
        out.push_back({c.command, c.address, c.length});
    }
    return out;
}

class AmdTransferTest : public AmdTest {
  protected:
    // Each test adds its displays to this one adapter; a display's handle comes from DisplayHandle
    // with its position on the adapter.
    AmdTransferTest() { topology.AddAdapter(L"\\\\.\\DISPLAY1", L"AMD Radeon One"); }
};

// The reply's second byte sets how much follows: the back end reads 2 bytes, waits 700 µs, then
// reads the rest in one access. For 0x85 that is 8 in all, 2 then 6; for 0xFF it is 130, 2 then
// 128. A second byte below 0x80, or a reply from another source, is refused after the header
// alone, with no wait.
TEST_F(AmdTransferTest, DdcReadsTheHeaderThenTheRestAfterAWait) {
    struct Case {
        const char* name;
        Bytes reply;
        GfxResult result;
        int32_t length;
        Blocks blocks;
        std::vector<uint64_t> spins;
    };
    const Case cases[] = {
        {"null reply 0x80", Reply(0x6E, 0x80), GFX_OK, 3, {{1, 2}, {1, 1}}, {700}},
        {"0x85", Reply(0x6E, 0x85), GFX_OK, 8, {{1, 2}, {1, 6}}, {700}},
        {"0xFF", Reply(0x6E, 0xFF), GFX_OK, 130, {{1, 2}, {1, 128}}, {700}},
        {"0x7D", {0x6E, 0x7D, 0, 0}, GFX_BAD_REPLY, -1, {{1, 2}}, {}},
        // A total of 1 or 2 leaves no room for the header and the checksum (mend).
        {"0x7E", {0x6E, 0x7E, 0, 0}, GFX_BAD_REPLY, -1, {{1, 2}}, {}},
        {"0x7F", {0x6E, 0x7F, 0, 0}, GFX_BAD_REPLY, -1, {{1, 2}}, {}},
        {"foreign source", Reply(0x6F, 0x85), GFX_BAD_REPLY, -1, {{1, 2}}, {}},
    };
    // One display per case, in order, so case i reads its own reply from display i of adapter 0.
    for (const Case& c : cases) {
        AddReplying(0, c.reply);
    }
    Open();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        library.ClearCalls();
        clock->ClearWaits();
        // 131 bytes holds the longest reply (130); the 0xEE fill shows that a refused reply writes
        // nothing.
        Bytes buffer(131, 0xEE);
        int32_t length = -1;
        const uint32_t handle = DisplayHandle(0, static_cast<int32_t>(i));
        EXPECT_EQ(gfx::amd::AdlDdcRead(handle, 0x6E, buffer.data(), &length), c.result);
        EXPECT_EQ(length, c.length);
        if (c.result == GFX_OK) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.reply);
        } else {
            EXPECT_EQ(buffer, Bytes(131, 0xEE));  // untouched
        }
        const std::vector<Call> calls = library.Calls();
        EXPECT_EQ(BlocksOf(calls), c.blocks);
        for (const Call& call : calls) {
            EXPECT_EQ(call.send, Bytes{0x6F});  // each read sends the read address again
            EXPECT_TRUE(call.receiveBuffer);
            EXPECT_EQ(call.display, static_cast<int>(i));
        }
        // Only a reply that passes the header check is followed by the 700 µs wait before the
        // second access.
        EXPECT_EQ(Spins(), c.spins);
        // A refused reply returns GFX_BAD_REPLY without recording a library error.
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), 0);
        EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"");
    }
    EXPECT_EQ(library.Violations(), 0);
}

// A failed header access is followed by a 20 ms spin and tried again; after 31 failures the read
// gives up with the library's code. Two failures and then success make 4 accesses: 2 failed, the
// header and the rest. A failing data access is not tried again.
TEST_F(AmdTransferTest, AFailingHeaderReadIsTriedAgainEvery20msUpTo31Times) {
    AddReplying(0, Reply(0x6E, 0x85));
    Open();
    using Injection = sim::AdlLibrary::Injection;
    struct Case {
        const char* name;
        Injection injection;
        GfxResult result;
        size_t reads;
        std::vector<uint64_t> spins;
    };
    // Every one of the 31 failures, the last included, is followed by its 20 ms wait.
    const std::vector<uint64_t> thirtyOne(31, 20000);
    const Case cases[] = {
        {"twice",
         {.entry = Entry::DdcBlockAccess, .result = -1, .times = 2},
         GFX_OK,
         4,
         {20000, 20000, 700}},
        {"31 times",
         {.entry = Entry::DdcBlockAccess, .result = -1, .times = 31},
         GFX_LIB_ERROR,
         31,
         thirtyOne},
        {"the data read",
         {.entry = Entry::DdcBlockAccess, .result = -6, .skip = 1},
         GFX_LIB_ERROR,
         2,
         {700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.ClearInjections();
        library.Inject(c.injection);
        library.ClearCalls();
        clock->ClearWaits();
        // The first error is kept until cleared, so each case starts from none.
        g_GfxLibAmd.ClearError();
        uint8_t buffer[131] = {};
        int32_t length = 0;
        EXPECT_EQ(gfx::amd::AdlDdcRead(0, 0x6E, buffer, &length), c.result);
        EXPECT_EQ(library.Calls().size(), c.reads);
        EXPECT_EQ(Spins(), c.spins);
        if (c.result == GFX_OK) {
            EXPECT_EQ(Bytes(buffer, buffer + length), Reply(0x6E, 0x85));
        } else {
            // The recorded code is the library's own result, and the text names the read with that
            // code.
            EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), c.injection.result);
            EXPECT_EQ(g_GfxLibAmd.GetErrorText(),
                      L"DdcAuxRead... failed! (" + std::to_wstring(c.injection.result) + L")");
        }
    }
}

// The first display accepts writes; the second fails them with -5.
TEST_F(AmdTransferTest, DdcWritesGoInBlocksOf131EachLedByTheAddress) {
    topology.AddDisplay(0, {.behind = sim::Behind::Nothing});
    topology.AddDisplay(0, {.behind = sim::Behind::FailWrites, .failCode = -5});
    Open();
    // 132 bytes is one more than a block carries, so the write goes as 131 bytes and then 1, each
    // block led by the address 0x6E.
    const Bytes message = Counting(132);
    EXPECT_EQ(gfx::amd::AdlDdcWrite(0, 0x6E, message.data(), 132), GFX_OK);
    const std::vector<Call> calls = library.Calls();
    ASSERT_EQ(calls.size(), 2u);
    Bytes first = {0x6E};
    first.insert(first.end(), message.begin(), message.begin() + 131);
    EXPECT_EQ(calls[0].send, first);
    EXPECT_EQ(calls[1].send, (Bytes{0x6E, 132}));
    for (const Call& c : calls) {
        // Every block uses option 0x20 and command index 0 and asks for nothing back.
        EXPECT_EQ(c.option, 0x20);
        EXPECT_EQ(c.commandIndex, 0);
        EXPECT_EQ(c.receiveLength, 0);
        EXPECT_FALSE(c.receiveBuffer);
    }
    // One 700 µs wait for each block sent.
    EXPECT_EQ(Spins(), (std::vector<uint64_t>{700, 700}));

    // A failing block ends the write; the later ones are not sent.
    library.ClearCalls();
    // On the failing display only the first block reaches the library, and its -5 becomes the
    // error code.
    EXPECT_EQ(gfx::amd::AdlDdcWrite(DisplayHandle(0, 1), 0x6E, message.data(), 132), GFX_LIB_ERROR);
    EXPECT_EQ(library.Calls().size(), 1u);
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -5);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"DdcAuxWrite... failed! (-5)");
    EXPECT_EQ(library.Violations(), 0);
}

// 20 bytes at 0x100 go as 16 at 0x100 and 4 at 0x110; writes get a 700 µs wait per request, reads
// none.
TEST_F(AmdTransferTest, NativeTransfersGoInRequestsOf16WithWritesPaced) {
    topology.AddDock(0, 0, dock);
    Open();
    const Bytes data = Counting(20, 0x40);
    EXPECT_EQ(gfx::amd::AdlNativeAuxWrite(0, 0x100, data.data(), 20), GFX_OK);
    EXPECT_EQ(RequestsOf(library.Calls()), (Requests{{3, 0x100, 16}, {3, 0x110, 4}}));
    EXPECT_EQ(library.Calls()[1].data, Bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(Spins(), (std::vector<uint64_t>{700, 700}));

    library.ClearCalls();
    clock->ClearWaits();
    Bytes back(20);
    EXPECT_EQ(gfx::amd::AdlNativeAuxRead(0, 0x100, back.data(), 20), GFX_OK);
    // Reading the same range returns the written bytes, split the same way.
    EXPECT_EQ(back, data);
    EXPECT_EQ(RequestsOf(library.Calls()), (Requests{{2, 0x100, 16}, {2, 0x110, 4}}));
    EXPECT_TRUE(Spins().empty());
    for (const Call& c : library.Calls()) {
        // Every request carries 36 in its size field and a status of 0 going in.
        EXPECT_EQ(c.size, 36);
        EXPECT_EQ(c.statusIn, 0);
    }
    EXPECT_EQ(library.Violations(), 0);
    EXPECT_EQ(dock->Violations(), 0);
}

// A request answered with the deferring status is sent again after a 5 ms wait, three sends at
// most; only a done status succeeds. Deferred twice: the 700 µs pacing, then 5000 after each
// deferral, and the third send succeeds. Deferred three times also waits after the last deferral,
// then fails with that status as the code. A status of 0, no status, any other status or a failing
// call ends it at once.
TEST_F(AmdTransferTest, DeferredRequestsAreSentAgainAndOnlyDoneSucceeds) {
    topology.AddDock(0, 0, dock);
    Open();
    using Injection = sim::AdlLibrary::Injection;
    // Status 9 is the one these cases treat as deferred.
    const Injection defer{.status = 9};
    struct Case {
        const char* name;
        std::vector<Injection> injections;
        GfxResult result;
        int32_t code;
        size_t calls;
        std::vector<uint64_t> spins;
    };
    // Copies an injection and gives it a repeat count.
    const auto times = [](Injection i, int n) {
        i.times = n;
        return i;
    };
    const Case cases[] = {
        {"deferred twice", {times(defer, 2)}, GFX_OK, 0, 3, {700, 5000, 5000}},
        {"deferred three times", {times(defer, 3)}, GFX_LIB_ERROR, 9, 3, {700, 5000, 5000, 5000}},
        // A status of 0 is no success, whether written or left as the request came (mend).
        {"status 0", {{.status = 0}}, GFX_LIB_ERROR, gfx::kNoAuxOutcome, 1, {700}},
        {"no status", {{}}, GFX_LIB_ERROR, gfx::kNoAuxOutcome, 1, {700}},
        {"deferred, then no status",
         {defer, {}},
         GFX_LIB_ERROR,
         gfx::kNoAuxOutcome,
         2,
         {700, 5000}},
        {"another status", {{.status = 4}}, GFX_LIB_ERROR, 4, 1, {700}},
        {"the call fails", {{.result = -5}}, GFX_LIB_ERROR, -5, 1, {700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.ClearInjections();
        for (const Injection& i : c.injections) {
            library.Inject(i);
        }
        library.ClearCalls();
        clock->ClearWaits();
        g_GfxLibAmd.ClearError();
        const uint8_t byte = 0x5A;
        EXPECT_EQ(gfx::amd::AdlNativeAuxWrite(0, 0x100, &byte, 1), c.result);
        const std::vector<Call> calls = library.Calls();
        EXPECT_EQ(calls.size(), c.calls);
        for (const Call& call : calls) {
            EXPECT_EQ(call.statusIn, 0);  // cleared before every call (mend)
            EXPECT_EQ(call.data, Bytes{0x5A});
        }
        EXPECT_EQ(Spins(), c.spins);
        // For a status of 0 or none the recorded code is gfx::kNoAuxOutcome; otherwise it is the
        // status or the call's own result.
        EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), c.code);
        if (c.result != GFX_OK) {
            EXPECT_EQ(g_GfxLibAmd.GetErrorText(),
                      L"NativeAuxWrite... failed! (" + std::to_wstring(c.code) + L")");
        }
    }
    // A deferred read goes the same way, without the pacing wait.
    library.ClearInjections();
    library.Inject(times(defer, 3));
    clock->ClearWaits();
    g_GfxLibAmd.ClearError();
    uint8_t byte = 0;
    // Three deferrals give three 5 ms waits and no 700 µs pacing.
    EXPECT_EQ(gfx::amd::AdlNativeAuxRead(0, 0x100, &byte, 1), GFX_LIB_ERROR);
    EXPECT_EQ(Spins(), (std::vector<uint64_t>{5000, 5000, 5000}));
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"NativeAuxRead... failed! (9)");
}

// Only the first recorded error is kept: a later failure and a later success both leave it, and
// ClearError lets the next failure in.
TEST_F(AmdTransferTest, TheFirstErrorStaysUntilClearError) {
    topology.AddDock(0, 0, dock);
    Open();
    // The DDC injection is used up by the first write, so the second DDC write succeeds; AUX
    // requests fail every time with -7.
    library.Inject({.entry = Entry::DdcBlockAccess, .result = -1, .reads = false});
    library.Inject({.entry = Entry::NativeAux, .result = -7, .times = sim::kAlways});
    const uint8_t byte = 0;
    uint8_t buffer[131];
    EXPECT_EQ(gfx::amd::AdlDdcWrite(0, 0x6E, &byte, 1), GFX_LIB_ERROR);
    EXPECT_EQ(gfx::amd::AdlNativeAuxRead(0, 0x100, buffer, 1), GFX_LIB_ERROR);
    // The AUX read's -7 did not replace the kept -1.
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -1);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"DdcAuxWrite... failed! (-1)");
    // A transfer that succeeds leaves it too.
    EXPECT_EQ(gfx::amd::AdlDdcWrite(0, 0x6E, &byte, 1), GFX_OK);
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -1);

    g_GfxLibAmd.ClearError();
    EXPECT_EQ(gfx::amd::AdlNativeAuxRead(0, 0x100, buffer, 1), GFX_LIB_ERROR);
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), -7);
    EXPECT_EQ(g_GfxLibAmd.GetErrorText(), L"NativeAuxRead... failed! (-7)");
}

// Each refusal returns GFX_BAD_ARGUMENT before any library call and records no error code.
TEST_F(AmdTransferTest, BadArgumentsMakeNoCall) {
    topology.AddDock(0, 0, dock);
    Open();
    uint8_t buffer[131] = {};
    int32_t length = 0;
    struct Case {
        const char* name;
        std::function<GfxResult()> run;
    };
    // A negative length is refused like a zero one (mend), also on an explicit handle (the four
    // transfers' refusals are the contract test's).
    const Case cases[] = {
        {"DDC read, no buffer", [&] { return gfx::amd::AdlDdcRead(0, 0x6E, nullptr, &length); }},
        {"DDC read, no length", [&] { return gfx::amd::AdlDdcRead(0, 0x6E, buffer, nullptr); }},
        {"DDC write, no data", [&] { return gfx::amd::AdlDdcWrite(0, 0x6E, nullptr, 1); }},
        {"DDC write, 0", [&] { return gfx::amd::AdlDdcWrite(0, 0x6E, buffer, 0); }},
        {"DDC write, -1", [&] { return gfx::amd::AdlDdcWrite(0, 0x6E, buffer, -1); }},
        {"native read, no buffer",
         [&] { return gfx::amd::AdlNativeAuxRead(0, 0x100, nullptr, 1); }},
        {"native read, -1", [&] { return gfx::amd::AdlNativeAuxRead(0, 0x100, buffer, -1); }},
        {"native write, 0", [&] { return gfx::amd::AdlNativeAuxWrite(0, 0x100, buffer, 0); }},
        {"native write, -16", [&] { return gfx::amd::AdlNativeAuxWrite(0, 0x100, buffer, -16); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), GFX_BAD_ARGUMENT) << c.name;
    }
    EXPECT_TRUE(library.Calls().empty());
    EXPECT_EQ(g_GfxLibAmd.GetErrorCode(), 0);
    // A block access of another mode makes no call either.
    EXPECT_EQ(gfx::amd::AdlDdcBlockAccess(0, 0x6E, 2, buffer, 3), 0);
    EXPECT_TRUE(library.Calls().empty());
}

}  // namespace
}  // namespace amdtest
