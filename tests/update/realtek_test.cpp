/*
 * Tests reading the audio firmware version and writing the audio EEPROM through RvcLib.dll, built
 * as a simulation under SIM_RVCLIB_DIR and copied into each test's folder, optionally as a build
 * lacking one entry point. The simulated dock's state is written under the machine folder, and
 * every library call, load and unload is appended to a journal that TakeCalls reads and then
 * clears. A test sets the dock state, calls ReadRealtekVersion or WriteRealtekEeprom, and compares
 * the calls, g_currentVersions.Audio, the EEPROM file and run.log. On teardown the fixture checks
 * that the count of loaded modules is back to where it began, so every load is matched by an
 * unload.
 */
#include "update/realtek.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/screen_buffer.h"
#include "platform/text.h"
#include "sim/outside/dock_state.h"
#include "tests/isp/alloc_count.h"
#include "tests/update/outside_fixture.h"

namespace update::testing {
namespace {

namespace fs = std::filesystem;
namespace so = sim::outside;

// The audio library stand-in staged into the current folder over a simulated machine.
class RealtekTest : public OutsideTest {
  protected:
    RealtekTest() {
        // Relative, so the machine folder is made inside the test's current folder; the module
        // count taken here is compared in the destructor.
        fs::create_directories(machine_);
        loadedBefore_ = platform::LoadedModuleCount();
    }
    ~RealtekTest() override { EXPECT_EQ(platform::LoadedModuleCount(), loadedBefore_); }

    void StageLibrary(const std::string& without = "") {
        // An empty name gives the full library, otherwise the build in "rvclib_without_<name>"
        // that lacks that entry point.
        const fs::path folder = without.empty()
                                    ? fs::path(SIM_RVCLIB_DIR)
                                    : fs::path(SIM_RVCLIB_DIR) / ("rvclib_without_" + without);
        // copy_file with default options fails when the target exists, so an earlier copy is
        // removed first.
        fs::remove("RvcLib.dll");
        fs::copy_file(folder / "RvcLib.dll", "RvcLib.dll");
    }
    // count is the device count the library reports, opens the device indexes that open
    // successfully, version the text the device returns.
    void Dock(int count, std::vector<int> opens, const std::string& version = "1.20") {
        so::RealtekState state;
        state.count = count;
        state.opens = std::move(opens);
        state.version = version;
        ASSERT_TRUE(so::WriteRealtekState(machine_, state));
    }
    // The library calls made, as "name arg..." texts.
    std::vector<std::string> TakeCalls() {
        std::vector<std::string> calls;
        for (const auto& line : so::ReadJournal(machine_)) {
            // Fields from index 3 on make up the call; earlier fields are not part of it.
            std::string call = line[3];
            for (std::size_t i = 4; i < line.size(); ++i) {
                call += " " + line[i];
            }
            calls.push_back(call);
        }
        // Removing the journal makes the next TakeCalls return only calls made after this one.
        fs::remove(machine_ / "outside_journal.txt");
        return calls;
    }

    fs::path machine_ = "machine";  // relative: the current folder is the test's folder
    // Names the same folder as machine_, since the current folder is folder_.
    testing_support::MachineScope machineScope_{folder_ / "machine"};
    int loadedBefore_ = 0;
};

using CallList = std::vector<std::string>;

TEST_F(RealtekTest, DeviceChoiceForTheVersionRead) {
    StageLibrary();
    struct Case {
        const char* name;
        int count;
        std::vector<int> opens;
        CallList calls;
        const wchar_t* audio;
    };
    // Traced: with 3 devices and only device 2 opening, devices 0 to 2 are tried, device 2 is
    // closed and reopened to read; with none opening device 0 is tried again and no version is
    // read; count 0 still reads device 0; 257 is taken as 1.
    const Case cases[] = {
        {"only device 2 of 3 opens",
         3,
         {2},
         {"(load)", "RvcLib_Initialize 0 0", "UVC_GetCount", "UVC_Open 0", "UVC_Open 1",
          "UVC_Open 2", "UVC_Close device2", "UVC_Open 2", "UVC_GetFWVersionFromDevice device2",
          "UVC_Close device2", "RvcLib_UnInitialize 0", "(unload)"},
         L"1.20"},
        {"none opens",
         2,
         {},
         {"(load)", "RvcLib_Initialize 0 0", "UVC_GetCount", "UVC_Open 0", "UVC_Open 1",
          "UVC_Open 0", "RvcLib_UnInitialize 0", "(unload)"},
         L"unchanged"},
        {"count 0",
         0,
         {0},
         {"(load)", "RvcLib_Initialize 0 0", "UVC_GetCount", "UVC_Open 0",
          "UVC_GetFWVersionFromDevice device0", "UVC_Close device0", "RvcLib_UnInitialize 0",
          "(unload)"},
         L"1.20"},
        {"count taken as 8 bits",
         257,
         {0},
         {"(load)", "RvcLib_Initialize 0 0", "UVC_GetCount", "UVC_Open 0", "UVC_Close device0",
          "UVC_Open 0", "UVC_GetFWVersionFromDevice device0", "UVC_Close device0",
          "RvcLib_UnInitialize 0", "(unload)"},
         L"1.20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dock(c.count, c.opens);
        g_currentVersions.Audio = L"unchanged";
        ReadRealtekVersion();
        EXPECT_EQ(TakeCalls(), c.calls);
        EXPECT_EQ(g_currentVersions.Audio, c.audio);
    }
}

TEST_F(RealtekTest, VersionTextIsReadWithinItsBufferWithoutControlCharacters) {
    StageLibrary();
    // 200 bytes offered fill the 128-byte buffer with no zero after it; the read stops at the
    // buffer's end, giving 128 characters.
    Dock(1, {0}, std::string(200, '7'));  // fills all 128 bytes, no zero after them
    ReadRealtekVersion();
    EXPECT_EQ(g_currentVersions.Audio, std::wstring(128, L'7'));
    Dock(1, {0}, "");
    ReadRealtekVersion();
    EXPECT_EQ(g_currentVersions.Audio, L"");
    // The device's text is shown as every outside text is: control characters as '?'.
    Dock(1, {0}, "1.2\x1b[2J\x07x");
    ReadRealtekVersion();
    EXPECT_EQ(g_currentVersions.Audio, L"1.2?[2J?x");
}

TEST_F(RealtekTest, MissingLibraryOrEntryPointLeavesTheVersionAndCallsNothing) {
    g_currentVersions.Audio = L"unchanged";
    ReadRealtekVersion();  // nothing staged
    EXPECT_EQ(g_currentVersions.Audio, L"unchanged");
    // Each build lacks one entry point the read needs: the library is loaded and unloaded, nothing
    // is called and the version is left alone.
    for (const char* entry : {"RvcLib_Initialize", "RvcLib_UnInitialize", "UVC_GetCount",
                              "UVC_Open", "UVC_Close", "UVC_GetFWVersionFromDevice"}) {
        SCOPED_TRACE(entry);
        StageLibrary(entry);
        ReadRealtekVersion();
        EXPECT_EQ(g_currentVersions.Audio, L"unchanged");
        EXPECT_EQ(TakeCalls(), (CallList{"(load)", "(unload)"}));
    }
    // With no dock state written, the full read gives "1.00".
    StageLibrary("EEPROMWrite2");  // the read does not need it
    ReadRealtekVersion();
    EXPECT_EQ(g_currentVersions.Audio, L"1.00");
}

TEST_F(RealtekTest, EepromImageIsTheFileThenErasedBytes) {
    StageLibrary();
    // Devices 1 and 2 open; the write uses device 1, the first that opens after device 0 fails, as
    // the expected calls show.
    Dock(3, {1, 2});
    struct Case {
        const char* name;
        std::size_t size;
        bool written;
    };
    // Empty images and those over 0x10000 bytes are refused; 0x10000 itself is written.
    const Case cases[] = {{"1000 bytes", 1000, true},
                          {"exactly 64 KiB", 0x10000, true},
                          {"empty: it would erase the part", 0, false},
                          {"larger than 64 KiB", 70000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = so::MakeRealtekImage("3.00", c.size);
        Write("audio.bin", std::string(file.begin(), file.end()));
        g_config.Realtek_File = L"audio.bin";
        fs::remove(so::RealtekEepromFile(machine_));
        std::vector<std::pair<int, int>> progress;
        // Reset per case so the check of 10 counts only this case's write.
        m_nEepromProgressCount = 0;
        EXPECT_EQ(WriteRealtekEeprom([&](int p, int r) { progress.emplace_back(p, r); }),
                  c.written ? EepromWrite::Written : EepromWrite::Failed);
        if (c.written) {
            std::string expected(file.begin(), file.end());
            // The written part is the file followed by 0xFF bytes up to 64 KiB, e.g. 1000 file
            // bytes then 64'536 bytes of 0xFF.
            expected.resize(0x10000, '\xFF');
            EXPECT_EQ(Read(so::RealtekEepromFile(machine_).string()), expected);
            EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 100}}));
            EXPECT_EQ(m_nEepromProgressCount, 10u);
            EXPECT_EQ(TakeCalls(), (CallList{"(load)", "RvcLib_Initialize 0 0", "UVC_GetCount",
                                             "UVC_Open 0", "UVC_Open 1", "UVC_Close device1",
                                             "EEPROMWrite2 2 1 65536", "(unload)"}));
        } else {
            EXPECT_FALSE(fs::exists(so::RealtekEepromFile(machine_)));
            EXPECT_TRUE(progress.empty());
            TakeCalls();
        }
    }
    // The last image written was made with "3.00", and the dock now reports it.
    EXPECT_EQ(so::ReadRealtekState(machine_).version, "3.00");
}

// The image is refused, before any call of the library, when staging refuses its name or the file
// is not one to write; the run log names the file. A file of any size is read no further than one
// byte beyond 64 KiB.
TEST_F(RealtekTest, RefusedImagesAreNamedInTheRunLogAndNothingIsCalled) {
    StageLibrary();
    Dock(1, {0});
    const auto image = so::MakeRealtekImage("3.00", 1000);
    const std::string bytes(image.begin(), image.end());
    Write("sub/audio.bin", bytes);
    Write("Config.ini", bytes);
    Write("empty.bin", "");
    Write("large.bin", std::string(0x10001, '\x11'));
    Write("huge.bin", "");
    // A 64 MiB file whose size must be judged without reading it all: the allocation check below
    // allows at most 0x20002 bytes, twice 0x10001.
    fs::resize_file("huge.bin", std::uintmax_t{1} << 26);  // 64 MiB, sparse
    const struct {
        const wchar_t* name;
        const char* why;
    } cases[] = {
        {L"sub\\audio.bin", "is not a plain file name"},
        {L"..\\audio.bin", "is not a plain file name"},
        {L"Config.ini", "is one of the tool's own files"},
        {L"missing.bin", "cannot be read"},
        {L"empty.bin", "is empty"},
        {L"large.bin", "is larger than 65536 bytes"},
        {L"huge.bin", "is larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        fs::remove("run.log");
        g_config.Realtek_File = c.name;
        // Only allocations made during the write call are counted.
        isptest::StartCountingAllocations();
        EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Failed);
        EXPECT_LE(isptest::LargestCountedAllocation(), 0x20002u);
        isptest::StopCountingAllocations();
        EXPECT_EQ(Read("run.log"), "WriteRealtekEeprom: \"" + platform::WideToUtf8(c.name) + "\" " +
                                       c.why + ", not written!\r\n");
        EXPECT_FALSE(fs::exists(so::RealtekEepromFile(machine_)));
        // Every refusal comes before any library call: only the load and unload are journalled.
        EXPECT_EQ(TakeCalls(), (CallList{"(load)", "(unload)"}));
    }
    // Nothing was written, so the dock still reports the version set by Dock.
    EXPECT_EQ(so::ReadRealtekState(machine_).version, "1.20");
}

// Each failure's cause goes to the run log.
TEST_F(RealtekTest, WriteReportsTheTruth) {
    // Returns the run-log text, empty when there is none, and removes it so each step's log stands
    // alone.
    const auto takeLog = [this] {
        const std::string log = fs::exists("run.log") ? Read("run.log") : "";
        fs::remove("run.log");
        return log;
    };
    g_config.Realtek_File = L"audio.bin";
    const auto file = so::MakeRealtekImage("3.00", 100);
    Write("audio.bin", std::string(file.begin(), file.end()));
    // No library staged: reported as NoLibrary, not Failed.
    EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::NoLibrary);
    EXPECT_EQ(takeLog(), "WriteRealtekEeprom: RvcLib.dll could not be loaded, not written!\r\n");

    // Each build lacks one entry point the write needs; the library is loaded and unloaded and
    // nothing is called.
    for (const char* entry :
         {"RvcLib_Initialize", "UVC_GetCount", "UVC_Open", "UVC_Close", "EEPROMWrite2"}) {
        SCOPED_TRACE(entry);
        StageLibrary(entry);
        EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Failed);
        EXPECT_EQ(TakeCalls(), (CallList{"(load)", "(unload)"}));
        EXPECT_EQ(takeLog(),
                  "WriteRealtekEeprom: RvcLib.dll lacks an entry point, not written!\r\n");
    }
    StageLibrary();
    g_config.Realtek_File = L"missing.bin";
    EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Failed);
    // Any log text will do here; the exact wording for a missing file is checked in the refusal
    // test.
    EXPECT_NE(takeLog(), "");
    g_config.Realtek_File = L"audio.bin";
    so::RealtekState failing;
    // The simulated EEPROMWrite2 returns -3, and its code appears in the run-log line.
    failing.writeResult = -3;
    ASSERT_TRUE(so::WriteRealtekState(machine_, failing));
    EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Failed);
    EXPECT_EQ(takeLog(), "WriteRealtekEeprom: EEPROMWrite2 failed (-3), not written!\r\n");
    // Back to the default state, the same file is written with nothing logged.
    ASSERT_TRUE(so::WriteRealtekState(machine_, so::RealtekState{}));
    EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Written);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(RealtekTest, ProgressCallbackCountsEveryCall) {
    StageLibrary();
    so::RealtekState state;
    // The library calls the progress callback 37 times during the write.
    state.progressCalls = 37;
    ASSERT_TRUE(so::WriteRealtekState(machine_, state));
    const auto file = so::MakeRealtekImage("4.00", 10);
    Write("audio.bin", std::string(file.begin(), file.end()));
    g_config.Realtek_File = L"audio.bin";
    // Starts at 5, so 37 calls bring it to 42.
    m_nEepromProgressCount = 5;
    platform::GridConsole console;
    // Console output goes to the grid console while this scope lives; each progress call writes
    // "write \r".
    platform::ConsoleScope onGrid(console);
    EXPECT_EQ(WriteRealtekEeprom(), EepromWrite::Written);
    EXPECT_EQ(console.Calls(), std::vector<std::wstring>(37, L"write \r"));
    EXPECT_EQ(m_nEepromProgressCount, 42u);
    // A direct call adds one more, returning the count after it: 43.
    EXPECT_EQ(OnEepromWriteProgress(0, nullptr), 43);
}

}  // namespace
}  // namespace update::testing
