/*
 * Tests GetOsVersion and QueryWow64 against a simulated machine folder, whose os/version and
 * os/wow64 files supply the answers, and against the real machine when the machine path is empty.
 */
#include "platform/osinfo.h"

#include <gtest/gtest.h>

#include "tests/platform/temp_folder.h"

namespace platform {
namespace {

using testing_support::MachineScope;
using testing_support::TempFolder;

TEST(OsInfoTest, SimulatedMachineValues) {
    const struct {
        const char* name;
        const char* version;  // null: no file
        const char* wow64;
        bool versionOk;
        uint32_t major, minor;
        bool wow64Ok, isWow64;
    } cases[] = {
        {"win10 under wow64", "10.0", "1", true, 10, 0, true, true},
        {"win8.1 native", "6.3\n", "0", true, 6, 3, true, false},
        {"failing wow64 query", "6.1", "fail", true, 6, 1, false, false},
        {"no wow64 file: native", "6.2", nullptr, true, 6, 2, true, false},
        {"no version file", nullptr, "1", false, 0, 0, true, true},
        {"malformed version", "ten", "0", false, 0, 0, true, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh machine folder, so a file written for one case never reaches the
        // next.
        TempFolder machine;
        if (c.version != nullptr) {
            machine.Write("os/version", c.version);
        }
        if (c.wow64 != nullptr) {
            machine.Write("os/wow64", c.wow64);
        }
        MachineScope scope(machine.path());
        // The 99s show that a failed read sets the version to 0.0 instead of leaving the old value
        // in place.
        OsVersion version{99, 99};
        EXPECT_EQ(GetOsVersion(version), c.versionOk) << c.name;
        EXPECT_EQ(version.major, c.major) << c.name;
        EXPECT_EQ(version.minor, c.minor) << c.name;
        // This starts true, so the expected false shows that QueryWow64 wrote the flag, including
        // in the case where the query fails.
        bool isWow64 = true;
        EXPECT_EQ(QueryWow64(isWow64), c.wow64Ok) << c.name;
        EXPECT_EQ(isWow64, c.isWow64) << c.name;
    }
}

TEST(OsInfoTest, RealMachineReportsTheKernelAndNoWow64) {
    MachineScope none("");
    OsVersion version;
    // With no machine folder, the version comes from the running kernel and is never 0.
    EXPECT_TRUE(GetOsVersion(version));
    EXPECT_GT(version.major, 0u);
    bool isWow64 = true;
    EXPECT_TRUE(QueryWow64(isWow64));
    EXPECT_FALSE(isWow64);
}

}  // namespace
}  // namespace platform
