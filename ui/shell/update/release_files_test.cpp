#include "ui/shell/update/release_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "ui/shell/update/testing/release_archive.h"

namespace korvane::shell::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

TEST(ExtractRelease, KeepsFilesLinksAndModes) {
  testing::TempDir dir;
  auto archive = testing::make_tar_gz({
      {"./", "", Kind::folder, 0755},
      {"./bin/run", "#!/bin/sh\n", Kind::file, 04755},
      {"./bin/alias", "run", Kind::symlink},
      {"./data/up", "../bin/run", Kind::symlink},
      {"loose.txt", "text"},
  });
  ASSERT_TRUE(extract_release(archive, dir.path()));
  EXPECT_EQ(dir.read("bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("bin/alias"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("data/up"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("loose.txt"), "text");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bin/run").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID);
}

TEST(ExtractRelease, RefusesEntriesLeavingTheFolder) {
  struct Case {
    ArchiveEntry entry;
    const char* error;
  } cases[] = {
      {{"/etc/evil", "x"}, "unsafe name"},
      {{"../evil", "x"}, "unsafe name"},
      {{"a/../../evil", "x"}, "unsafe name"},
      {{"out", "/etc/passwd", Kind::symlink}, "leading out"},
      {{"a/out", "../../x", Kind::symlink}, "leading out"},
      {{"hard", "other", Kind::hardlink}, "hard link"},
      {{"pipe", "", Kind::fifo}, "neither a file"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directories(dir / "x");
    auto result = extract_release(testing::make_tar_gz({c.entry}), dir / "x");
    ASSERT_FALSE(result) << c.entry.name;
    EXPECT_NE(result.error().text().find(c.error), std::string::npos) << result.error().text();
    EXPECT_FALSE(fs::exists(dir / "evil"));
  }
  testing::TempDir dir;
  std::vector<uint8_t> garbage{0x1f, 0x8b, 1, 2, 3};
  EXPECT_FALSE(extract_release(garbage, dir.path()));
}

// Every failed preparation leaves the folder that holds the install tree as it was.
TEST(PrepareRelease, ChecksTheReleaseAndCleansUp) {
  testing::TempDir dir;
  const fs::path tree = dir / "korvane";
  fs::create_directories(tree);
  dir.write("korvane/korvane_ui", "old");

  auto missing_driver = testing::release_tree("new");
  missing_driver.pop_back();
  for (const auto& bad : {missing_driver, std::vector<ArchiveEntry>{{"../x", "x"}}}) {
    auto result = prepare_release(testing::make_tar_gz(bad), tree);
    ASSERT_FALSE(result);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  auto folder = prepare_release(testing::make_tar_gz(testing::release_tree("new")), tree);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(folder->parent_path(), dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dir.read("korvane/korvane_ui"), "old");
}

}  // namespace
}  // namespace korvane::shell::update
