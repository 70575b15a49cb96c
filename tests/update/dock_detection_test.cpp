/*
 * Checks dock detection against a temporary machine folder of USB devices, each written under
 * "usb/devices/<name>" with a vendor, product and revision. DetectDock should report whether a
 * device matches the dock's identity, vendor 29C1, product 0D09 and revision 0100. It sets
 * m_bDockFound and names the files section RZ3_FILES when the dock is found and RZ2_FILES when it
 * is not. FindDockAmong is also checked directly on hand-built hardware ID lists.
 */
#include "update/dock_detection.h"

#include <gtest/gtest.h>

#include "tests/platform/usb_tree.h"
#include "update/config_settings.h"

namespace update {
namespace {

using testing_support::AddUsbDevice;
using testing_support::MachineScope;
using testing_support::TempFolder;

class DockDetectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The section is cleared after the reset so each assertion sees what DetectDock wrote and
        // nothing left by an earlier test.
        g_config = ConfigSettings{};
        g_config.m_strFilesSection.clear();
        // DetectDock only ever sets this flag and never clears it (see the last call sequence
        // below), so it must be reset here.
        m_bDockFound = false;
    }
    // "1-000", "1-001", ...: name order is enumeration order.
    static std::string Name(int i) {
        char name[16];
        // "%03d" pads to three digits: 7 gives "1-007" and 100 gives "1-100", so names sort in
        // index order up to 999.
        std::snprintf(name, sizeof name, "1-%03d", i);
        return name;
    }
    void AddOthers(int count) {
        for (int i = 0; i < count; ++i) {
            // Each of these devices differs from the dock in vendor, product and revision, so none
            // can match.
            AddUsbDevice(machine_, Name(i), "8087", "0a2b", "0001");
        }
    }
    void AddDock(int index, const char* rev = "0100") {
        AddUsbDevice(machine_, Name(index), "29c1", "0d09", rev, 2);
    }

    // machine_ is declared before scope_ and so is built first; scope_ needs its path to point the
    // machine queries at the temporary folder.
    TempFolder machine_;
    MachineScope scope_{machine_.path()};
};

TEST_F(DockDetectionTest, IdTextComesFromTheDockIdentity) {
    EXPECT_EQ(DockIdText(), L"VID_29C1&PID_0D09&REV_0100");
}

TEST_F(DockDetectionTest, FindsTheDockAndNamesTheFilesSection) {
    AddOthers(3);
    AddDock(3);
    EXPECT_TRUE(DetectDock());
    EXPECT_TRUE(m_bDockFound);
    EXPECT_EQ(g_config.m_strFilesSection, L"RZ3_FILES");
}

TEST_F(DockDetectionTest, AnotherRevisionIsNotTheDock) {
    // The vendor and product match, but the revision 0101 does not, so this is not the dock and
    // the section falls back to RZ2_FILES.
    AddDock(0, "0101");
    EXPECT_FALSE(DetectDock());
    EXPECT_FALSE(m_bDockFound);
    EXPECT_EQ(g_config.m_strFilesSection, L"RZ2_FILES");
}

TEST_F(DockDetectionTest, OnlyIndicesUpTo99AreSearched) {
    // Indices 0 to 98 are other devices and the dock is at 99, the last index searched.
    AddOthers(99);
    AddDock(99);
    EXPECT_TRUE(DetectDock());

    // SetUp is called again to reset the globals mid-test, and the usb folder is removed so the
    // second tree starts empty; with the dock at index 100 it is not found.
    SetUp();
    std::filesystem::remove_all(machine_ / "usb");
    AddOthers(100);
    AddDock(100);
    EXPECT_FALSE(DetectDock());
    EXPECT_FALSE(m_bDockFound);
}

TEST_F(DockDetectionTest, UnreadableDevicesAreSkipped) {
    // Device 1-000 has only a vendor file and 1-001 has a vendor that is not hex; both are passed
    // over and the dock at 1-002 is still found.
    machine_.Write("usb/devices/1-000/idVendor", "29c1\n");  // no product, no revision
    AddUsbDevice(machine_, "1-001", "bad!", "0d09", "0100");
    AddDock(2);
    EXPECT_TRUE(DetectDock());
}

TEST_F(DockDetectionTest, FilesSectionFollowsEachCallWhileFoundStaysSet) {
    AddDock(0);
    EXPECT_TRUE(DetectDock());
    // After the tree is replaced, the files section follows this failed call back to RZ2_FILES,
    // while m_bDockFound keeps the true from the first call.
    std::filesystem::remove_all(machine_ / "usb/devices");
    AddOthers(1);
    EXPECT_FALSE(DetectDock());
    EXPECT_EQ(g_config.m_strFilesSection, L"RZ2_FILES");
    EXPECT_TRUE(m_bDockFound);
    AddDock(1);
    AddDock(2);  // two docks: the same result as one
    EXPECT_TRUE(DetectDock());
    EXPECT_EQ(g_config.m_strFilesSection, L"RZ3_FILES");
}

TEST_F(DockDetectionTest, IdListsBeyond2048BytesFailToRead) {
    // Two IDs and three zeros in UTF-16: the dock's ID padded so that the list needs exactly
    // 2048 bytes is read; one character more and the read fails.
    const std::wstring second = L"USB\\VID_29C1&PID_0D09";
    platform::UsbDevice device;
    device.readable = true;
    const std::wstring first = L"USB\\VID_29C1&PID_0D09&REV_0100";
    // The second ID is 21 characters and the first is 30. The padding is 1024 - 3 - 30 - 21 = 970
    // 'x', which makes the list 1024 UTF-16 units, or 2048 bytes, with the three terminators. One
    // more 'x' makes it 2050 bytes.
    device.hardwareIds = {first + std::wstring(1024 - 3 - first.size() - second.size(), L'x'),
                          second};
    EXPECT_TRUE(FindDockAmong({device}, true));
    device.hardwareIds[0] += L'x';
    EXPECT_FALSE(FindDockAmong({device}, true));
}

TEST_F(DockDetectionTest, NoDeviceTreeMeansNoDock) {
    // No "usb" folder exists at all, so the search finds nothing and the section falls back to
    // RZ2_FILES.
    EXPECT_FALSE(DetectDock());
    EXPECT_EQ(g_config.m_strFilesSection, L"RZ2_FILES");
}

TEST_F(DockDetectionTest, OnlyTheFirstHardwareIdIsSearched) {
    platform::UsbDevice device;
    device.readable = true;
    device.hardwareIds = {L"USB\\VID_8087&PID_0A2B&REV_0001", L"USB\\VID_29C1&PID_0D09&REV_0100"};
    // The dock's ID sits second in the list, and only hardwareIds[0] is compared.
    EXPECT_FALSE(FindDockAmong({device}, true));
    std::swap(device.hardwareIds[0], device.hardwareIds[1]);
    EXPECT_TRUE(FindDockAmong({device}, true));
    device.hardwareIds[0] = L"usb\\vid_29c1&pid_0d09&rev_0100";  // the search is case-sensitive
    EXPECT_FALSE(FindDockAmong({device}, true));
    device.hardwareIds[0] = L"USB\\VID_29C1&PID_0D09&REV_0100&MI_01";
    // An ID with "&MI_01" after the dock's revision is accepted when the second argument is true
    // and refused when it is false.
    EXPECT_TRUE(FindDockAmong({device}, true));
    EXPECT_FALSE(FindDockAmong({device}, false));
}

}  // namespace
}  // namespace update
