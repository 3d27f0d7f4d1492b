/*
 * Exercises fetch_within against a local HTTPS test server that has its own CA file: caps,
 * announced lengths, progress reports, redirects, certificate checks, time-outs, and the user
 * agent that SystemHardware sends. The fixture's get helper folds a success and a failure into one
 * string, so each case compares text.
 */
#include "server/firmware/system/fetch.h"

#include <gtest/gtest.h>

#include "server/firmware/system/system_hardware.h"
#include "tests/support/https_server.h"

namespace korvane::firmware {
namespace {

using namespace std::chrono_literals;
using korvane::testing::HttpsAnswer;
using korvane::testing::HttpsServer;

constexpr uint64_t kCap = 65536;

class FetchTest : public ::testing::Test {
 protected:
  // Trusts only the test server's CA and sends the program's user agent; tests change copies of
  // these options to vary the time-out or drop the CA.
  platform::HttpOptions options() const {
    platform::HttpOptions o;
    o.user_agent = server_user_agent();
    o.ca_file = server.ca_file();
    return o;
  }
  // The fetch's bytes as text, or its error text in angle brackets; the progress calls are kept.
  std::string get(std::string_view path, platform::HttpOptions o) {
    progress.clear();
    // Every call uses the same 65536-byte cap and records each progress fraction, so a test can
    // inspect the calls afterwards.
    auto got = fetch_within(
        server.url(path), kCap, [&](float f) { progress.push_back(f); }, o);
    return got ? std::string(got->begin(), got->end()) : "<" + got.error().message + ">";
  }
  std::string get(std::string_view path) { return get(path, options()); }

  HttpsServer server;
  std::vector<float> progress;
};

TEST_F(FetchTest, CapsAndAnnouncedLengths) {
  const std::string full(kCap, 'a');
  server.answer("/cap", HttpsAnswer::ok(full));
  // Exactly kCap bytes are accepted, because the cap only refuses sizes above it.
  EXPECT_EQ(get("/cap"), full);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // One byte over the cap is refused on the announcement alone: the body would come too late.
  HttpsAnswer over = HttpsAnswer::ok("x");
  // The body would arrive only after 3000 ms while the time-out is 1500 ms, so the cap message can
  // only come from refusing the head.
  over.length_text = std::to_string(kCap + 1);
  over.piece_delay = 3000ms;
  auto quick = options();
  quick.timeout = 1500ms;
  server.answer("/over", over);
  EXPECT_EQ(get("/over", quick), "<65537 bytes is more than any firmware>");
  EXPECT_TRUE(progress.empty());

  HttpsAnswer unannounced = HttpsAnswer::ok("list");
  // Without an announced length the body is still accepted, but progress is never called.
  unannounced.no_length = true;
  server.answer("/none", unannounced);
  EXPECT_EQ(get("/none"), "list");
  EXPECT_TRUE(progress.empty());

  unannounced.body = std::string(kCap + 1, 'b');
  server.answer("/endless", unannounced);
  // 65537 unannounced bytes fail on the piece that crosses 65536.
  EXPECT_EQ(get("/endless"), "<more data than any firmware>");

  HttpsAnswer cut = HttpsAnswer::ok(std::string(1000, 'c'));
  cut.cut_after = 400;
  server.answer("/cut", cut);
  EXPECT_EQ(get("/cut"), "<the download stopped at 400 of 1000 bytes>");
  // The 400 bytes received before the cut give exactly one progress call of 400/1000 = 0.4, and
  // the short body becomes the error.
  EXPECT_EQ(progress, std::vector<float>{0.4f});

  HttpsAnswer empty = HttpsAnswer::ok("");
  server.answer("/empty", empty);
  // An empty body announces length 0, which counts as complete and reports no progress.
  EXPECT_EQ(get("/empty"), "");
  EXPECT_TRUE(progress.empty());
}

TEST_F(FetchTest, HttpsOnlyWithCheckedCertificates) {
  server.answer("/moved", HttpsAnswer::redirect("/versions.json"));
  server.answer("/versions.json", HttpsAnswer::ok("{}"));
  EXPECT_EQ(get("/moved"), "{}");

  server.answer("/down", HttpsAnswer::redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/versions.json"));
  const size_t before = server.requests().size();
  // The redirect to plain http is refused by the client's protocol restriction before any request
  // goes out, so the server sees only the https request.
  EXPECT_EQ(get("/down"), "<Protocol \"http\" not supported or disabled in libcurl>");
  EXPECT_EQ(server.requests().size(), before + 1);  // the plain http request was never made

  server.answer("/loop", HttpsAnswer::redirect("/loop"));
  // A redirect to itself ends at the client's limit of 10 redirects, as libcurl's message states.
  EXPECT_EQ(get("/loop"), "<Maximum (10) redirects followed>");

  auto untrusted = options();
  // Without the test CA, the server's certificate cannot be verified.
  untrusted.ca_file.reset();
  const std::string refused = get("/versions.json", untrusted);
  EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;

  EXPECT_EQ(get("/missing"), "<The requested URL returned error: 404>");

  HttpsAnswer slow = HttpsAnswer::ok(std::string(100, 's'));
  slow.piece_size = 10;
  slow.piece_delay = 200ms;
  server.answer("/slow", slow);
  auto quick = options();
  quick.timeout = 300ms;
  const std::string late = get("/slow", quick);
  // Ten pieces 200 ms apart need about 2 s, far past the 300 ms time-out.
  EXPECT_TRUE(late.starts_with("<Operation timed out")) << late;
}

TEST_F(FetchTest, TheBackendSendsItsUserAgent) {
  server.answer("/image.uf2", HttpsAnswer::ok("UF2"));
  SystemOptions o;
  o.http.ca_file = server.ca_file();
  SystemHardware hw(std::move(o));
  // SystemHardware sets its own user agent in its constructor; the cap here is 2 << 20 = 2 MiB.
  auto got = hw.fetch(server.url("/image.uf2"), 2 << 20, {});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(std::string(got->begin(), got->end()), "UF2");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].user_agent, "Korvane-server/0.18.2");
  EXPECT_EQ(server.requests()[0].method, "GET");
}

}  // namespace
}  // namespace korvane::firmware
