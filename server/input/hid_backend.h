// The HID library as the receiver threads use it: enumeration, opening by path, timed reads.
//
// Kept behind this interface so that tests drive the search and reader threads with fake devices;
// `make_hidraw_backend` is the real one (hidapi over Linux hidraw).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace korvane::input {

struct HidDeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string path;  // what `HidBackend::open` takes
  // Identifies the physical USB port and interface ("1-2.3:1.0"), which stays the same when the
  // device is plugged into the same port again; the path does not (/dev/hidrawN is renumbered).
  std::string key;
  std::optional<std::string> manufacturer;  // absent when missing or not valid text
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  int interface_number = -1;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;  // closes the device
  // Reads one input report into `buffer`, waiting at most `timeout`; 0 bytes on time-out. The
  // error holds the library's text.
  virtual Result<size_t> read(std::span<uint8_t> buffer, Duration timeout) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Starts the library; the error holds its text.
  virtual Status init() = 0;
  // Every HID device of `vendor_id`; the error holds the library's text.
  virtual Result<std::vector<HidDeviceInfo>> enumerate(uint16_t vendor_id) = 0;
  // The error holds the library's text (on Linux it names the cause, e.g. "Permission denied").
  virtual Result<std::unique_ptr<HidDevice>> open(const std::string& path) = 0;
};

std::shared_ptr<HidBackend> make_hidraw_backend();

// The USB port and interface of a device from its sysfs path: the last component shaped like
// "<bus>-<port>[.<port>...]:<config>.<interface>", or none (not a USB device).
std::optional<std::string> usb_interface_key(std::string_view sysfs_path);

// The key of a hidraw node ("/dev/hidraw3") read from `sysfs_root`/class/hidraw/<node>/device;
// the path itself when the device is not on USB.
std::string hidraw_port_key(const std::string& path, const std::string& sysfs_root = "/sys");

}  // namespace korvane::input
