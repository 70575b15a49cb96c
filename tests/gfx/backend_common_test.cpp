/*
 * Tests the state shared by the graphics back ends: probing a DDC port through a scripted link,
 * the gate that lets transfers through during a scan or once a port is selected, which error is
 * kept and what each transfer resets, the microsecond delay and its tick count, and byte-to-wide
 * text conversion. ProbePort writes one request, then reads until a reply is accepted or refused
 * or the reads run out, with waits and error texts taken from the BackendRules it was built with;
 * kAmdRules and kNvidiaRules differ in both. Each test that depends on the clock opens a
 * VirtualClockScope, so its sleeps and spins are recorded and can be compared.
 */
#include "gfx/backend_common.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/gfx/backend_helpers.h"

namespace gfx {
namespace {

using Bytes = std::vector<uint8_t>;

// A display under test that answers the probe from a script.
struct ScriptedLink {
    // One scripted answer: the result to return and, on GFX_OK, the bytes to hand back.
    struct Read {
        GfxResult result;
        Bytes reply;
    };
    GfxResult writeResult = GFX_OK;
    std::vector<Read> reads;  // the last one repeats
    // The bytes of the last request written.
    Bytes written;
    // Counts every read, including those past the end of the script.
    int readCount = 0;

    // Both callbacks capture this, so the ScriptedLink must outlive the link it returns.
    DdcLink Link() {
        return {
            [this](uint8_t, const uint8_t* data, int32_t length) {
                written.assign(data, data + length);
                return writeResult;
            },
            [this](uint8_t, uint8_t* buffer, int32_t* length) {
                // The index stops at the last entry, so a script of one read answers every read
                // the same way.
                const Read& r = reads[std::min<size_t>(readCount++, reads.size() - 1)];
                // A failing read leaves buffer and length as they were.
                if (r.result == GFX_OK) {
                    std::copy(r.reply.begin(), r.reply.end(), buffer);
                    *length = static_cast<int32_t>(r.reply.size());
                }
                return r.result;
            },
        };
    }
};

using gfxtest::SleepsMs;

// An accepted reply from 0x6E; the probe tests change single bytes of it to make replies that are
// refused.
const Bytes kAck6E = {0x6E, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x76};
// A null reply, which the probe answers by reading again.
const Bytes kNull6E = {0x6E, 0x80, 0xBE};

std::wstring Suffix(int32_t code) {
    return L" <" + std::to_wstring(code) + L">";
}
// Rules with only an error suffix set, to show where the suffix is and is not added.
constexpr BackendRules kSuffixRules{.errorSuffix = Suffix};

// Each address gets the same request except its last byte, which changes with the address; under
// AMD rules one 40 ms sleep comes between the request and the single read.
TEST(ProbePortTest, RequestAndAcceptedReplyByAddress) {
    struct Case {
        uint8_t addr;
        uint8_t requestChecksum;
        Bytes reply;
    };
    const Case cases[] = {
        {0x6E, 0x71, kAck6E},
        {0x60, 0x7F, {0x60, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0x78}},
        // Bytes of 0x80 and above compare unsigned.
        {0xA0, 0xBF, {0xA0, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0C, 0xB8}},
    };
    for (const Case& c : cases) {
        platform::VirtualClockScope clock;
        ScriptedLink link;
        link.reads = {{GFX_OK, c.reply}};
        BackendState state(kAmdRules);
        EXPECT_EQ(state.ProbePort(c.addr, link.Link()), GFX_OK) << int(c.addr);
        EXPECT_EQ(link.written,
                  (Bytes{0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, c.requestChecksum}));
        EXPECT_EQ(link.readCount, 1);
        EXPECT_EQ(SleepsMs(clock.clock()), (std::vector<uint64_t>{40}));
        EXPECT_EQ(state.GetErrorText(), L"");
    }
}

// AMD: 40 ms after the request, 30 ms after each null reply, at most 20 reads, and any refused or
// failed read gives GFX_BAD_REPLY, with a text only for the checksum cases. NVIDIA: 10 then 40 ms
// before the first read, 10 ms after every read, at most 10 reads, a failed read's own result, and
// a text for each refusal.
TEST(ProbePortTest, RepliesAndWaitsPerBackEnd) {
    Bytes badChecksum = kAck6E;
    badChecksum[7] = 0x77;
    // AMD rules report this as a checksum error too; NVIDIA rules report it as no ACK.
    Bytes noAck = kAck6E;
    noAck[6] = 0x0B;  // byte 7 still right
    Bytes longReply = kAck6E;
    // One byte too many: AMD rules stop reading with no text, NVIDIA rules name the length.
    longReply.push_back(0x00);
    using R = ScriptedLink::Read;
    struct Case {
        const char* name;
        const BackendRules* rules;
        GfxResult write;
        std::vector<R> reads;
        GfxResult result;
        int readCount;
        std::vector<uint64_t> sleeps;
        std::wstring text;
    };
    // Only null replies under AMD rules: 40 ms, then 30 ms after each of the 20 reads, 21 sleeps
    // in all.
    std::vector<uint64_t> shortForever = {40};
    shortForever.insert(shortForever.end(), 20, 30);
    // NVIDIA with every read failing: 10 and 40 ms, then 10 ms after each of its 10 reads.
    std::vector<uint64_t> nvidiaTen = {10, 40};
    nvidiaTen.insert(nvidiaTen.end(), 10, 10);
    const Case cases[] = {
        {"good after two null replies",
         &kAmdRules,
         GFX_OK,
         {{GFX_OK, kNull6E}, {GFX_OK, kNull6E}, {GFX_OK, kAck6E}},
         GFX_OK,
         3,
         {40, 30, 30},
         L""},
        {"nvidia good after two nulls",
         &kNvidiaRules,
         GFX_OK,
         {{GFX_OK, kNull6E}, {GFX_OK, kNull6E}, {GFX_OK, kAck6E}},
         GFX_OK,
         3,
         {10, 40, 10, 10, 10},
         L""},
        {"bad checksum",
         &kAmdRules,
         GFX_OK,
         {{GFX_OK, badChecksum}},
         GFX_BAD_REPLY,
         1,
         {40},
         L"Checksum error!"},
        {"nvidia bad checksum",
         &kNvidiaRules,
         GFX_OK,
         {{GFX_OK, badChecksum}},
         GFX_BAD_REPLY,
         1,
         {10, 40, 10},
         L"Checksum error!"},
        {"wrong byte 6",
         &kAmdRules,
         GFX_OK,
         {{GFX_OK, noAck}},
         GFX_BAD_REPLY,
         1,
         {40},
         L"Checksum error!"},
        {"nvidia wrong byte 6",
         &kNvidiaRules,
         GFX_OK,
         {{GFX_OK, noAck}},
         GFX_BAD_REPLY,
         1,
         {10, 40, 10},
         L"No ACK!"},
        {"long reply ends the reads",
         &kAmdRules,
         GFX_OK,
         {{GFX_OK, longReply}},
         GFX_BAD_REPLY,
         1,
         {40},
         L""},
        {"nvidia long reply",
         &kNvidiaRules,
         GFX_OK,
         {{GFX_OK, longReply}},
         GFX_BAD_REPLY,
         1,
         {10, 40, 10},
         L"Wrong reply length!"},
        {"only null replies",
         &kAmdRules,
         GFX_OK,
         {{GFX_OK, kNull6E}},
         GFX_BAD_REPLY,
         20,
         shortForever,
         L""},
        {"every read fails",
         &kAmdRules,
         GFX_OK,
         {{GFX_LIB_ERROR, {}}},
         GFX_BAD_REPLY,
         20,
         {40},
         L""},
        {"nvidia: the failed read's own result",
         &kNvidiaRules,
         GFX_OK,
         {{GFX_LIB_ERROR, {}}},
         GFX_LIB_ERROR,
         10,
         nvidiaTen,
         L""},
        {"request not written",
         &kAmdRules,
         GFX_LIB_ERROR,
         {{GFX_OK, kAck6E}},
         GFX_LIB_ERROR,
         0,
         {},
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VirtualClockScope clock;
        ScriptedLink link;
        link.writeResult = c.write;
        link.reads = c.reads;
        BackendState state(*c.rules);
        EXPECT_EQ(state.ProbePort(0x6E, link.Link()), c.result);
        EXPECT_EQ(link.readCount, c.readCount);
        EXPECT_EQ(SleepsMs(clock.clock()), c.sleeps);
        EXPECT_EQ(state.GetErrorText(), c.text);
        // No case records an error code; only the text differs.
        EXPECT_EQ(state.GetErrorCode(), 0);
    }
}

// PortReady holds only while ProbePort runs inside a scan, after EndScan(true), or after
// SelectPort; BeginScan and Reset clear it.
TEST(ProbePortTest, TransfersAreLetThroughOnlyWhileProbingOrSelected) {
    platform::VirtualClockScope clock;
    BackendState state(kAmdRules);
    EXPECT_FALSE(state.PortReady());
    bool readyInProbe = false;
    // The write fails, so the null read callback is never reached; the write only records the
    // gate's state in mid-probe.
    DdcLink link{[&](uint8_t, const uint8_t*, int32_t) {
                     readyInProbe = state.PortReady();
                     return GFX_LIB_ERROR;
                 },
                 nullptr};
    state.BeginScan();
    EXPECT_EQ(state.ProbePort(0x6E, link), GFX_LIB_ERROR);
    EXPECT_TRUE(readyInProbe);
    EXPECT_FALSE(state.PortReady());
    state.EndScan(true);
    EXPECT_TRUE(state.PortReady());
    state.BeginScan();
    EXPECT_FALSE(state.PortReady());
    state.SelectPort();
    EXPECT_TRUE(state.PortReady());
    state.Reset();
    EXPECT_FALSE(state.PortReady());
}

// Only the first nonzero code and its text are kept, with the rules' suffix added; a text kept
// with code 0 gives way. ReplaceError and ReplaceText overwrite without the suffix, and KeepCode
// leaves a nonzero code alone.
TEST(ErrorKeepingTest, FirstCodedErrorStays) {
    BackendState state(kSuffixRules);
    // 131 is the transfer size when the rules set none.
    EXPECT_EQ(state.GetMaxTransferSize(), 131);
    state.SetGfxError(6, L"a");
    state.SetGfxError(7, L"b");
    EXPECT_EQ(state.GetErrorCode(), 6);
    EXPECT_EQ(state.GetErrorText(), L"a <6>");
    state.ClearError();
    EXPECT_EQ(state.GetErrorText(), L"");
    state.SetGfxError(0, L"c");  // a text kept with code 0 gives way
    EXPECT_EQ(state.GetErrorText(), L"c");
    state.SetGfxError(7, L"d");
    EXPECT_EQ(state.GetErrorCode(), 7);
    EXPECT_EQ(state.GetErrorText(), L"d <7>");

    state.ReplaceError(-1, L"init");  // whatever was kept, and no suffix
    EXPECT_EQ(state.GetErrorCode(), -1);
    EXPECT_EQ(state.GetErrorText(), L"init");
    state.KeepCode(5);
    EXPECT_EQ(state.GetErrorCode(), -1);
    state.ReplaceText(L"t");
    EXPECT_EQ(state.GetErrorText(), L"t");
}

// With code 9 and text x kept, Code rules clear only the code, NVIDIA rules clear both and AMD
// rules keep both.
TEST(ErrorKeepingTest, WhatEachTransferResets) {
    struct Case {
        const BackendRules* rules;
        int32_t code;
        std::wstring text;
    };
    constexpr BackendRules intelLike{.transferReset = BackendRules::TransferReset::Code};
    const Case cases[] = {
        {&intelLike, 0, L"x"},
        {&kNvidiaRules, 0, L""},
        {&kAmdRules, 9, L"x"},
    };
    for (const Case& c : cases) {
        BackendState state(*c.rules);
        state.SetGfxError(9, L"x");
        state.ResetForTransfer();
        EXPECT_EQ(state.GetErrorCode(), c.code);
        EXPECT_EQ(state.GetErrorText(), c.text);
        state.KeepCode(0);
    }
}

// Waits below 20 µs return at once; from 20 µs they spin on the counter, never sleep, and here
// overshoot 5000 µs by less than 30 µs.
TEST(DelayMicrosecondsTest, ShortWaitsDoNotHappenLongerOnesSpin) {
    platform::VirtualClockScope clock;
    DelayMicroseconds(19);
    EXPECT_EQ(clock->ElapsedUs(), 0u);  // the counter was not even read
    EXPECT_TRUE(clock->Waits().empty());

    DelayMicroseconds(20);
    ASSERT_EQ(clock->Waits().size(), 1u);
    EXPECT_EQ(clock->Waits()[0].kind, platform::WaitRecord::Kind::Spin);
    EXPECT_EQ(clock->Waits()[0].microseconds, 20u);
    EXPECT_GE(clock->ElapsedUs(), 20u);
    EXPECT_TRUE(clock->Sleeps().empty());

    const uint64_t before = clock->ElapsedUs();
    DelayMicroseconds(5000);
    EXPECT_GE(clock->ElapsedUs() - before, 5000u);
    EXPECT_LT(clock->ElapsedUs() - before, 5030u);
}

// Ticks are microseconds times frequency over one million, truncated: 20 × 3,579,545 / 1,000,000 =
// 71.59 gives 71. The last case's product, 655,350,000,000, is past 32 bits yet comes out exact.
TEST(DelayMicrosecondsTest, TicksAreTruncatedTowardZero) {
    EXPECT_EQ(SpinTicks(20, 3'579'545), 71);  // 71.59
    EXPECT_EQ(SpinTicks(1, 999'999), 0);
    EXPECT_EQ(SpinTicks(65535, 10'000'000), 655'350);
}

// Each byte becomes the wide character of the same value even under a UTF-8 locale, which is
// restored before the checks. The count leaves out the terminator: four bytes give 4, out[4] ends
// the string and out[5] is untouched; an empty string gives 0 and writes only the terminator.
TEST(AnsiToWideTest, EachByteIsTheSameCharacterWhateverTheLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
    wchar_t out[8];
    std::fill(std::begin(out), std::end(out), L'?');
    EXPECT_EQ(AnsiToWide("A\xC3\xA9\xFF", out), 4);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(std::wstring(out), (std::wstring{L'A', 0xC3, 0xA9, 0xFF}));
    EXPECT_EQ(out[5], L'?');
    EXPECT_EQ(AnsiToWide("", out), 0);
    EXPECT_EQ(out[0], L'\0');
}

}  // namespace
}  // namespace gfx
