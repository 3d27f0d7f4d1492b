/*
 * Tests the updater against a local HTTPS server that serves signed manifests and in-memory
 * release archives. The Updater fixture points both endpoints at that server, trusts its CA and
 * signs with a fresh minisign key. It also keeps the install tree, the state file and a fake
 * process table in a temporary folder, and counts exit_program calls instead of ending.
 * Table-driven tests cover find_release, check_update and download failures. Other tests run
 * install_update on threads and poll the shared UpdateState. Routed registers the update commands
 * in a CommandTable and checks the answers the page receives, including argument errors.
 */
#include "ui/shell/update/updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "tests/support/https_server.h"
#include "ui/shell/update/commands.h"
#include "ui/shell/update/testing/release_archive.h"
#include "ui/shell/update/testing/signing.h"

namespace korvane::shell::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpsAnswer;

// The manifest paths behind the normal and the rollback endpoint.
constexpr const char* kLatest = "/server/latest.json";
constexpr const char* kPrevious = "/server/previous/latest.json";

class Updater : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::HttpsServer server;
  testing::MinisignPair key = testing::MinisignPair::make();
  UpdaterConfig config;
  // The state file lives under dir/state. A refused install is expected to leave that folder
  // absent, so nothing is written before the first persist.
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>(dir / "state/update-state.json");
  // Atomic because exit_program may be called from an install thread.
  std::atomic<int> exits{0};

  void SetUp() override {
    config.endpoints = {server.url(kLatest)};
    config.rollback_endpoint = server.url(kPrevious);
    config.public_key = key.public_key_setting();
    config.current_version = "0.18.2";
    config.user_agent = "korvane-test";
    config.ca_file = server.ca_file();
    config.install_tree = dir / "install/korvane";
    // An empty process table, so the is_steamvr_running check finds nothing unless a test writes a
    // comm file.
    config.proc_root = dir / "proc";
    config.exit_program = [this] { ++exits; };
    fs::create_directories(config.install_tree);
    fs::create_directories(config.proc_root);
  }

  json entry(const std::vector<uint8_t>& archive, const std::string& path = "/release.tar.gz") {
    // Signed with the fixture key in the default prehashed mode, over the exact archive bytes
    // served.
    return {{"url", server.url(path)}, {"signature", key.sign(archive)}};
  }
  void manifest(const char* path, json m) { server.answer(path, HttpsAnswer::ok(m.dump())); }
  // A manifest of `version` offering `archive` for this platform, and the archive itself.
  // `signed_wrongly`: the signature (of the right key) is of other bytes, so the download runs to
  // its end and then fails with "signature".
  std::vector<uint8_t> publish(const char* path, const std::string& version, HttpsAnswer download = {},
                               bool signed_wrongly = false) {
    // The release's program is the script "#!/bin/sh\n", and the installer is the stub that exits
    // 0.
    auto archive = testing::make_tar_gz(testing::release_tree("#!/bin/sh\n"));
    json offered = entry(archive);
    // The same key over three other bytes: decoding passes, and the mismatch appears only after
    // the whole download.
    if (signed_wrongly) offered["signature"] = key.sign(std::vector<uint8_t>{1, 2, 3});
    manifest(path, {{"version", version}, {"platforms", {{"linux-x86_64-tar", offered}}}});
    // The caller's pacing options (piece size, delay, stall, no length) are kept; only the body is
    // replaced by the archive.
    download.body = std::string(archive.begin(), archive.end());
    server.answer("/release.tar.gz", download);
    return archive;
  }
  std::optional<Persisted> saved() {
    auto text = dir.read("state/update-state.json");
    // nullopt when the state file is missing or does not read as update state.
    if (text.empty()) return std::nullopt;
    auto read = read_update_state(text);
    return read ? std::optional(*read) : std::nullopt;
  }
  size_t private_folders() {
    size_t n = 0;
    // Counts entries beside the install tree, i.e. unpacked release folders left behind. Failure
    // tests expect 0.
    for (const auto& e : fs::directory_iterator(dir / "install")) n += e.path().filename() != "korvane";
    return n;
  }
};

// A one-line summary that table cases compare by prefix, so error details need only their start.
std::string describe(const LookupResult& r) {
  if (auto* e = std::get_if<UpdateError>(&r)) return e->code + ": " + e->detail;
  if (auto* f = std::get_if<FoundRelease>(&r)) return f->version + " from " + f->current + " at " + f->url;
  return "none";
}

TEST_F(Updater, FindReleaseTable) {
  const std::string ok_entry = json{{"url", "https://h.example/tar"}, {"signature", "s"}}.dump();
  const std::string plain_entry = json{{"url", "https://h.example/plain"}, {"signature", "s"}}.dump();
  // The cases run in order on one server, each replacing the manifest asked for. "pre-release
  // rollback" uses a plain "linux-x86_64" key with no "-tar" entry, and is still offered from that
  // entry.
  struct Case {
    const char* name;
    HttpsAnswer answer;  // of the manifest asked for
    bool rollback;
    std::string expected;  // describe() of the result, or its start for errors
  } cases[] = {
      {"204", {.status = 204}, false, "none"},
      {"204 rollback", {.status = 204}, true, "none"},
      {"404", {.status = 404}, false, "network: Could not fetch a valid release JSON from the remote"},
      {"same version", HttpsAnswer::ok(R"({"version":"0.18.2","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"),
       false, "none"},
      {"same version rollback",
       HttpsAnswer::ok(R"({"version":"0.18.2","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"), true, "none"},
      {"newer", HttpsAnswer::ok(R"({"version":"0.19.0","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"), false,
       "0.19.0 from 0.18.2 at https://h.example/tar"},
      {"newer in rollback",
       HttpsAnswer::ok(R"({"version":"0.19.0","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"), true, "none"},
      {"older in rollback",
       HttpsAnswer::ok(R"({"version":"0.18.1","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"), true,
       "0.18.1 from 0.18.2 at https://h.example/tar"},
      {"leading v", HttpsAnswer::ok(R"({"version":"v0.19.0","platforms":{"linux-x86_64-tar":)" + ok_entry + "}}"),
       false, "0.19.0 from 0.18.2 at https://h.example/tar"},
      {"pre-release", HttpsAnswer::ok(R"({"version":"0.18.2-beta.1","platforms":{"linux-x86_64":)" + ok_entry + "}}"),
       false, "none"},
      {"pre-release rollback",
       HttpsAnswer::ok(R"({"version":"0.18.2-beta.1","platforms":{"linux-x86_64":)" + plain_entry + "}}"), true,
       "0.18.2-beta.1 from 0.18.2 at https://h.example/plain"},
      {"other platforms only",
       HttpsAnswer::ok(R"({"version":"0.19.0","platforms":{"windows-x86_64":)" + ok_entry + "}}"), false,
       "unsupported: None of the fallback platforms"},
      {"older without entry", HttpsAnswer::ok(R"({"version":"0.17.0","platforms":{}})"), false, "none"},
      {"top-level installer", HttpsAnswer::ok(R"({"version":"0.19.0","url":"https://h.example/top","signature":"s"})"),
       false, "0.19.0 from 0.18.2 at https://h.example/top"},
      {"url without signature", HttpsAnswer::ok(R"({"version":"0.19.0","url":"https://h.example/top"})"), false,
       "install: the `signature` field was not set on the updater response"},
      {"bad pub_date", HttpsAnswer::ok(R"({"version":"0.19.0","pub_date":"yesterday","platforms":{}})"), false,
       "install: invalid value for `pub_date`: "},
      {"not JSON", HttpsAnswer::ok("<html>"), false, "network: "},
  };
  for (const auto& c : cases) {
    // Only the manifest of the mode under test is replaced; the other keeps whatever an earlier
    // case served.
    server.answer(c.rollback ? kPrevious : kLatest, c.answer);
    auto found = describe(find_release(config, c.rollback));
    EXPECT_TRUE(found.starts_with(c.expected)) << c.name << ": " << found;
  }

  UpdaterConfig insecure = config;
  // A non-https normal endpoint is refused before any request, with code "install".
  insecure.endpoints = {"http://127.0.0.1:1/server/latest.json"};
  EXPECT_EQ(describe(find_release(insecure, false)),
            "install: The configured updater endpoint must use a secure protocol like `https`.");
  insecure.rollback_endpoint = "http://127.0.0.1:1/server/previous/latest.json";
  // The rollback endpoint is checked by check_url in rollback mode only; its refusal also starts
  // with "install: ".
  EXPECT_TRUE(describe(find_release(insecure, true)).starts_with("install: "));
  UpdaterConfig unreachable = config;
  // Expects nothing to listen on loopback port 1, so the connection fails without a status and is
  // reported as "network".
  unreachable.endpoints = {"https://127.0.0.1:1/server/latest.json"};
  EXPECT_TRUE(describe(find_release(unreachable, false)).starts_with("network: "))
      << describe(find_release(unreachable, false));
  // Every request made above was a manifest request carrying the configured user agent and the
  // JSON accept header.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.user_agent, "korvane-test");
    EXPECT_EQ(request.accept, "application/json");
  }
}

TEST_F(Updater, CheckDescribesTheOffer) {
  struct Case {
    std::optional<std::string> stored_skip;
    json notes;
    std::string version;
    bool skipped;
    json answer_notes;
  } cases[] = {
      {"0.19.0", "Fixes", "0.19.0", true, "Fixes"},
      {"v0.19.0", nullptr, "0.19.0", false, nullptr},
      {std::nullopt, " \n\t\u3000\n", "v0.19.0", false, nullptr},
      {std::nullopt, "\n\nFixes\n\n", "0.19.0", false, "\n\nFixes\n\n"},
  };
  for (const auto& c : cases) {
    // Written without the lock because no other thread runs here.
    state->guarded.persisted.skipped = c.stored_skip;
    manifest(kLatest, {{"version", c.version}, {"notes", c.notes}, {"url", "https://h.example/r"}, {"signature", "s"}});
    auto info = check_update(config, *state, false);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(write_update_info(**info).dump(),
              (nlohmann::ordered_json{
                   {"version", "0.19.0"}, {"current", "0.18.2"}, {"notes", c.answer_notes}, {"skipped", c.skipped}})
                  .dump());
  }
  server.answer(kLatest, {.status = 204});
  // 204 answers ok with no offer, which the page sees as null.
  auto none = check_update(config, *state, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Updater, NothingToInstallIsUnavailableAndClearsPending) {
  testing::LogCapture logs;
  server.answer(kLatest, {.status = 204});
  auto failure = install_update(config, *state, false);
  EXPECT_EQ(failure, (UpdateError{"unavailable", "no signed version to install for this platform"}));
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "Update not installed (unavailable): no signed version to install for this platform"));
  // The state file exists because fail_install persists the cleared pending attempt even though
  // nothing was downloaded.
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->pending, std::nullopt);
  EXPECT_EQ(update_status(*state).phase, UpdatePhase::idle);
}

TEST_F(Updater, SteamVrRunningRefusesQuietly) {
  testing::LogCapture logs;
  publish(kLatest, "0.19.0");
  // A fake process 4242 whose comm is vrserver makes the is_steamvr_running check answer true.
  dir.write("proc/4242/comm", "vrserver\n");
  EXPECT_EQ(install_update(config, *state, false), (UpdateError{"steamvr_running", "vrserver.exe is running"}));
  // The refusal happens before any log line, state write or request.
  EXPECT_TRUE(logs.records().empty());
  EXPECT_FALSE(fs::exists(dir / "state"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(update_status(*state).phase, UpdatePhase::idle);
}

TEST_F(Updater, TwoInstallsAtOnceOneIsBusy) {
  // The first download is slow and wrongly signed, so it ends in "signature".
  publish(kLatest, "0.19.0", {.piece_size = 1024, .piece_delay = std::chrono::milliseconds(40)}, true);
  std::optional<UpdateError> results[2];
  std::thread a([&] { results[0] = install_update(config, *state, false); });
  std::thread b([&] { results[1] = install_update(config, *state, false); });
  a.join();
  b.join();
  std::vector<std::string> codes{results[0]->code, results[1]->code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"busy", "signature"}));
}

TEST_F(Updater, ProgressWithoutAnnouncedSize) {
  auto archive = publish(kLatest, "0.19.0",
                         {.no_length = true, .piece_size = 32, .piece_delay = std::chrono::milliseconds(20)}, true);
  std::thread install([&] { (void)install_update(config, *state, false); });
  bool seen_growing = false;
  // Polls for up to 400 × 5 ms = 2 s for a status that is downloading with bytes counted and a
  // null total.
  for (int i = 0; i < 400 && !seen_growing; ++i) {
    auto status = write_update_status(update_status(*state));
    seen_growing = status["phase"] == "downloading" && status["downloaded"] > 0 && status["total"].is_null();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  install.join();
  EXPECT_TRUE(seen_growing);
  auto status = update_status(*state);
  // The downloaded count is the whole archive, because progress is counted before the signature is
  // judged.
  EXPECT_EQ(status.downloaded, archive.size());
  EXPECT_EQ(status.total, std::nullopt);
}

TEST_F(Updater, DownloadFailures) {
  auto archive = testing::make_tar_gz(testing::release_tree("#!/bin/sh\n"));
  auto tampered = archive;
  // Flips the lowest bit of the middle byte. The archive still downloads in full, but its
  // signature no longer verifies.
  tampered[tampered.size() / 2] ^= 1;
  const std::string body(archive.begin(), archive.end());
  struct Case {
    const char* name;
    std::string signature;
    HttpsAnswer download;
    std::string code;
    std::string detail;  // its start
  } cases[] = {
      {"tampered", key.sign(archive), HttpsAnswer::ok(std::string(tampered.begin(), tampered.end())), "signature",
       "the signature of the file does not verify"},
      {"other key", testing::MinisignPair::make().sign(archive), HttpsAnswer::ok(body), "signature",
       "the signature was made with the key"},
      {"cut short", key.sign(archive), {.body = body, .cut_after = body.size() / 2}, "network", ""},
      {"not found",
       key.sign(archive),
       {.status = 404},
       "network",
       "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    // Each case serves a plain "linux-x86_64" entry at /r with that case's signature.
    manifest(kLatest, {{"version", "0.19.0"},
                       {"platforms", {{"linux-x86_64", {{"url", server.url("/r")}, {"signature", c.signature}}}}}});
    server.answer("/r", c.download);
    auto failure = install_update(config, *state, false);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->code, c.code) << c.name << ": " << failure->detail;
    EXPECT_TRUE(failure->detail.starts_with(c.detail)) << c.name << ": " << failure->detail;
    // After every failure: no pending attempt, idle phase and no unpacked folder; exits stays 0 at
    // the end.
    EXPECT_EQ(saved()->pending, std::nullopt) << c.name;
    EXPECT_EQ(update_status(*state).phase, UpdatePhase::idle);
    EXPECT_EQ(private_folders(), 0u) << c.name;
  }
  EXPECT_EQ(exits, 0);
}

// A server that goes silent ends the request once the stall limit passed (the overall limits are
// hours away), as a network failure the page can try again, at check and at install.
TEST_F(Updater, StalledTransfersEndAsNetworkFailures) {
  // One second instead of the 30 s default keeps the stall cases short.
  config.stall_timeout = std::chrono::seconds(1);
  // A listener whose connections nobody takes: the TLS handshake never gets an answer.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string unanswered = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kLatest;

  const std::string body = R"({"version":"0.19.0","url":"https://h.example/r","signature":"s"})";
  struct Case {
    const char* name;
    std::string endpoint;
    HttpsAnswer manifest;
  } manifests[] = {
      {"head only", server.url(kLatest), {.body = body, .stall_after = 0}},
      {"no handshake", unanswered, {}},
  };
  // Each case must fail as "network" both at check and at install, and the install must return the
  // phase to idle.
  for (const auto& c : manifests) {
    server.answer(kLatest, c.manifest);
    config.endpoints = {c.endpoint};
    auto checked = check_update(config, *state, false);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, "network") << c.name << ": " << checked.error().detail;
    auto failure = install_update(config, *state, false);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->code, "network") << c.name << ": " << failure->detail;
    EXPECT_EQ(update_status(*state).phase, UpdatePhase::idle) << c.name;
  }
  ::close(silent);

  config.endpoints = {server.url(kLatest)};
  // The server sends 100 bytes of the archive and then goes silent. The download fails with the
  // client's "too slow" message, having counted exactly 100 bytes.
  auto archive = publish(kLatest, "0.19.0", {.stall_after = 100});
  ASSERT_GT(archive.size(), 100u);
  auto failure = install_update(config, *state, false);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "network");
  EXPECT_NE(failure->detail.find("too slow"), std::string::npos) << failure->detail;
  auto status = update_status(*state);
  EXPECT_EQ(status.phase, UpdatePhase::idle);
  EXPECT_EQ(status.downloaded, 100u);
  EXPECT_EQ(saved()->pending, std::nullopt);
  EXPECT_EQ(private_folders(), 0u);
  EXPECT_EQ(exits, 0);
}

TEST_F(Updater, RollbackInstallRecordsTheAttemptAndStartsTheInstaller) {
  // A successful rollback install: the offer comes from the previous-release manifest, and 0.18.1
  // is older than 0.18.2.
  publish(kPrevious, "0.18.1");
  auto failure = install_update(config, *state, true);
  EXPECT_EQ(failure, std::nullopt) << failure->detail;
  // exit_program was called once and returned, so install_update answered no failure and the phase
  // stays "installing".
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(saved()->pending, (Attempt{"0.18.2", "0.18.1"}));
  // The last request was the download, with the octet-stream accept header.
  EXPECT_EQ(server.requests().back().accept, "application/octet-stream");
  auto status = update_status(*state);
  EXPECT_EQ(status.phase, UpdatePhase::installing);
  // The announced length became the total, so it equals the bytes counted.
  EXPECT_EQ(status.total, status.downloaded);
}

// ----- the page's calls -----

class Routed : public Updater {
 protected:
  CommandTable table;
  std::vector<std::string> opened;

  void SetUp() override {
    Updater::SetUp();
    UpdateCommands commands;
    // The commands get a copy of the fixture's config, made after Updater::SetUp filled it, and
    // share the fixture's state.
    commands.config = std::make_shared<UpdaterConfig>(config);
    commands.state = state;
    // Runs each task inline, so every invoke has answered by the time call returns.
    commands.spawn = [](std::function<void()> task) { task(); };
    commands.downloads_url = "https://www.korvane.example/firmware";
    commands.open = [this](std::string_view uri) -> Status {
      opened.emplace_back(uri);
      // The first open succeeds and the second fails, which gives the two open_downloads cases.
      if (opened.size() > 1) return fail("no browser");
      return {};
    };
    register_update_commands(table, std::move(commands));
  }

  std::string call(std::string_view name, const json& args) {
    std::string answer;
    // Flattens the callback's result to "ok <json>" or "error <json>" for exact comparison.
    table.invoke(name, args, [&](CommandResult r) { answer = r ? "ok " + r->dump() : "error " + r.error().dump(); });
    return answer;
  }
};

// The normal manifest answers 204; the previous manifest offers 0.18.1.
TEST_F(Routed, Table) {
  server.answer(kLatest, {.status = 204});
  server.answer(kPrevious, HttpsAnswer::ok(R"({"version":"0.18.1","url":"https://h.example/r","signature":"s"})"));
  struct Case {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"check_update", json::object(), "ok null"},
      {"check_update", {{"rollback", nullptr}}, "ok null"},
      {"check_update", {{"rollback", false}, {"extra", 1}}, "ok null"},
      {"check_update",
       {{"rollback", true}},
       R"(ok {"version":"0.18.1","current":"0.18.2","notes":null,"skipped":false})"},
      {"install_update",
       {{"rollback", "true"}},
       R"(error "invalid args `rollback` for command `install_update`: invalid type: string \"true\", expected a boolean")"},
      {"check_update",
       {{"rollback", 1}},
       R"(error "invalid args `rollback` for command `check_update`: invalid type: integer `1`, expected a boolean")"},
      {"install_update", json::binary({1, 2}),
       R"(error "command install_update expected a value for key rollback but the IPC call used a bytes payload")"},
      {"update_status", json::binary({1}),
       R"(ok {"phase":"idle","downloaded":0,"total":null,"outcome":null,"previous":null})"},
      {"Check_Update", json::object(), R"(error "Command Check_Update not found")"},
      {"open_downloads", json::object(), "ok null"},
      {"open_downloads", json::object(), R"(error "no browser")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://www.korvane.example/firmware", "https://www.korvane.example/firmware"}));
  // The refused install asked the server nothing and left the phase alone.
  EXPECT_EQ(server.requests().size(), 4u);
  // Four requests: the three normal checks and the one rollback check. The install refused for its
  // argument made none.
  EXPECT_EQ(update_status(*state).phase, UpdatePhase::idle);

  UpdateCommands bare;
  // With an empty UpdateCommands, route_command returns false for a name it does not handle.
  EXPECT_FALSE(route_command(bare, "test_echo", json::object(), [](CommandResult) {}));
}

}  // namespace
}  // namespace korvane::shell::update
