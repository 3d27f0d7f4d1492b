/*
 * Checks parsing of mount-table text and the filtering of removable mount points, with fixed
 * tables and a scripted removable test.
 */
#include "server/platform/drives.h"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(MountTable, FieldsWithEscapedBlanks) {
  const std::string table =
      "/dev/sdb1 /media/user/NICE\\040NANO vfat rw,nosuid 0 0\n"
      "proc /proc proc rw 0 0\n"
      "\n"
      "lonely-field\n"
      "/dev/sdc1\t/media/a\\134b\\9 vfat rw 0 0";
  const std::vector<MountedVolume> expected = {
      {"/dev/sdb1", "/media/user/NICE NANO"}, {"proc", "/proc"}, {"/dev/sdc1", "/media/a\\b\\9"}};
  EXPECT_EQ(parse_mount_table(table), expected);
}

TEST(MountTable, RemovableMountPointsSortedOnce) {
  DriveSource source{.mount_table = []() -> Result<std::string> {
                       return "/dev/sdc1 /media/z vfat rw 0 0\n/dev/sdb1 /media/b vfat rw 0 0\n"
                              "/dev/sdb1 /media/b vfat rw 0 0\n/dev/sda2 / ext4 rw 0 0\n"
                              "tmpfs /media/t tmpfs rw 0 0\n";
                     },
                     .removable = [](const std::string& device) { return device != "/dev/sda2"; }};
  // sda2 is not removable, tmpfs is not under /dev, and the duplicate /media/b appears once, in
  // sorted order.
  EXPECT_EQ(removable_mount_points(source), (std::vector<std::string>{"/media/b", "/media/z"}));
}

}  // namespace
}  // namespace korvane::platform
