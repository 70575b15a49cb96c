/*
 * Checks the hub chip helpers. FormatIspErrorText formats the engine's recorded error, and the
 * chip and file version texts and instance prefixes are checked. LoadDriverFile and LoadFwFile
 * fill g_driverBuffer and g_fwBuffer, with size limits and error texts. ReadHubChipInfo is run
 * against a simulated dock reached through SimBackEnd. Each test resets the update state and runs
 * under a clock scope.
 */
#include "update/hub_chips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sim/fixtures.h"
#include "sim/hub_dock.h"
#include "tests/isp/alloc_count.h"
#include "tests/platform/temp_folder.h"
#include "tests/update/version_fixture.h"
#include "update/config_reader.h"
#include "update/config_settings.h"
#include "update/staging.h"

namespace update::testing {
namespace {

// The engine's first-error record set directly, as a failing step sets it.
struct EngineError : ZeltAuxIsp {
    // Derives from ZeltAuxIsp to reach its error setters; the record is cleared first so the given
    // code replaces any error already held.
    static void Record(int32_t code, const std::wstring& text) {
        ClearIspError();
        SetIspError(code, text);
    }
};

class HubChipsTest : public ::testing::Test {
  protected:
    UpdateStateScope state_;
    platform::VirtualClockScope clock_;
};

TEST_F(HubChipsTest, IspErrorTextTakesTheBackEndsRecordKeptWithTheError) {
    struct Case {
        int32_t engineCode;
        int32_t backCode;
        std::wstring expected;
        std::wstring backText = L"vendor text";
        std::wstring engineText = L"engine text";
    };
    // GFX_LIB_ERROR codes from -65535 to -1 print in decimal, while -65536 and below and all
    // positive codes print as eight- or two-digit hex; 70 gives "0x46". Other engine codes show
    // "Error (<code>)" with the engine's own text.
    const Case cases[] = {
        {GFX_LIB_ERROR, -2, L"Gfx Error (-2): vendor text"},
        {GFX_LIB_ERROR, static_cast<int32_t>(0x80004005), L"Gfx Error (0x80004005): vendor text"},
        {GFX_LIB_ERROR, 70, L"Gfx Error (0x46): vendor text"},
        {GFX_LIB_ERROR, -65536, L"Gfx Error (0xFFFF0000): vendor text"},
        {GFX_LIB_ERROR, -65535, L"Gfx Error (-65535): vendor text"},
        {ISP_NACK, -2, L"Error (11): engine text"},
        {GFX_BAD_REPLY, 0, L"Error (7): engine text"},
        // A vendor's text is shown with its control characters as '?'.
        {GFX_LIB_ERROR, -5, L"Gfx Error (-5): vendor?[2J?text?", L"vendor\x1B[2J\rtext\a"},
        {ISP_NACK, 0, L"Error (11): engine?text", L"vendor text", L"engine\ntext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        gfxtest::FakeBackEnd gfx({});
        ZeltAuxIsp::SetGfxLib(&gfx);
        gfx.VendorFailure(c.backCode, c.backText);
        // The vendor failure is already on the back end when the engine records its error, so that
        // vendor code and text belong with it.
        EngineError::Record(c.engineCode, c.engineText);
        // By the end of a run the back end has moved on, or there is no current one at all.
        gfx.ClearError();
        gfx.VendorFailure(99, L"a later failure");
        g_pGfxLib = nullptr;
        EXPECT_EQ(FormatIspErrorText(), c.expected);
        ZeltAuxIsp fresh;
    }
}

TEST_F(HubChipsTest, IspErrorTextWithoutABackEnd) {
    ChipInfo info;
    // With no back end set, reading chip info fails with GFX_NOT_READY, and the text falls back to
    // the engine's own message.
    EXPECT_FALSE(ZeltAuxIsp::GetChipInfo(ISP_PORT_HOST, info));
    EXPECT_EQ(ZeltAuxIsp::GetIspErrorCode(), GFX_NOT_READY);
    EXPECT_EQ(FormatIspErrorText(), L"Error (2): " + ZeltAuxIsp::GetIspErrorText());
}

TEST_F(HubChipsTest, VersionTextsJoinTheSubVersion) {
    ChipInfo chip;
    chip.type = CHIP_KIVRAT_4953;
    chip.fwVersion = 0x010500;
    EXPECT_EQ(GetChipVersionText(chip), L"1.05");
    // The sub-version's two bytes are joined in decimal: 0x0102 appends ".1.2".
    chip.subVersion = 0x0102;
    EXPECT_EQ(GetChipVersionText(chip), L"1.05.1.2");
    chip.hwRevision = 0x21;  // not part of the text
    EXPECT_EQ(GetChipVersionText(chip), L"1.05.1.2");

    BinInfo bin;
    bin.type = CHIP_SORVIN;
    bin.fwVersion = 0x10019;
    EXPECT_EQ(GetBinVersionText(bin), L"1.25");
    bin.subVersion = 0x0105;
    EXPECT_EQ(GetBinVersionText(bin), L"1.25.1.5");
    // A BinInfo left at its defaults gives empty text.
    EXPECT_EQ(GetBinVersionText(BinInfo{}), L"");
}

TEST_F(HubChipsTest, InstancePrefixes) {
    // "<Host  >" is padded to the width of "<Port#1>"; indices outside 0 to 2 get no prefix.
    EXPECT_EQ(GetInstancePrefix(0), L"<Host  > ");
    EXPECT_EQ(GetInstancePrefix(1), L"<Port#1> ");
    EXPECT_EQ(GetInstancePrefix(2), L"<Port#2> ");
    EXPECT_EQ(GetInstancePrefix(3), L"");
    EXPECT_EQ(GetInstancePrefix(-1), L"");
}

class LoaderTest : public HubChipsTest {
  protected:
    std::wstring File(const std::string& name, std::size_t size) {
        // The file is filled with 0x5A so the last loaded byte can be checked in the buffer.
        folder_.Write(name, std::string(size, '\x5A'));
        return platform::SystemPath(folder_ / name);
    }
    std::wstring Missing() const { return platform::SystemPath(folder_ / "missing.bin"); }
    testing_support::TempFolder folder_;
};

TEST_F(LoaderTest, DriverFilesByteCountsBuffersAndRefusals) {
    struct Case {
        std::size_t size;
        bool loads;
        std::size_t buffer;
    };
    // The driver buffer is rounded up to a multiple of 512: 4000 gives 4096, 2049 gives 2560 (5 ×
    // 512) and 1 gives 512. 0x8000 is the largest accepted, and anything above it is refused.
    const Case cases[] = {
        {4000, true, 4096},
        {4096, true, 4096},
        {2049, true, 2560},
        {1, true, 512},
        {0x8000, true, 0x8000},
        // Beyond what the engine takes; 70,000 bytes would pass as 4,464 with a 16-bit length.
        {0x8001, false, 0},
        {70000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The out-values start as non-zero and non-empty so each case shows the loader overwriting
        // them, including clearing the text on success.
        uint32_t length = 99;
        std::wstring text = L"old";
        EXPECT_EQ(LoadDriverFile(File("driver.bin", c.size), length, text), c.loads);
        EXPECT_EQ(length, c.loads ? c.size : 0u);
        EXPECT_EQ(text, c.loads ? L"" : L"Read driver file error!\r\n");
        EXPECT_EQ(g_driverBuffer.size(), c.buffer);
        if (c.loads) {
            EXPECT_EQ(g_driverBuffer[c.size - 1], 0x5A);
        }
    }
    uint32_t length = 99;
    std::wstring text;
    EXPECT_FALSE(LoadDriverFile(Missing(), length, text));
    // A missing file's message gives the name alone, then the full path that was tried.
    EXPECT_EQ(text, L"Open driver file failed! \"missing.bin\", looked for at \"" + Missing() +
                        L"\"\r\n");
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(g_driverBuffer.empty());
}

TEST_F(LoaderTest, FirmwareFilesLoadExactlyAndAMissingOneFreesTheLast) {
    uint32_t length = 0;
    std::wstring text = L"old";
    // Firmware is kept at its exact size, 70000 bytes, with no rounding.
    ASSERT_TRUE(LoadFwFile(File("fw.bin", 70000), length, text));
    EXPECT_EQ(length, 70000u);
    EXPECT_EQ(g_fwBuffer.size(), 70000u);
    EXPECT_EQ(text, L"");

    // A failed load leaves the length at 0 and empties the buffer left by the previous successful
    // load.
    EXPECT_FALSE(LoadFwFile(Missing(), length, text));
    EXPECT_EQ(text,
              L"Open FW file failed! \"missing.bin\", looked for at \"" + Missing() + L"\"\r\n");
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(g_fwBuffer.empty());

    // A zero-byte firmware file still loads, with length 0.
    EXPECT_TRUE(LoadFwFile(File("empty.bin", 0), length, text));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text, L"");
}

// Files beyond the largest the engine can take are refused after reading one byte more than that:
// a file of any size costs no more memory than the largest accepted one.
TEST_F(LoaderTest, FilesBeyondTheLargestAcceptedAreRefusedAfterOneByteMore) {
    struct Case {
        const char* name;
        bool driver;
        std::uintmax_t size;
        bool loads;
    };
    // resize_file extends the file without writing its bytes, so the 64 MiB case costs no disk
    // writes.
    constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 26;  // 64 MiB, sparse
    const Case cases[] = {
        {"firmware as large as the largest flash", false, kMaxFwFileBytes, true},
        {"firmware one byte larger", false, kMaxFwFileBytes + 1, false},
        {"huge firmware", false, kHuge, false},
        {"huge driver", true, kHuge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = File("big.bin", 0);
        std::filesystem::resize_file(folder_ / "big.bin", c.size);
        uint32_t length = 99;
        std::wstring text = L"old";
        // Only the allocations made inside the load are counted.
        isptest::StartCountingAllocations();
        const bool loaded =
            c.driver ? LoadDriverFile(path, length, text) : LoadFwFile(path, length, text);
        const uint64_t largest = isptest::LargestCountedAllocation();
        isptest::StopCountingAllocations();
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(length, c.loads ? c.size : 0u);
        EXPECT_EQ(text, c.loads    ? L""
                        : c.driver ? L"Read driver file error!\r\n"
                                   : L"Read FW file error!\r\n");
        EXPECT_EQ((c.driver ? g_driverBuffer : g_fwBuffer).size(), c.loads ? c.size : 0u);
        // The bound depends only on the largest accepted size, so a 64 MiB file must not cause an
        // allocation near its own size.
        EXPECT_LE(largest, 2 * (kMaxFwFileBytes + 1));
    }
}

// The hub chip files are read where the configured name leads, whatever staging makes of it: a
// name with a drive, a subfolder, a way out of the tool's folder, even one of the tool's own files.
TEST_F(LoaderTest, NamesStagingRefusesAreReadWhereTheyLead) {
    // "[Firmware Update]" is 17 bytes, the length expected when Config.ini is loaded as a driver
    // file.
    folder_.Write("tool/Config.ini", "[Firmware Update]");
    folder_.Write("tool/RZ3/isp_sorvin_p2.bin", std::string(4096, '\x5A'));
    folder_.Write("outside.bin", std::string(4096, '\x5A'));
    g_config.m_strExeDir = platform::SystemPath(folder_ / "tool") + L"\\";
    const std::wstring outside = L"C:" + platform::SystemPath(folder_ / "outside.bin");
    struct Case {
        std::wstring written;
        bool driver;
        std::size_t length;
    };
    const Case cases[] = {
        {L"..\\outside.bin", false, 4096},
        {L"RZ3\\isp_sorvin_p2.bin", false, 4096},
        {L"Config.ini", true, 17},
        {outside, true, 4096},
        {L"RZ3\\isp_sorvin_p2.bin", true, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.written));
        // Each name is one that NameRefusal objects to, yet it is still resolved against the tool
        // folder and loaded.
        ASSERT_NE(NameRefusal(c.written), L"");
        const std::wstring path = ResolveConfigPath(g_config.m_strExeDir, c.written);
        uint32_t length = 99;
        std::wstring text = L"old";
        EXPECT_TRUE(c.driver ? LoadDriverFile(path, length, text) : LoadFwFile(path, length, text));
        EXPECT_EQ(text, L"");
        EXPECT_EQ(length, c.length);
    }
}

// The hub chips of the simulated dock, read through a back end that carries the transfers there.
class ReadHubChipInfoTest : public HubChipsTest {
  protected:
    ReadHubChipInfoTest() {
        // Port 1 is a Kivrat 4953 with a 1.5.0 image, port 2 is a Sorvin, and the host image is
        // Sorvin 1.25.1.5.
        config_.port1.emplace().type = sim::ChipType::Kivrat4953;
        config_.port1->image = Image(sim::Signature::Kvrt, {1, 5, 0}, true);
        config_.port2.emplace().type = sim::ChipType::Sorvin;
        config_.host.image = Image(sim::Signature::Srvn, sim::SorvinVersion(1, 25, 1, 5), false);
        g_config.m_strExeDir = platform::SystemPath(folder_.path()) + L"\\";
    }
    static std::vector<uint8_t> Image(sim::Signature sig, sim::VersionBytes version,
                                      bool kivrat4953) {
        sim::ImageSpec spec;
        spec.signature = sig;
        spec.version = version;
        spec.kivrat4953 = kivrat4953;
        spec.bootBlock = kivrat4953;  // a Kivrat file names the chip's form of the version so
        return sim::MakeFirmwareImage(spec);
    }
    void Configure(int instance, const std::string& name, const std::vector<uint8_t>& image) {
        folder_.Write(name, std::string(image.begin(), image.end()));
        // The full path under the tool folder is stored for the instance, and the count of
        // configured hub files grows with it.
        g_config.m_strFwPath[instance] = g_config.m_strExeDir + platform::Utf8ToWide(name);
        ++g_config.m_nHubFwFileCount;
    }
    void Attach() {
        // The dock is built from config_ as it is at this point, so image and chip settings must
        // be made before Attach; faults are injected afterwards, on dock_.
        dock_ = std::make_unique<sim::HubDock>(config_);
        gfx_ = std::make_unique<SimBackEnd>(gfxtest::BackEndScript{}, *dock_);
        ZeltAuxIsp::SetGfxLib(gfx_.get());
        ZeltAuxIsp::SetPrintTimeStamp(0);
    }

    testing_support::TempFolder folder_;
    sim::DockConfig config_;
    std::unique_ptr<sim::HubDock> dock_;
    // gfx_ is declared after dock_, so it is destroyed before the dock it was built on.
    std::unique_ptr<SimBackEnd> gfx_;
};

TEST_F(ReadHubChipInfoTest, OnlyTheHostFileReadsOnlyTheHost) {
    Configure(ISP_PORT_HOST, "host.bin", config_.host.image);
    Attach();
    // Stale texts in all three slots show that a successful read clears every chip error.
    m_strChipError = {L"x", L"y", L"z"};
    EXPECT_TRUE(ReadHubChipInfo());
    EXPECT_EQ(m_aChipInfo[0].type, CHIP_SORVIN);
    EXPECT_EQ(GetChipVersionText(m_aChipInfo[0]), L"1.25.1.5");
    EXPECT_EQ(m_aBinInfo[0].type, CHIP_SORVIN);
    EXPECT_EQ(GetBinVersionText(m_aBinInfo[0]), L"1.25.1.5");
    EXPECT_EQ(m_aChipInfo[1].type, CHIP_NONE);
    EXPECT_EQ(m_aChipInfo[2].type, CHIP_NONE);
    EXPECT_EQ(m_strChipError, (std::array<std::wstring, 3>{}));
    EXPECT_EQ(dock_->ForwardedPort(), 0);
}

TEST_F(ReadHubChipInfoTest, AChipThatFailsKeepsItsErrorAndItsFileIsStillChecked) {
    Configure(ISP_PORT_HOST, "host.bin", config_.host.image);
    Configure(ISP_PORT_1, "p1.bin", config_.port1->image);
    // Port 2 is a Sorvin, so it is given the host's Sorvin image.
    Configure(ISP_PORT_2, "p2.bin", config_.host.image);
    Attach();
    // Port#1's reads fail in the vendor library; later transfers clear the back end's record,
    // so only the engine's copy still holds it at the end.
    dock_->Inject(sim::Fault(sim::FaultKind::Fail)
                      .At(sim::Unit::Port1)
                      .On(sim::TransferKind::DdcRead)
                      .Result(GFX_LIB_ERROR)
                      .Vendor(0x1F)
                      .Times(sim::kAlways));
    // The call reports failure because port 1 failed, but the host and port 2 are still read.
    EXPECT_FALSE(ReadHubChipInfo());
    EXPECT_EQ(m_aChipInfo[0].type, CHIP_SORVIN);
    EXPECT_EQ(m_aChipInfo[1].type, CHIP_NONE);
    EXPECT_EQ(m_aChipInfo[2].type, CHIP_SORVIN);
    EXPECT_EQ(m_strChipError[0], L"");
    EXPECT_EQ(m_strChipError[1], L"Gfx Error (0x1F): DDC read: FAIL (0x1F)");
    EXPECT_EQ(m_strChipError[2], L"");
    // The back end holds no error by the end, so port 1's message comes from the engine's kept
    // copy.
    EXPECT_EQ(gfx_->GetErrorCode(), 0);
    // Port 1's file is still read and its version recorded even though the chip itself could not
    // be read.
    EXPECT_EQ(m_aBinInfo[1].type, CHIP_KIVRAT_4953);
    EXPECT_EQ(GetBinVersionText(m_aBinInfo[1]), L"1.05");
}

TEST_F(ReadHubChipInfoTest, AMissingFileKeepsTheFilesRecord) {
    Configure(ISP_PORT_HOST, "host.bin", config_.host.image);
    Attach();
    m_aBinInfo[0].type = CHIP_VELQUIN;
    folder_.Write("host.bin", "");  // empty: loads, but names no chip
    // An empty file loads and names no chip, so the file record is overwritten with CHIP_NONE.
    EXPECT_TRUE(ReadHubChipInfo());
    EXPECT_EQ(m_aBinInfo[0].type, CHIP_NONE);
    m_aBinInfo[0].type = CHIP_VELQUIN;
    std::filesystem::remove(folder_ / "host.bin");
    // With the file gone the record is left untouched, and the call still returns true.
    EXPECT_TRUE(ReadHubChipInfo());
    EXPECT_EQ(m_aBinInfo[0].type, CHIP_VELQUIN);
}

}  // namespace
}  // namespace update::testing
