// Removable volumes: where the system has mounted drives that can be unplugged.
//
// On Linux the mount table (/proc/self/mounts) names each mounted block device and its mount point;
// sysfs tells whether the device is removable or sits on USB. Mounting is the desktop's business
// (it automounts a plugged drive); nothing here mounts anything.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace korvane::platform {

struct MountedVolume {
  std::string device;       // "/dev/sdb1"
  std::string mount_point;  // "/media/user/NICENANO"
  friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

// The lines of a mount table in the /proc/self/mounts form: device, mount point, type, options,
// two numbers, separated by blanks, with blanks in fields escaped as octal ("\040"). Lines without
// two fields are skipped.
std::vector<MountedVolume> parse_mount_table(std::string_view text);

// Where the volumes come from; tests give a table and their own removable test.
struct DriveSource {
  // The mount table's text.
  std::function<Result<std::string>()> mount_table;
  // True when the block device (a /dev path) can be unplugged: removable media, or on USB.
  std::function<bool(const std::string& device)> removable;
};

// The machine's own mount table and sysfs.
DriveSource system_drive_source();

// The mount points of mounted removable block devices, in byte order of the mount point, each once.
// A table that cannot be read gives an empty list.
std::vector<std::string> removable_mount_points(const DriveSource& source);

}  // namespace korvane::platform
