/*
 * Finds removable mounted volumes on Linux. parse_mount_table splits each mount-table line into
 * its first two blank-separated fields and unescapes their octal escapes. removable_mount_points
 * keeps only the devices under /dev that the source calls removable, then sorts them and drops
 * duplicates. The system source reads /proc/self/mounts and asks sysfs, through the device's
 * canonical block node, whether its disk is removable or sits on USB.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "server/platform/drives.h"
#include "server/platform/files.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Undoes the mount table's octal escapes ("\040" for a space); anything else stays as it is.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  // Limiting the first digit to 0–3 keeps the value at or below octal 377, which is 255. For
  // example, "\040" is 4×8 = 32.
  auto high = [](char c) { return c >= '0' && c <= '3'; };  // the first digit keeps it below 256
  auto digit = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    // Three digits must follow the backslash. A short or non-octal sequence such as "\9" is copied
    // unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && high(field[i + 1]) && digit(field[i + 2]) && digit(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

bool read_flag(const fs::path& file) {
  auto text = read_file(file);
  // A missing or empty file reads as false; only a leading '1' counts.
  return text && !text->empty() && (*text)[0] == '1';
}

// sysfs: /sys/class/block/<name> links into the device tree; a partition's parent is the disk,
// which holds "removable"; a device on USB has a "usbN" folder on its path.
bool sysfs_removable(const std::string& device) {
  if (!device.starts_with("/dev/")) return false;
  std::error_code ec;
  // Resolves links in the device path, so the block name taken from its filename is the kernel's
  // own, e.g. "sdb1".
  fs::path dev = fs::canonical(device, ec);
  if (ec) return false;
  fs::path node = fs::canonical(fs::path("/sys/class/block") / dev.filename(), ec);
  if (ec) return false;
  // A partition's node has a "partition" file. Its parent directory is the whole disk, which holds
  // the "removable" flag.
  if (fs::exists(node / "partition", ec)) node = node.parent_path();
  if (read_flag(node / "removable")) return true;
  // Walks every component of the resolved sysfs path, looking for a USB bus directory.
  for (const auto& part : node)
    if (part.string().starts_with("usb")) return true;
  return false;
}

}  // namespace

std::vector<MountedVolume> parse_mount_table(std::string_view text) {
  std::vector<MountedVolume> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; taking it empties the text and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (fields.size() < 2) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // A blank line, or a line with a single field, ends with fewer than two fields and is
      // skipped.
      if (i == line.size()) break;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() == 2) out.push_back({unescape(fields[0]), unescape(fields[1])});
  }
  return out;
}

DriveSource system_drive_source() {
  return {.mount_table = [] { return read_file("/proc/self/mounts"); }, .removable = sysfs_removable};
}

std::vector<std::string> removable_mount_points(const DriveSource& source) {
  auto table = source.mount_table();
  // An unreadable table gives an empty list, not an error.
  if (!table) return {};
  std::vector<std::string> out;
  for (auto& volume : parse_mount_table(*table))
    if (volume.device.starts_with("/dev/") && source.removable(volume.device))
      out.push_back(std::move(volume.mount_point));
  // Sorting puts equal mount points side by side, so unique removes a mount listed twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace korvane::platform
