// The install from start to end: a probe process downloads a signed release of a stub tree from
// the loopback server, starts the real installer and ends; the installer swaps the folders and
// starts the stub program.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.h"
#include "server/platform/files.h"
#include "tests/support/https_server.h"
#include "ui/shell/update/minisign.h"
#include "ui/shell/update/release_files.h"
#include "ui/shell/update/testing/release_archive.h"
#include "ui/shell/update/testing/signing.h"
#include "ui/shell/update_state.h"

// Declared here so that posix_spawn can pass this test's environment on to the probe.
extern char** environ;

namespace korvane::shell::update {
namespace {

namespace fs = std::filesystem;

// The members are built in declaration order, and install and tree depend on it: each is made from
// the member above it.
struct InstallRun {
  testing::TempDir base;
  testing::HttpsServer server;
  testing::MinisignPair key = testing::MinisignPair::make();
  fs::path install = base / "install";
  fs::path tree = install / "korvane";

  InstallRun() {
    // The old tree holds a program file and a driver manifest. The CA copy is what lets the probe
    // trust the loopback server.
    fs::create_directories(tree / "driver/korvane");
    base.write("install/korvane/korvane_ui", "old program");
    base.write("install/korvane/driver/korvane/driver.vrdrivermanifest", "{}");
    fs::copy_file(server.ca_file(), base / "ca.pem");
    fs::create_directories(base / "state");
  }

  void publish(const std::string& program_script) {
    // The release's program is the given script and its installer is the built one named by
    // KORVANE_INSTALLER. The manifest's signature covers exactly the archive bytes that are
    // served.
    auto archive = testing::make_tar_gz(testing::release_tree(program_script, KORVANE_INSTALLER));
    std::string body(archive.begin(), archive.end());
    nlohmann::json manifest{
        {"version", "0.19.0"},
        {"platforms",
         {{"linux-x86_64-tar", {{"url", server.url("/korvane.tar.gz")}, {"signature", key.sign(archive)}}}}}};
    server.answer("/server/latest.json", testing::HttpsAnswer::ok(manifest.dump()));
    server.answer("/korvane.tar.gz", testing::HttpsAnswer::ok(body));
  }

  // Runs the probe to its end and gives its exit code.
  int run_probe(bool as_nobody) {
    // The probe takes these positionally: server address, public key setting, CA file, tree, state
    // file, exit marker and result file.
    std::vector<std::string> args{KORVANE_INSTALL_PROBE,
                                  "https://127.0.0.1:" + std::to_string(server.port()),
                                  key.public_key_setting(),
                                  (base / "ca.pem").string(),
                                  tree.string(),
                                  (base / "state/update-state.json").string(),
                                  (base / "exited").string(),
                                  (base / "result.json").string()};
    if (as_nobody) args.push_back("--as-nobody");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] also serves as the program path. A failed spawn gives -1, and so does a probe that
    // did not exit normally.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Counts entries in the install folder that carry the private update folder prefix, meaning the
  // ones a preparation or install left behind.
  size_t private_folders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(install))
      n += e.path().filename().string().starts_with(".korvane-update-");
    return n;
  }
};

// Polls up to 200 times at 50 ms, about ten seconds, because the installer and the new program
// keep running after the probe has ended.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

TEST(InstallEndToEnd, SwapsTheTreeAndStartsTheNewProgramAfterTheOldEnded) {
  InstallRun run;
  const std::string ran = (run.base / "ran").string();
  const std::string exited = (run.base / "exited").string();
  const std::string fds = (run.base / "fds").string();
  // The stub lists its open descriptors and writes "after" only if the exited marker already
  // exists when it starts, which shows it ran after the old program ended.
  const std::string script = "#!/bin/sh\nls -l /proc/self/fd > '" + fds + "'\nif [ -e '" + exited +
                             "' ]; then echo after > '" + ran + "'; else echo before > '" + ran + "'; fi\n";
  run.publish(script);

  ASSERT_EQ(run.run_probe(false), 0) << run.base.read("result.json");
  ASSERT_TRUE(wait_for_file(ran));
  EXPECT_EQ(run.base.read("ran"), "after\n");
  // Nothing of the old program reaches the new one through the installer: no socket, only the
  // standard streams (and the listing's own folder).
  const std::string listed = run.base.read("fds");
  EXPECT_EQ(listed.find("socket:"), std::string::npos) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 5) << listed;  // "total 0" and four
  EXPECT_EQ(run.base.read("install/korvane/korvane_ui"), script);
  EXPECT_TRUE(fs::exists(run.tree / "korvane-installer"));
  // Removal of the private folder can finish after the new program has run, so it is polled for up
  // to five seconds.
  for (int i = 0; i < 100 && run.private_folders() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(run.private_folders(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(run.tree.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // the new tree takes the old tree's permissions

  // Once the install has started, the state file must hold the attempt from 0.18.2 to 0.19.0 as
  // pending.
  auto state = read_update_state(run.base.read("state/update-state.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pending, (Attempt{"0.18.2", "0.19.0"}));
}

TEST(InstallEndToEnd, UnwritableInstallFolderChangesNothing) {
  InstallRun run;
  run.publish("#!/bin/sh\n");
  // Under root the base is handed to another owner first, so that the 0555 mode decides the
  // outcome when the probe runs with --as-nobody.
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(run.base.path()))
      (void)::chown(e.path().c_str(), 65534, 65534);
    (void)::chown(run.base.path().c_str(), 65534, 65534);
  }
  // With this mode no private folder can be created beside the tree. The mode is restored before
  // any assertion so the temporary folder can still be removed.
  fs::permissions(run.install, fs::perms(0555));
  const int code = run.run_probe(true);
  fs::permissions(run.install, fs::perms(0755));

  // The probe must give exit code 3 and an "install" error, and the tree, the private folders and
  // the pending attempt must all stay untouched.
  ASSERT_EQ(code, 3);
  auto error = nlohmann::json::parse(run.base.read("result.json"));
  EXPECT_EQ(error["code"], "install");
  EXPECT_EQ(run.base.read("install/korvane/korvane_ui"), "old program");
  EXPECT_EQ(run.private_folders(), 0u);
  auto state = read_update_state(run.base.read("state/update-state.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pending, std::nullopt);
}

// The release tool signs with minisign itself; what it makes must pass the updater's own check.
TEST(MakeRelease, SignsWhatTheUpdaterAccepts) {
  testing::TempDir dir;
  dir.write("tree/korvane_ui", "#!/bin/sh\n");
  dir.write("tree/korvane-installer", "#!/bin/sh\n");
  dir.write("tree/driver/korvane/driver.vrdrivermanifest", "{}");
  fs::permissions(dir / "tree/korvane_ui", fs::perms(0755));
  fs::permissions(dir / "tree/korvane-installer", fs::perms(0755));
  const std::string d = dir.path().string();
  // Makes a key pair without a password (-W) using the minisign tool itself, so the signature
  // comes from outside the updater's own code.
  ASSERT_EQ(std::system(("minisign -G -W -p '" + d + "/k.pub' -s '" + d + "/k.sec' >/dev/null").c_str()), 0);
  // The release tool takes the tree, secret key, version, base URL and output folder. The
  // manifest's URL must be that base joined with the archive's file name.
  ASSERT_EQ(std::system((std::string(KORVANE_MAKE_RELEASE) + " '" + d + "/tree' '" + d + "/k.sec' 0.19.0 " +
                         "https://releases.korvane.example/files '" + d + "/out' >/dev/null")
                            .c_str()),
            0);
  auto manifest = nlohmann::json::parse(dir.read("out/latest.json"));
  EXPECT_EQ(manifest["version"], "0.19.0");
  const auto& entry = manifest["platforms"]["linux-x86_64-tar"];
  EXPECT_EQ(entry["url"], "https://releases.korvane.example/files/korvane-0.19.0-linux-x86_64.tar.gz");
  const std::string archive = dir.read("out/korvane-0.19.0-linux-x86_64.tar.gz");
  const std::vector<uint8_t> bytes(archive.begin(), archive.end());
  const std::string key = testing::base64(dir.read("k.pub"));
  ASSERT_TRUE(verify_minisign(bytes, key, entry["signature"].get<std::string>()));
  fs::create_directories(dir / "install/korvane");
  // Preparing the signed archive checks that the tool's tree layout is one a preparation accepts.
  auto folder = prepare_release(bytes, dir / "install/korvane");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(dir.read((*folder / "korvane_ui").lexically_relative(dir.path()).string()), "#!/bin/sh\n");
}

}  // namespace
}  // namespace korvane::shell::update
