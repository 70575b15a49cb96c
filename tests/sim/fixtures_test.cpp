/*
 * Checks the firmware-image and driver-file builders against the layout the system parses, using
 * the local Parse of the trailer bytes. It also checks the Sorvin version packing and runs the
 * command-line fixture tool at DOCK_FIXTURE_TOOL to make an image, a driver and a dock state,
 * reading them back. Parse decides the trailer layout from the signature at n-16. Field t always
 * comes from n-20, so with a boot block it overlaps the boot version.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/dock_state.h"
#include "sim/fixtures.h"

namespace {

using simtest_bytes = std::vector<uint8_t>;

// The file's facts as the system takes them from its trailer.
struct Parsed {
    std::string signature;
    bool bootBlock = false;
    uint32_t t = 0;  // t0 + t1 * 0x100 + t2 * 0x10000
    uint32_t a = 0;  // a0 + a1 * 0x100 + a2 * 0x10000 (with a boot-code block)
    uint16_t bootVersion = 0;
};

// f needs at least 20 bytes, or 0x2014 when a boot block is present.
Parsed Parse(const simtest_bytes& f) {
    const size_t n = f.size();
    Parsed p;
    p.t = f[n - 20] | f[n - 19] << 8 | f[n - 18] << 16;
    p.signature.assign(f.begin() + n - 16, f.begin() + n - 12);
    // For these three signatures the boot version is at n-20 and the 0xBC marker is at n-12 for
    // SRVN and n-10 otherwise. Any other signature is looked for at n-8, with the marker at n-2
    // and the boot version at n-12.
    if (p.signature == "SRVN" || p.signature == "KVRT" || p.signature == "VLQN") {
        p.bootBlock = f[n - (p.signature == "SRVN" ? 12 : 10)] == 0xBC;
        p.bootVersion = p.bootBlock ? static_cast<uint16_t>(f[n - 20] | f[n - 19] << 8) : 0;
    } else {
        p.signature.assign(f.begin() + n - 8, f.begin() + n - 4);
        p.bootBlock = f[n - 2] == 0xBC;
        p.bootVersion = p.bootBlock ? static_cast<uint16_t>(f[n - 12] | f[n - 11] << 8) : 0;
    }
    if (p.bootBlock) {
        // a is read from the application trailer, 0x2000 bytes before the final trailer.
        p.a = f[n - 0x2014] | f[n - 0x2013] << 8 | f[n - 0x2012] << 16;
    }
    return p;
}

TEST(Fixtures, ImagesCarryTheirVersionsWhereTheSystemReadsThem) {
    struct Row {
        const char* name;
        sim::Signature sig;
        bool boot;
        bool kivrat4953;
        uint32_t size;
        // For 1.2.3, SRVN packs t as 0x030102, with bytes 0x02, 0x01, 0x03. VLQN packs 0x010203,
        // with bytes 0x03, 0x02, 0x01. With a boot block, t reads the boot version 0x0102 as
        // 0x000102.
        uint32_t wantT, wantA;  // with version 1.2.3 (hi.mid.lo)
    };
    const Row rows[] = {
        {"SRVN", sim::Signature::Srvn, false, false, 0x40000, 0x030102, 0},
        {"SRVN + boot", sim::Signature::Srvn, true, false, 0x40000, 0x000102, 0x030102},
        {"KVRT 4953 + boot", sim::Signature::Kvrt, true, true, 0x80000, 0x000102, 0x030102},
        {"KVRT", sim::Signature::Kvrt, false, false, 0x80000, 0x030102, 0},
        {"VLQN", sim::Signature::Vlqn, false, false, 0x40000, 0x010203, 0},
        {"VLQN + boot", sim::Signature::Vlqn, true, false, 0x40000, 0x000102, 0x030102},
        {"TOLM", sim::Signature::Tolm, false, false, 0x40000, 0x010203, 0},
        {"TOLM + boot", sim::Signature::Tolm, true, false, 0x40000, 0x010203, 0x030102},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim::ImageSpec spec;
        spec.signature = r.sig;
        spec.bootBlock = r.boot;
        spec.bootVersion = 0x0102;
        spec.kivrat4953 = r.kivrat4953;
        spec.version = {1, 2, 3};
        const simtest_bytes f = sim::MakeFirmwareImage(spec);
        ASSERT_EQ(f.size(), r.size);
        const Parsed p = Parse(f);
        EXPECT_EQ(p.signature, sim::SignatureText(r.sig));
        EXPECT_EQ(p.bootBlock, r.boot);
        // TOLM with a boot block has no expected t.
        if (r.sig != sim::Signature::Tolm || !r.boot) {
            EXPECT_EQ(p.t, r.wantT);
        }
        EXPECT_EQ(p.a, r.wantA);
        EXPECT_EQ(p.bootVersion, r.boot ? 0x0102 : 0);
        // The first four bytes are all 0xFF only in a Kivrat [4953] image.
        const bool ffff = f[0] == 0xFF && f[1] == 0xFF && f[2] == 0xFF && f[3] == 0xFF;
        EXPECT_EQ(ffff, r.kivrat4953) << "the first four bytes name a Kivrat [4953]";
        EXPECT_EQ(f[0x2000], 0xFF) << "a blank page to skip";
    }
}

TEST(Fixtures, SorvinVersionsPackAsTheChipReportsThem) {
    // major 1, minor 9, build 3, third 5: the chip's bytes 0x41 0x23 0x05.
    EXPECT_EQ(sim::SorvinVersion(1, 9, 3, 5), (sim::VersionBytes{0x41, 0x23, 0x05}));
}

TEST(Fixtures, DriverFilesWithAndWithoutTheSizeHeader) {
    sim::DriverSpec plain;
    plain.programSize = 0x2000;
    const simtest_bytes a = sim::MakeDriverFile(plain);
    ASSERT_EQ(a.size(), 0x2000u);
    // A header would be a 0x00 byte followed by a page count whose size is at most 0x4000; the
    // plain file must not look like one.
    EXPECT_FALSE(a[0] == 0 && a[1] * 0x100 <= 0x4000) << "no header seen";
    EXPECT_TRUE(sim::IsDriverProgram(a));

    sim::DriverSpec headed;
    headed.programSize = 0x800;
    headed.sizeHeader = true;
    const simtest_bytes b = sim::MakeDriverFile(headed);
    ASSERT_EQ(b.size(), 0x804u);
    // The header for 0x800 bytes is 0x00 followed by the page count 0x08.
    EXPECT_EQ(simtest_bytes(b.begin(), b.begin() + 4), (simtest_bytes{0x00, 0x08, 0x00, 0x00}));
    EXPECT_TRUE(sim::IsDriverProgram({b.data() + 4, 0x800}));

    // Sizes that are not whole 0x100 pages give an empty file, with or without a header.
    headed.programSize = 0x180;  // not a whole number of 0x100 pages
    EXPECT_TRUE(sim::MakeDriverFile(headed).empty());
    plain.programSize = 0x7FF;
    EXPECT_TRUE(sim::MakeDriverFile(plain).empty());
}

simtest_bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that will not open gives an empty vector.
    return simtest_bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(DockFixtureTool, MakesImagesDriversAndDockStates) {
    namespace fs = std::filesystem;
    // The directory name carries the process ID and is removed before and after the test.
    const fs::path dir = fs::temp_directory_path() / ("dock-fixture-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string tool = DOCK_FIXTURE_TOOL;
    const auto run = [&](const std::string& args) {
        // Returns the tool's exit status with its stderr discarded.
        return std::system((tool + " " + args + " 2>/dev/null").c_str());
    };
    const std::string image = (dir / "fw.bin").string();
    ASSERT_EQ(run("image -o " + image + " --sig KVRT --version 2.3.4 --boot 0105 --kivrat4953"), 0);
    const simtest_bytes f = ReadAll(image);
    ASSERT_EQ(f.size(), 0x80000u);
    const Parsed p = Parse(f);
    EXPECT_EQ(p.bootVersion, 0x0105);
    // Version 2.3.4 packs like 1.2.3 into 0x030102: the bytes 0x03, 0x02, 0x04 give 0x040203.
    EXPECT_EQ(p.a, 0x040203u);

    const std::string driver = (dir / "drv.bin").string();
    ASSERT_EQ(run("driver -o " + driver + " --program 1000 --header"), 0);
    EXPECT_EQ(ReadAll(driver).size(), 0x1004u);

    ASSERT_EQ(run("dock -o " + (dir / "dock").string() +
                  " --host sorvin --port1 kivrat4953:" + image + " --port2 none"),
              0);
    const auto state = sim::LoadDockState((dir / "dock").string());
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->port2);
    ASSERT_TRUE(state->port1);
    EXPECT_EQ(state->port1->image, f);

    // An unknown signature and an unknown subcommand must both give a nonzero exit.
    EXPECT_NE(run("image -o " + image + " --sig XXXX --version 1.2.3"), 0);
    EXPECT_NE(run("bogus"), 0);
    fs::remove_all(dir);
}

}  // namespace
