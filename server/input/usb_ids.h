// The USB identities of the devices the program opens: the receivers (HID for the trackers'
// packets, a serial console beside it), a tracker plugged in by USB, the dock's serial bridge and
// the Nordic bootloader. Everything that recognises a device, and the udev rules that give the user
// access to them, is built from this one list.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvane::input {

struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

inline constexpr UsbId kReceiverUsb{0x1209, 0x7690};
inline constexpr UsbId kTrackerUsb{0x1209, 0x7692};
inline constexpr UsbId kDockUsb{0x1A86, 0x7523};
inline constexpr UsbId kNordicBootloaderUsb{0x1915, 0x521F};

// One device class that the user must be able to open: the kernel subsystem and its USB identity.
struct UdevDevice {
  const char* subsystem;
  UsbId id;
};
inline constexpr std::array<UdevDevice, 5> kUdevDevices{{{"hidraw", kReceiverUsb},
                                                         {"tty", kReceiverUsb},
                                                         {"tty", kTrackerUsb},
                                                         {"tty", kDockUsb},
                                                         {"tty", kNordicBootloaderUsb}}};

// The text of /etc/udev/rules.d/70-korvane.rules that `motion-tracker --udev` prints.
std::string udev_rules();

}  // namespace korvane::input
