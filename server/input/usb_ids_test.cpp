/*
 * Pins the generated udev rules text byte for byte. IDs print as four lower-case hex digits, so
 * 0x1A86 becomes 1a86 and 0x521F becomes 521f. Changing kUdevDevices, its order, or the format
 * string changes this text.
 */
#include "server/input/usb_ids.h"

#include <gtest/gtest.h>

namespace korvane::input {
namespace {

// The rules as users have saved them: the text generated from the device list must stay this.
TEST(UsbIds, UdevRulesAreGeneratedFromTheDeviceList) {
  // One rule per device, in list order, after the four comment lines; fmt's doubled braces print
  // as single ones.
  EXPECT_EQ(udev_rules(),
            "# Korvane USB receivers, trackers, dock and bootloader: read and write access for the logged-in user.\n"
            "# Save as /etc/udev/rules.d/70-korvane.rules, then run\n"
            "#   sudo udevadm control --reload-rules && sudo udevadm trigger\n"
            "# and plug the devices in again.\n"
            "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"7690\", MODE=\"0660\", "
            "TAG+=\"uaccess\"\n"
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"7690\", MODE=\"0660\", "
            "TAG+=\"uaccess\"\n"
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"7692\", MODE=\"0660\", "
            "TAG+=\"uaccess\"\n"
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", MODE=\"0660\", "
            "TAG+=\"uaccess\"\n"
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1915\", ATTRS{idProduct}==\"521f\", MODE=\"0660\", "
            "TAG+=\"uaccess\"\n");
}

}  // namespace
}  // namespace korvane::input
