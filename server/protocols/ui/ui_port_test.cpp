// The UI port over real sockets: HTTP answers, the choice of protocol, the Origin refusal, binding and
// accepting.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "server/protocols/ui/http_answer.h"
#include "server/protocols/ui/origin.h"
#include "server/protocols/ui/ui_port_test_support.h"

namespace korvane::protocols::ui::testing {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::TempDir;

const std::string kFallback = write_http_answer("200 OK", "text/html; charset=utf-8", kFallbackPage);
const std::string kNotFound = write_http_answer("404 Not Found", "text/plain", "Not found");

TEST_F(UiPortTest, WithoutWebRootEveryRequestGetsTheFallbackPage) {
  start_server();
  for (std::string_view request : {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET /assets/app.js HTTP/1.1\r\n\r\n",
                                   "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"}) {
    EXPECT_EQ(exchange(port(), request), kFallback) << request;
  }
  // A peer that closes before sending anything is answered as well.
  RawClient silent(port());
  silent.shutdown_send();
  EXPECT_EQ(silent.read_to_end(), kFallback);
}

TEST_F(UiPortTest, ConnectionsThatDoNotFinishTheirRequestInTimeAreClosed) {
  handshake_timeout_ = 300ms;
  start_server();
  for (std::string_view sent : {"", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"}) {
    RawClient idle(port());
    if (!sent.empty()) idle.send(sent);
    EXPECT_EQ(idle.read_to_end(), "") << sent;  // closed by the server, no answer
  }
}

TEST_F(UiPortTest, ServesTheWebRootAndRefusesPathsThatLeaveIt) {
  TempDir dir;
  dir.write("secret.txt", "secret");
  dir.write("root/index.html", "<p>index</p>");
  dir.write("root/assets/app.js", "app()");
  dir.write("root/assets/empty.css", "");
  dir.write("root/c:/x", "drive");
  start_server(dir / "root");

  const std::string index = write_http_answer("200 OK", "text/html; charset=utf-8", "<p>index</p>");
  const std::string app = write_http_answer("200 OK", "text/javascript", "app()");
  const struct {
    std::string_view request;
    const std::string& answer;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", index},
      {"HEAD / HTTP/1.1\r\n\r\n", index},  // the body too
      {"GET", index},
      {"GET /assets/app.js?v=2#main HTTP/1.1\r\n\r\n", app},
      {"GET /settings HTTP/1.1\r\n\r\n", index},
      {"GET /assets HTTP/1.1\r\n\r\n", index},
      {"GET /missing.png HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /../secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /a/../index.html HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /assets\\..\\..\\secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"GET \\..\\secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"GET //c:/x HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /assets%2Fapp.js HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /file. HTTP/1.1\r\n\r\n", kNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(port(), c.request), c.answer) << c.request;

  EXPECT_EQ(exchange(port(), "GET /assets/empty.css HTTP/1.1\r\n\r\n"), write_http_answer("200 OK", "text/css", ""));
  // A file replaced under the root is served at once.
  dir.write("root/assets/app.js", "app2()");
  EXPECT_EQ(exchange(port(), "GET /assets/app.js HTTP/1.1\r\n\r\n"),
            write_http_answer("200 OK", "text/javascript", "app2()"));
}

TEST_F(UiPortTest, AnswersOneRequestPerConnection) {
  start_server();
  EXPECT_EQ(exchange(port(), "GET / HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"), kFallback);
}

// Only the peeked bytes are drained; the answer must still arrive whole and end with a clean close.
TEST_F(UiPortTest, LongRequestStillGetsItsWholeAnswer) {
  start_server();
  EXPECT_EQ(exchange(port(), "GET / HTTP/1.1\r\nCookie: " + std::string(16000, 'c') + "\r\n\r\n"), kFallback);
}

TEST_F(UiPortTest, UpgradeMarkerOutsideThePeekedBytesIsServedAsHttp) {
  start_server();
  EXPECT_EQ(exchange(port(), "GET / HTTP/1.1\r\nHost: x\r\nUpgrade:websocket\r\nConnection: Upgrade\r\n\r\n"),
            kFallback);
  std::string padded = "GET / HTTP/1.1\r\nX-Pad: " + std::string(2100, 'p') + "\r\n" + upgrade_request("").substr(16);
  EXPECT_EQ(exchange(port(), padded), kFallback);
}

TEST_F(UiPortTest, RefusesForeignPagesWithTheFixedAnswer) {
  LogCapture logs;
  start_server();
  RawClient client(port());
  client.send(upgrade_request("Origin: http://evil.example\r\n"));
  EXPECT_EQ(client.read_to_end(), std::string(kOriginRefusalAnswer));

  const std::string peer = "127.0.0.1:" + std::to_string(client.local_port());
  EXPECT_TRUE(
      logs.has(spdlog::level::warn, "Refused a connection from " + peer + " opened by a page of http://evil.example"));
  EXPECT_TRUE(eventually([&] { return logs.count_containing("Connection " + peer + " closed: ") == 1; }));
  EXPECT_EQ(logs.count_containing("UI client connected"), 0u);
  EXPECT_EQ(hub().ui_client_count(), 0u);
}

TEST_F(UiPortTest, OriginCheckSeesTheFirstHeaderAndTheUpgradeItself) {
  LogCapture logs;
  start_server();
  const struct {
    std::string request;
    std::string_view status_line;
  } cases[] = {
      {upgrade_request("Origin: http://localhost:5173\r\nOrigin: http://evil.example\r\n"), "HTTP/1.1 101 "},
      {upgrade_request("Origin: http://evil.example\r\nOrigin: http://localhost:5173\r\n"), "HTTP/1.1 403 "},
      {upgrade_request("origin: korvane://localhost\r\n"), "HTTP/1.1 101 "},
      {upgrade_request("Origin: http://caf\xC3\xA9.example\r\n"), "HTTP/1.1 101 "},  // unreadable: as if absent
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUPGRADE: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       "HTTP/1.1 101 "},
      // The WebSocket layer refuses a request without a key on its own, before any Origin is looked at.
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Origin: http://evil.example\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    RawClient client(port());
    client.send(c.request);
    auto head = client.read_head();
    ASSERT_TRUE(head.has_value()) << c.request;
    EXPECT_TRUE(head->starts_with(c.status_line)) << c.request << "\n" << *head;
  }
  EXPECT_EQ(logs.count_containing("Refused a connection"), 1u);
}

TEST_F(UiPortTest, BindingATakenPortFailsWithTheSystemsReason) {
  start_server();
  net::io_context other;
  auto second = start_ui_server(other, port(), false, hub_ptr());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "Address already in use");
  EXPECT_EQ(exchange(port(), "GET / HTTP/1.1\r\n\r\n"), kFallback);  // the first server goes on
}

TEST_F(UiPortTest, LogsTheListeningAddress) {
  LogCapture logs;
  start_server();
  EXPECT_TRUE(logs.has(spdlog::level::info, "UI / WebSocket listening on http://127.0.0.1:" + std::to_string(port())));
  for (const auto& r : logs.records()) EXPECT_EQ(r.target, "motion_tracker_server::protocols::websocket");
}

// The descriptor of this process that holds the server's end of `client`'s connection; -1 when none.
int server_end_of(const RawClient& client, std::uint16_t server_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in self{}, peer{};
    socklen_t self_size = sizeof self, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_size) != 0 || self.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (ntohs(self.sin_port) == server_port && ntohs(peer.sin_port) == client.local_port()) return fd;
  }
  return -1;
}

// A "state" after a click must leave at once, not wait for the page's delayed acknowledgement behind
// the frames in flight; and no program started later may inherit a page's connection. Both hold from
// the accept on, whatever the connection turns into.
TEST_F(UiPortTest, AcceptedConnectionsSendWithoutDelayAndCloseOnExec) {
  start_server();
  const struct {
    std::string_view what;
    std::string request;
  } cases[] = {
      {"an HTTP request under way", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"a WebSocket", upgrade_request("Origin: korvane://localhost\r\n")},
  };
  for (const auto& c : cases) {
    RawClient client(port());
    client.send(c.request);
    if (c.what == "a WebSocket") {
      ASSERT_TRUE(client.read_head().value_or("").starts_with("HTTP/1.1 101 "));
    }
    // The accept hands the descriptor over before the options are set: look until both are.
    const auto set_up = [&] {
      const int fd = server_end_of(client, port());
      int no_delay = 0;
      socklen_t size = sizeof no_delay;
      return fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size) == 0 && no_delay != 0 &&
             (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    };
    EXPECT_TRUE(eventually(set_up)) << c.what << ": TCP_NODELAY or close-on-exec missing";
  }
}

// With no descriptor left, accept fails for as long as the shortage lasts; the loop must wait between tries
// rather than spin, and serve the connection once a descriptor is free again.
TEST_F(UiPortTest, FailedAcceptWaitsBeforeTryingAgain) {
  LogCapture logs(spdlog::level::warn);
  start_server();
  RawClient client;  // its socket exists before the shortage

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit shortage = saved;
  shortage.rlim_cur = static_cast<rlim_t>(lowest_free);

  const auto shortage_start = std::chrono::steady_clock::now();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &shortage), 0);
  client.connect(port());
  const bool failed = eventually([&] { return logs.count_containing("Accept failed") >= 3; });
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed);

  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), kFallback);
  const auto elapsed = std::chrono::steady_clock::now() - shortage_start;
  // One try at the start, then at most one per 100 ms pause.
  EXPECT_LE(logs.count_containing("Accept failed"), static_cast<std::size_t>(elapsed / 100ms) + 2);
  EXPECT_TRUE(logs.has(spdlog::level::warn, "Accept failed: Too many open files"));
}

}  // namespace
}  // namespace korvane::protocols::ui::testing
