/*
 * Walks driver_folder_in from no resources through an empty folder and a bare driver folder to one
 * holding the manifest, which alone yields a path.
 */
#include "ui/shell/setup.h"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace korvane::shell {
namespace {

TEST(DriverFolder, OnlyWithItsManifest) {
  testing::TempDir dir;
  EXPECT_FALSE(driver_folder_in(std::nullopt));
  EXPECT_FALSE(driver_folder_in(dir.path()));
  std::filesystem::create_directories(dir / "driver/korvane");
  EXPECT_FALSE(driver_folder_in(dir.path()));
  dir.write("driver/korvane/driver.vrdrivermanifest", "{}");
  EXPECT_EQ(driver_folder_in(dir.path()), dir / "driver/korvane");
}

}  // namespace
}  // namespace korvane::shell
