#include "ui/shell/update/release_files.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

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
      // Through another link of the archive, and back inside.
      {"./lib", "bin", Kind::symlink},
      {"./data/via", "../lib/../lib/run", Kind::symlink},
      {"loose.txt", "text"},
  });
  ASSERT_TRUE(extract_release(archive, dir.path()));
  EXPECT_EQ(dir.read("bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("bin/alias"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("data/up"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("data/via"), "#!/bin/sh\n");
  EXPECT_EQ(dir.read("loose.txt"), "text");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bin/run").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID);
}

// `error` is what the refusal says; none for an archive that stays inside and must be accepted.
TEST(ExtractRelease, RefusesEntriesLeavingTheFolder) {
  struct Case {
    std::vector<ArchiveEntry> entries;
    const char* error;
  } cases[] = {
      {{{"/etc/evil", "x"}}, "unsafe name"},
      {{{"../evil", "x"}}, "unsafe name"},
      {{{"a/../../evil", "x"}}, "unsafe name"},
      {{{"out", "/etc/passwd", Kind::symlink}}, "leading out"},
      {{{"a/out", "../../x", Kind::symlink}}, "leading out"},
      // Each link alone stays inside; "e" through "d" leads to the folder above.
      {{{"d", ".", Kind::symlink}, {"e", "d/..", Kind::symlink}}, "link \"e\" leading out"},
      {{{"e", "d/..", Kind::symlink}, {"d", ".", Kind::symlink}}, "link \"e\" leading out"},
      {{{"x/d", "..", Kind::symlink}, {"e", "x/d/../evil", Kind::symlink}}, "link \"e\" leading out"},
      {{{"a", "b", Kind::symlink}, {"b", "a", Kind::symlink}}, "leading out"},
      // A later folder of the same name replaces the link: "e" then leads to the top, inside.
      {{{"d", ".", Kind::symlink}, {"d/", "", Kind::folder}, {"e", "d/..", Kind::symlink}}, nullptr},
      {{{"hard", "other", Kind::hardlink}}, "hard link"},
      {{{"pipe", "", Kind::fifo}}, "neither a file"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directories(dir / "x");
    auto result = extract_release(testing::make_tar_gz(c.entries), dir / "x");
    if (!c.error) {
      EXPECT_TRUE(result) << c.entries.back().name << ": " << result.error().text();
      continue;
    }
    ASSERT_FALSE(result) << c.entries.back().name;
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

// Runs `work` in a child process as an ordinary user (root may enter any folder, so the
// permission cases need one), and gives its exit code: 0 when `work` answered true, 77 when no
// ordinary user could be taken. Under root, `dir` is handed to that user first.
int as_ordinary_user(const testing::TempDir& dir, const std::function<bool()>& work) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      (void)::lchown(e.path().c_str(), kNobody, kNobody);
    (void)::chown(dir.path().c_str(), kNobody, kNobody);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(77);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Folders that an ordinary user cannot enter or empty (mode 000, or 0500 holding files) go with
// the rest: from a refused release, and from the old tree after an install.
TEST(RemoveTree, LockedFoldersOfAReleaseAndOfTheOldTree) {
  const std::vector<ArchiveEntry> locked = {
      {"locked/", "", Kind::folder, 0}, {"locked/f", "x"}, {"locked/sub/", "", Kind::folder, 0}, {"locked/sub/g", "y"},
      {"ro/", "", Kind::folder, 0500},  {"ro/f", "x"},
  };
  testing::TempDir dir;
  const fs::path tree = dir / "install/korvane";
  fs::create_directories(tree);
  dir.write("install/korvane/korvane_ui", "old");
  auto release = testing::release_tree("#!/bin/sh\n");
  const int code = as_ordinary_user(dir, [&] {
    // A release without its program, holding locked folders: refused, nothing left.
    if (prepare_release(testing::make_tar_gz(locked), tree)) return false;
    // A good release over an old tree with locked folders: the old tree goes entirely.
    fs::create_directories(tree / "locked/sub");
    fs::create_directories(tree / "ro");
    std::ofstream(tree / "ro/f") << "x";
    fs::permissions(tree / "locked/sub", fs::perms::none);
    fs::permissions(tree / "locked", fs::perms::none);
    fs::permissions(tree / "ro", fs::perms(0500));
    auto folder = prepare_release(testing::make_tar_gz(release), tree);
    if (!folder) return false;
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    return static_cast<bool>(run_installer(ended, *folder, tree, std::chrono::seconds(5)));
  });
  if (code == 77) GTEST_SKIP() << "no ordinary user id could be taken for the permission cases";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(names_in(dir / "install"), std::vector<std::string>{"korvane"});
  EXPECT_EQ(dir.read("install/korvane/korvane_ui"), "#!/bin/sh\n");
}

// A program started here holds only standard input, output and error, whatever this process has
// open without close-on-exec (here a socket, as a server's listening one).
TEST(StartDetached, TheProgramGetsOnlyTheStandardStreams) {
  testing::TempDir dir;
  const int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 3);
  const fs::path out = dir / "fds";
  auto started =
      start_detached("/bin/sh", {"-c", "ls -l /proc/self/fd > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out.string()});
  ASSERT_TRUE(started) << started.error().text();
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(leaky);
  std::vector<std::string> fds;
  std::istringstream lines(dir.read("fds"));
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;  // the listing's own
    const size_t name = line.rfind(' ', arrow - 1);
    fds.push_back(line.substr(name + 1, arrow - name - 1));
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << dir.read("fds");
}

}  // namespace
}  // namespace korvane::shell::update
