// A loopback HTTPS server with scripted answers, for tests of the download code.
//
// It listens on 127.0.0.1 at a free port, on its own thread, with a certificate made at start for
// 127.0.0.1 and signed by a certificate authority made with it; clients trust that authority
// through `ca_file()`. Each path answers as scripted: a status, a body, a "content-length" that is
// true, absent or any text, a body cut short, a redirect, a slow body, a body that stops coming.
// Every connection gets one answer and is then closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::testing {

struct HttpsAnswer {
  unsigned status = 200;
  std::string body{};
  // The "content-length" header: the body's size when unset; no header at all when `no_length`.
  std::optional<std::string> length_text{};
  bool no_length = false;
  // Only this many body bytes are sent; then the connection is closed cleanly.
  std::optional<size_t> cut_after{};
  // Only this many body bytes are sent (0: the head alone); then nothing more, the connection held
  // open until the client gives up.
  std::optional<size_t> stall_after{};
  // The body goes out in pieces of this size with this pause before each piece.
  size_t piece_size = 16384;
  std::chrono::milliseconds piece_delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};

  static HttpsAnswer ok(std::string body) { return {.body = std::move(body)}; }
  static HttpsAnswer redirect(std::string location, unsigned status = 302) {
    return {.status = status, .headers = {{"Location", std::move(location)}}};
  }
};

struct HttpsRequest {
  std::string method;
  std::string target;
  std::string user_agent;
  std::string accept;
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Scripts the answer to `path` ("/versions.json"); unscripted paths answer 404.
  void answer(std::string path, HttpsAnswer answer);
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  uint16_t port() const;
  // A PEM file holding the authority that signed the server's certificate; removed with the server.
  const std::string& ca_file() const;
  // The requests received so far, in order.
  std::vector<HttpsRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::testing
