/*
 * Lays out a simulated USB tree in a temporary machine folder and checks that ListUsbDevices
 * reports its entries in name order. Each readable entry gets two upper-case hardware IDs: one
 * with REV and one without, and interface entries add MI_nn. Entries with missing or malformed
 * files are still listed but marked unreadable. A machine folder with no tree makes the listing
 * fail and clears the output.
 */
#include "platform/usb.h"

#include <gtest/gtest.h>

#include "tests/platform/usb_tree.h"

namespace platform {
namespace {

using testing_support::AddUsbDevice;
using testing_support::MachineScope;
using testing_support::TempFolder;

TEST(UsbTest, DevicesOfTheSimulatedTreeInWindowsForm) {
    TempFolder machine;
    AddUsbDevice(machine, "1-2", "29c1", "0d09", "0100", 3);
    AddUsbDevice(machine, "1-1", "8087", "0a2b", "0001");
    // Device 1-3 has only a vendor ID, so it is listed as unreadable and with no hardware IDs.
    machine.Write("usb/devices/1-3/idVendor", "04b4\n");  // no product or revision
    AddUsbDevice(machine, "1-4", "zz", "0001", "0001");
    // Only interface 1-2:1.1 (index 3) becomes unreadable; its siblings at indices 2 and 4 still
    // carry IDs.
    machine.Write("usb/devices/1-2:1.1/bInterfaceNumber", "??\n");
    MachineScope scope(machine.path());

    std::vector<UsbDevice> devices;
    ASSERT_TRUE(ListUsbDevices(devices));
    ASSERT_EQ(devices.size(), 7u);
    EXPECT_EQ(devices[0].entry, "1-1");
    EXPECT_EQ(devices[0].hardwareIds, (std::vector<std::wstring>{L"USB\\VID_8087&PID_0A2B&REV_0001",
                                                                 L"USB\\VID_8087&PID_0A2B"}));
    EXPECT_EQ(devices[1].hardwareIds, (std::vector<std::wstring>{L"USB\\VID_29C1&PID_0D09&REV_0100",
                                                                 L"USB\\VID_29C1&PID_0D09"}));
    EXPECT_EQ(devices[2].entry, "1-2:1.0");
    EXPECT_EQ(devices[2].hardwareIds,
              (std::vector<std::wstring>{L"USB\\VID_29C1&PID_0D09&REV_0100&MI_00",
                                         L"USB\\VID_29C1&PID_0D09&MI_00"}));
    EXPECT_FALSE(devices[3].readable);  // its interface number is unreadable
    EXPECT_EQ(devices[4].hardwareIds[1], L"USB\\VID_29C1&PID_0D09&MI_02");
    EXPECT_EQ(devices[5].entry, "1-3");
    EXPECT_FALSE(devices[5].readable);
    EXPECT_TRUE(devices[5].hardwareIds.empty());
    EXPECT_FALSE(devices[6].readable);  // malformed vendor ID
}

TEST(UsbTest, MissingTreeCannotBeListed) {
    TempFolder machine;
    MachineScope scope(machine.path());
    // The vector starts with one element, so the test shows that a failed listing clears it.
    std::vector<UsbDevice> devices(1);
    EXPECT_FALSE(ListUsbDevices(devices));
    EXPECT_TRUE(devices.empty());
}

}  // namespace
}  // namespace platform
