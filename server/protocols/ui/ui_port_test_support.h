// Test support for the UI port: a server on 127.0.0.1 with a system-chosen port, run by two threads, with a
// stand-in command type; a raw TCP client; waiting for a condition with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "common/testing/eventually.h"
#include "server/protocols/ui/command_queue.h"
#include "server/protocols/ui/listener.h"

namespace korvane::protocols::ui::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The stand-in for the real commands: {"type": "<name>"}.
struct TestCommand {
  std::string type;
};

inline Result<TestCommand> decode_test_command(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("expected a JSON value");
  if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) return fail("missing field `type`");
  return TestCommand{value["type"].get<std::string>()};
}

using korvane::testing::eventually;

// Runs a single-threaded client io_context until `done` or the deadline.
inline bool run_until(net::io_context& io, const bool& done, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    io.restart();
    io.run_one_for(deadline - now);
  }
  return true;
}

class UiPortTest : public ::testing::Test {
 protected:
  ~UiPortTest() override {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  void start_server(std::optional<std::filesystem::path> web_root = std::nullopt) {
    parts_.emplace(new_ui_hub<TestCommand>(io_.get_executor(), std::move(web_root), [this](std::string_view text) {
      ++decoded_;
      return decode_test_command(text);
    }));
    auto bound = start_ui_server(io_, 0, false, hub_ptr(), handshake_timeout_);
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    port_ = *bound;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  UiHub& hub() { return *parts_->hub; }
  std::shared_ptr<UiHub> hub_ptr() { return parts_->hub; }
  UiCommandReceiver<TestCommand>& commands() { return parts_->commands; }
  std::uint16_t port() const { return port_; }
  int decoded() const { return decoded_.load(); }

  // Declared first: destroyed last, after everything that refers to its services.
  net::io_context io_;
  std::optional<NewUiHub<TestCommand>> parts_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  std::atomic<int> decoded_{0};
  std::chrono::milliseconds handshake_timeout_ = kUiHandshakeTimeout;  // set before start_server
};

// A plain TCP client with its own single-threaded io_context.
class RawClient {
 public:
  RawClient() : socket_(io_) { socket_.open(tcp::v4()); }
  explicit RawClient(std::uint16_t port) : RawClient() { connect(port); }

  void connect(std::uint16_t port) { socket_.connect({net::ip::make_address_v4("127.0.0.1"), port}); }
  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  void shutdown_send() { socket_.shutdown(tcp::socket::shutdown_send); }
  std::uint16_t local_port() const { return socket_.local_endpoint().port(); }
  tcp::socket& socket() { return socket_; }

  // Everything the server sends until it closes the connection cleanly; none when it has not closed within
  // 5 s or reset the connection.
  std::optional<std::string> read_to_end() {
    std::string received;
    bool done = false;
    boost::system::error_code error;
    net::async_read(socket_, net::dynamic_buffer(received), [&](boost::system::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
    if (!wait(done)) {
      ADD_FAILURE() << "the server did not close the connection";
      return std::nullopt;
    }
    if (error != net::error::eof) {
      ADD_FAILURE() << "the connection ended with: " << error.message();
      return std::nullopt;
    }
    return received;
  }

  // The answer's head up to its empty line, for answers that keep the connection open.
  std::optional<std::string> read_head() {
    std::string received;
    bool done = false;
    net::async_read_until(socket_, net::dynamic_buffer(received), "\r\n\r\n",
                          [&](boost::system::error_code, std::size_t) { done = true; });
    if (!wait(done)) return std::nullopt;
    return received.substr(0, received.find("\r\n\r\n") + 4);
  }

 private:
  // Runs until the pending read is done; on timeout cancels it and returns false.
  bool wait(const bool& done) {
    if (run_until(io_, done)) return true;
    socket_.cancel();
    run_until(io_, done);
    return false;
  }

  net::io_context io_;
  tcp::socket socket_;
};

// One request on a new connection, the whole answer back.
inline std::optional<std::string> exchange(std::uint16_t port, std::string_view request) {
  RawClient client(port);
  client.send(request);
  return client.read_to_end();
}

// A WebSocket upgrade request as a browser writes it, with extra header lines.
inline std::string upgrade_request(std::string_view extra_headers) {
  return std::string(
             "GET / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n") +
         std::string(extra_headers) + "\r\n";
}

}  // namespace korvane::protocols::ui::testing
