/*
 * Tests the file helpers in a temporary folder: replacing a file whole, keeping the old content
 * when the write fails, read errors, and the XDG rules of the folder lookup.
 */
#include "server/platform/files.h"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "server/platform/folders.h"

namespace korvane::platform {
namespace {

TEST(Files, AtomicWriteReplacesWholeFile) {
  testing::TempDir dir;
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "old").has_value());
  ASSERT_TRUE(write_file_atomic(path, "new content").has_value());
  EXPECT_EQ(read_file(path).value(), "new content");
  // A successful write leaves no temporary behind, because the rename moved it onto the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(Files, FailedWriteLeavesOldFile) {
  testing::TempDir dir;
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "old").has_value());
  // A folder where the temporary file would go makes the write fail before the rename.
  std::filesystem::create_directory(dir / "settings.json.tmp");
  EXPECT_FALSE(write_file_atomic(path, "new").has_value());
  EXPECT_EQ(read_file(path).value(), "old");
}

TEST(Files, ReadErrors) {
  testing::TempDir dir;
  EXPECT_FALSE(read_file(dir / "missing").has_value());
  // The folder itself opens, but it cannot be read as a file.
  EXPECT_FALSE(read_file(dir.path()).has_value());
}

TEST(Folders, XdgVariablesWin) {
  setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
  EXPECT_EQ(roaming_app_data(), std::filesystem::path("/tmp/xdg-config"));
  unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME gone, HOME plus ".config" is the fallback, and the SteamVR root follows
  // it.
  setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(roaming_app_data(), std::filesystem::path("/tmp/home/.config"));
  EXPECT_EQ(steamvr_config_root(), std::filesystem::path("/tmp/home/.config"));
}

}  // namespace
}  // namespace korvane::platform
