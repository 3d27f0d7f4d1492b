#include "server/input/usb_ids.h"

#include <fmt/format.h>

namespace korvane::input {

// Receivers are HID devices that hidapi opens for reading and writing; the consoles of receivers,
// trackers, the dock's ports and the Nordic bootloader are USB serial ports. By default only root may
// open either. "uaccess" lets logind hand them to whoever sits at the machine (it must sort before
// 73-seat-late).
std::string udev_rules() {
  std::string out =
      "# Korvane USB receivers, trackers, dock and bootloader: read and write access for the logged-in user.\n"
      "# Save as /etc/udev/rules.d/70-korvane.rules, then run\n"
      "#   sudo udevadm control --reload-rules && sudo udevadm trigger\n"
      "# and plug the devices in again.\n";
  for (const UdevDevice& device : kUdevDevices) {
    out += fmt::format(
        "SUBSYSTEM==\"{}\", ATTRS{{idVendor}}==\"{:04x}\", ATTRS{{idProduct}}==\"{:04x}\", MODE=\"0660\", "
        "TAG+=\"uaccess\"\n",
        device.subsystem, device.id.vendor, device.id.product);
  }
  return out;
}

}  // namespace korvane::input
