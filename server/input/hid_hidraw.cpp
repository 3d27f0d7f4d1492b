// hidapi (hidraw backend) behind HidBackend.
#include <hidapi.h>

#include <climits>
#include <filesystem>
#include <regex>

#include "common/utf8.h"
#include "server/input/hid_backend.h"

namespace korvane::input {
namespace {

// hidapi hands out wide strings; a code point that is not valid Unicode makes the text invalid.
std::optional<std::string> utf8_from_wide(const wchar_t* w) {
  // A missing string reads as absent, the same as invalid text.
  if (!w) return std::nullopt;
  std::string out;
  for (; *w; ++w) {
    auto c = static_cast<uint32_t>(*w);
    // Values above U+10FFFF and UTF-16 surrogates are not code points, so the whole string is
    // rejected.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    append_utf8(out, c);
  }
  return out;
}

std::string error_text(const wchar_t* w, std::string_view fallback) {
  auto text = utf8_from_wide(w);
  // Falls back when the library gives no text, invalid text or empty text.
  return text && !text->empty() ? *text : std::string(fallback);
}

class HidrawDevice : public HidDevice {
 public:
  explicit HidrawDevice(hid_device* device) : device_(device) {}
  // The device is closed when its owner drops it, so each open handle is closed exactly once.
  ~HidrawDevice() override { hid_close(device_); }

  Result<size_t> read(std::span<uint8_t> buffer, Duration timeout) override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    // `hid_read_timeout` takes int milliseconds, so longer durations are clamped to INT_MAX; 1 h
    // is 3600000 ms and passes unchanged.
    int n = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
    if (n < 0) return fail(Error(error_text(hid_error(device_), "read error")));
    // Zero means the time-out passed without a report.
    return static_cast<size_t>(n);
  }

 private:
  hid_device* device_;
};

class HidrawBackend : public HidBackend {
 public:
  Status init() override {
    if (hid_init() != 0) return fail(Error(error_text(hid_error(nullptr), "hid_init failed")));
    return {};
  }

  Result<std::vector<HidDeviceInfo>> enumerate(uint16_t vendor_id) override {
    std::vector<HidDeviceInfo> out;
    // Product id 0 asks hidapi for every product of the vendor.
    hid_device_info* list = hid_enumerate(vendor_id, 0);
    if (!list) {
      // hidapi answers an empty bus with a null list too, and says so in its error text.
      auto text = error_text(hid_error(nullptr), "");
      if (text.empty() || text.starts_with("No HID devices")) return out;
      return fail(Error(text));
    }
    for (auto* d = list; d; d = d->next) {
      HidDeviceInfo info;
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      // A null path is kept as empty text.
      info.path = d->path ? d->path : "";
      info.key = hidraw_port_key(info.path);
      info.manufacturer = utf8_from_wide(d->manufacturer_string);
      info.product = utf8_from_wide(d->product_string);
      info.serial_number = utf8_from_wide(d->serial_number);
      info.interface_number = d->interface_number;
      out.push_back(std::move(info));
    }
    // Freed only after every field has been copied out.
    hid_free_enumeration(list);
    return out;
  }

  Result<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return fail(Error(error_text(hid_error(nullptr), "unknown error")));
    return std::make_unique<HidrawDevice>(device);
  }
};

}  // namespace

std::shared_ptr<HidBackend> make_hidraw_backend() { return std::make_shared<HidrawBackend>(); }

std::optional<std::string> usb_interface_key(std::string_view sysfs_path) {
  // Matches whole components such as "1-2.3:1.0"; a bus-port component like "1-2" lacks the
  // configuration part and does not match.
  static const std::regex usb_interface(R"(\d+-\d+(\.\d+)*:\d+\.\d+)");
  std::filesystem::path path(sysfs_path);
  std::optional<std::string> found;
  // Every component is tested and the last match wins, so the deepest USB interface in the path is
  // the key.
  for (const auto& part : path) {
    auto name = part.string();
    if (std::regex_match(name, usb_interface)) found = name;
  }
  return found;
}

std::string hidraw_port_key(const std::string& path, const std::string& sysfs_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The "device" link of the node's sysfs entry is resolved to its real path; a missing entry or
  // any other failure gives the path itself as key.
  auto device = fs::canonical(fs::path(sysfs_root) / "class/hidraw" / fs::path(path).filename() / "device", ec);
  if (ec) return path;
  return usb_interface_key(device.string()).value_or(path);
}

}  // namespace korvane::input
