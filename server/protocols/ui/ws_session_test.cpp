// WebSocket sessions with a real client: greeting, broadcast order, lag recovery, commands and their
// back-pressure, the end of a session.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/testing/log_capture.h"
#include "server/protocols/ui/ui_port_test_support.h"

namespace korvane::protocols::ui::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using korvane::testing::LogCapture;

// A page's side of the connection, on its own single-threaded io_context. Reads have a deadline; a read that
// timed out stays pending and delivers to the next call.
struct WsClientOptions {
  // When the origin is empty (nullopt), the constructor installs no decorator, so the handshake
  // carries no Origin header at all. A server test can use that to see how a request with no
  // origin is treated.
  std::optional<std::string> origin = "http://127.0.0.1:9001";
  int receive_buffer = 0;  // bytes; 0 keeps the system's default
};

// Every call starts one asynchronous operation and runs io_ through run_until until the handler
// sets a flag. Nothing runs between calls, so server messages only move while some call is driving
// io_.
class WsClient {
 public:
  // The receive buffer is set between open and connect, so the size is already in place when the
  // TCP connection is set up. Handshake failures are recorded as non-fatal expectations, so
  // construction still finishes and later reads report the trouble.
  explicit WsClient(std::uint16_t port, WsClientOptions options = {}) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (options.receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(options.receive_buffer));
    socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
    if (options.origin) {
      ws_.set_option(websocket::stream_base::decorator(
          [origin = *options.origin](websocket::request_type& request) { request.set("Origin", origin); }));
    }
    // Beast calls this only while a read is in progress, which is why ping_and_wait_for_pong has
    // to start a read. Only pongs are kept: their payloads are stored in order and pong_seen_ is
    // raised.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      pongs_.emplace_back(payload);
      pong_seen_ = true;
    });
    bool done = false;
    ws_.async_handshake("127.0.0.1:9001", "/", [&](error_code ec) {
      handshake_error_ = ec;
      done = true;
    });
    EXPECT_TRUE(run_until(io_, done)) << "handshake did not finish";
    EXPECT_FALSE(handshake_error_) << handshake_error_.message();
  }

  // The next text message, or none when none arrives within `timeout`.
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = 5000ms) {
    // If an earlier call timed out, its read is still pending; start_read reuses it, so the
    // message it delivers comes back here.
    start_read();
    if (!run_until(io_, read_done_, timeout)) return std::nullopt;
    // Cleared only after completion, so the next call issues a fresh async_read instead of waiting
    // on one that has already finished.
    reading_ = false;
    if (read_error_) {
      ADD_FAILURE() << "read failed: " << read_error_.message();
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    // async_read appends to buffer_, so the whole message is consumed here; otherwise the next
    // text would be joined onto this one.
    buffer_.consume(buffer_.size());
    return text;
  }

  // The next `n` texts; fails the test at the first one missing.
  std::vector<std::string> read_texts(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto text = read_text();
      if (!text) {
        ADD_FAILURE() << "text " << i << " of " << n << " did not arrive";
        // Stops at the first gap, because any further read would only wait on the same pending
        // read. The partial vector is returned so the caller's comparison shows which texts did
        // arrive.
        break;
      }
      out.push_back(std::move(*text));
    }
    return out;
  }

  // The close code the server ends the connection with; none when it does not close within 5 s.
  std::optional<std::uint16_t> read_close_code() {
    start_read();
    // The read ends with websocket::error::closed once the server's close frame arrives, and
    // ws_.reason() then holds the code the server sent. On a timeout, reading_ stays true.
    if (!run_until(io_, read_done_)) return std::nullopt;
    reading_ = false;
    EXPECT_EQ(read_error_, websocket::error::closed) << read_error_.message();
    return static_cast<std::uint16_t>(ws_.reason().code);
  }

  void send_text(std::string_view text) { write(text, true); }
  void send_binary(std::string_view bytes) { write(bytes, false); }
  // Sends a ping and reads until its pong has come back (control frames arrive while reading).
  void ping_and_wait_for_pong(std::string_view payload) {
    bool done = false;
    pong_seen_ = false;
    // pong_seen_ is reset first so that a pong from an earlier ping cannot satisfy this wait.
    ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), [&](error_code) { done = true; });
    EXPECT_TRUE(run_until(io_, done));
    // The read started here stays pending after the pong, so the next read_text call receives the
    // next message through it.
    start_read();
    EXPECT_TRUE(run_until(io_, pong_seen_)) << "no pong";
  }
  void close() {
    bool done = false;
    // async_close sends the close frame and waits for the server's reply. The error is ignored
    // because only completion matters to the tests.
    ws_.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
    EXPECT_TRUE(run_until(io_, done));
  }
  // Drops the connection with a reset instead of a closing handshake.
  void reset() {
    // A linger of zero seconds makes the following close send a TCP reset instead of a FIN, so the
    // server sees an abrupt drop.
    ws_.next_layer().set_option(net::socket_base::linger(true, 0));
    ws_.next_layer().close();
  }

  std::string peer_text() const { return fmt::format("127.0.0.1:{}", ws_.next_layer().local_endpoint().port()); }
  const std::vector<std::string>& pongs() const { return pongs_; }

 private:
  void start_read() {
    // Beast allows only one outstanding read per stream, so a read still pending from a timeout is
    // kept rather than doubled.
    if (reading_) return;
    reading_ = true;
    read_done_ = false;
    ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
      read_error_ = ec;
      read_done_ = true;
    });
  }

  void write(std::string_view data, bool text) {
    bool done = false;
    // The message type is a stream setting that applies to later writes, so it is set before every
    // write.
    ws_.text(text);
    ws_.async_write(net::buffer(data), [&](error_code ec, std::size_t) {
      EXPECT_FALSE(ec) << ec.message();
      done = true;
    });
    EXPECT_TRUE(run_until(io_, done));
  }

  // io_ is declared before ws_, so it is constructed first; ws_(io_) depends on that order.
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  error_code handshake_error_;
  error_code read_error_;
  bool reading_ = false;
  bool read_done_ = false;
  bool pong_seen_ = false;
  std::vector<std::string> pongs_;
};

using WsSessionTest = UiPortTest;

// The doubled braces are fmt escapes, so command("reset") yields {"type":"reset"}.
std::string command(std::string_view type) { return fmt::format(R"({{"type":"{}"}})", type); }

TEST_F(WsSessionTest, GreetsWithPlaceholderStateBeforeTheFirstPublication) {
  LogCapture logs;
  start_server();
  WsClient client(port());
  // With nothing published yet, the greeting is the placeholder "{}" and no frame follows it.
  EXPECT_EQ(client.read_text(), "{}");
  EXPECT_EQ(client.read_text(100ms), std::nullopt);  // no frame cached yet
  EXPECT_TRUE(logs.has(spdlog::level::info, "UI client connected (" + client.peer_text() + ")"));
  // Registration in the hub is polled with eventually rather than assumed at the moment the
  // greeting arrives.
  EXPECT_TRUE(eventually([&] { return hub().ui_client_count() == 1; }));
  hub().publish_state_text(std::string("S1"));
  EXPECT_EQ(client.read_text(), "S1");
}

TEST_F(WsSessionTest, GreetsWithCachedStateAndFrameThenEveryTextInOrder) {
  start_server();
  hub().publish_state_text(std::string("S1"));
  hub().publish_frame_text(std::string("F1"));
  WsClient first(port());
  // A second origin, besides the default one, is also accepted, and both clients get the same
  // greeting.
  WsClient second(port(), {.origin = "korvane://localhost"});
  // The greeting is the cached state first, then the cached frame.
  EXPECT_EQ(first.read_texts(2), (std::vector<std::string>{"S1", "F1"}));
  EXPECT_EQ(second.read_texts(2), (std::vector<std::string>{"S1", "F1"}));
  ASSERT_TRUE(eventually([&] { return hub().ui_client_count() == 2; }));

  hub().broadcast_json(std::string("N1"));
  hub().publish_frame_text(std::string("F2"));
  hub().publish_state_text(std::string("S2"));
  const std::vector<std::string> expected{"N1", "F2", "S2"};
  // Broadcasts and publications reach every client in call order, whatever their kind.
  EXPECT_EQ(first.read_texts(3), expected);
  EXPECT_EQ(second.read_texts(3), expected);
  EXPECT_EQ(*hub().last_frame(), "F2");
}

TEST_F(WsSessionTest, InvalidCommandIsLoggedShortenedAndDroppedWhileTheClientStays) {
  LogCapture logs;
  start_server();
  WsClient client(port());
  ASSERT_EQ(client.read_text(), "{}");

  // "{}" is valid JSON but has no `type`, which gives the first warning.
  client.send_text("{}");
  // The unterminated array is 2 + 100 + 1000 bytes but only 602 characters long.
  std::string huge = "[\"" + std::string(100, 'x');
  for (int i = 0; i < 500; ++i) huge += "\xC3\xA9";  // é, two bytes each
  client.send_text(huge);
  client.send_binary("\x01\x02");  // ignored, no log line
  // A valid command after the invalid ones reaches the queue, which shows the session kept
  // reading.
  client.send_text(command("reset"));

  ASSERT_TRUE(eventually([&] { return commands().channel().ready(); }));
  auto received = commands().try_receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->type, "reset");

  const std::string prefix = "Invalid command from " + client.peer_text() + ": ";
  EXPECT_TRUE(logs.has(spdlog::level::warn, prefix + "missing field `type` ({})"));
  std::string shortened = "[\"" + std::string(100, 'x');
  // 2 + 100 + 98 = 200 characters in 298 bytes: the log excerpt is cut by characters, never
  // splitting the two-byte é.
  for (int i = 0; i < 98; ++i) shortened += "\xC3\xA9";  // 200 characters in all
  EXPECT_TRUE(logs.has(spdlog::level::warn, prefix + "expected a JSON value (" + shortened + ")"));
  // Exactly two warnings, so the binary message added no log line.
  EXPECT_EQ(logs.count_containing("Invalid command"), 2u);

  // Still connected: broadcasts arrive, pings are answered with their payload.
  client.ping_and_wait_for_pong("abc");
  EXPECT_EQ(client.pongs(), std::vector<std::string>{"abc"});
  hub().broadcast_json(std::string("N1"));
  EXPECT_EQ(client.read_text(), "N1");
  EXPECT_EQ(logs.count_containing("disconnected"), 0u);
}

TEST_F(WsSessionTest, AFloodOfInvalidCommandsWritesTenWarningsAndOneTotal) {
  LogCapture logs;
  start_server();
  WsClient client(port());
  ASSERT_EQ(client.read_text(), "{}");
  for (int i = 0; i < 25; ++i) client.send_text("{}");
  // The session handles messages in order, so once this command is queued all 25 invalid ones have
  // been handled.
  client.send_text(command("reset"));
  ASSERT_TRUE(eventually([&] { return commands().channel().ready(); }));
  const std::string peer = client.peer_text();
  client.close();
  // 25 invalid commands, of which 10 are logged: 25 − 10 = 15 are counted in this total.
  const std::string total = "15 more invalid commands from " + peer + " within one second were not logged";
  EXPECT_TRUE(eventually([&] { return logs.has(spdlog::level::warn, total); }));
  EXPECT_EQ(logs.count_containing("Invalid command from " + peer), 10u);
}

TEST_F(WsSessionTest, MessagesOver64KiBCloseTheConnectionWith1009) {
  start_server();
  WsClient client(port());
  ASSERT_EQ(client.read_text(), "{}");
  std::string largest = command("reset");
  // Padding with trailing spaces keeps the JSON valid and makes the message exactly 65536 bytes,
  // the largest one accepted.
  largest.resize(64 * 1024, ' ');
  client.send_text(largest);
  ASSERT_TRUE(eventually([&] { return commands().channel().ready(); }));
  EXPECT_EQ(commands().try_receive()->type, "reset");

  // One byte over the limit is refused with close code 1009 (too_big).
  client.send_text(std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(client.read_close_code(), websocket::close_code::too_big);
}

TEST_F(WsSessionTest, TheHandshakeTimeoutEndsWithTheHandshake) {
  handshake_timeout_ = 200ms;
  start_server();
  WsClient client(port());
  ASSERT_EQ(client.read_text(), "{}");
  // Sleeping twice the handshake timeout shows that the timeout no longer applies once the
  // handshake is done.
  std::this_thread::sleep_for(400ms);
  hub().broadcast_json(std::string("N1"));
  EXPECT_EQ(client.read_text(), "N1");
}

TEST_F(WsSessionTest, SlowClientGetsTheCachedStateOnceThenTheTextsStillKept) {
  start_server();
  hub().publish_state_text(std::string("S"));
  // A small receive window: the session's writes stall after a few megabytes.
  WsClient slow(port(), {.receive_buffer = 4096});
  ASSERT_EQ(slow.read_text(), "S");
  ASSERT_TRUE(eventually([&] { return hub().ui_client_count() == 1; }));

  // 40 MB of large texts cannot all be in flight, so the session falls more than 64 texts behind.
  constexpr int kTexts = 200;
  // The first 40 texts carry a 1 MiB tail; the other 160 are only their three-digit index.
  constexpr int kLarge = 40;
  for (int i = 0; i < kTexts; ++i)
    hub().broadcast_json(fmt::format("{:03}", i) + std::string(i < kLarge ? 1 << 20 : 0, '.'));

  std::vector<int> before_lag;
  for (;;) {
    auto text = slow.read_text();
    ASSERT_TRUE(text.has_value());
    // Seeing the cached state "S" again marks the point where the session gave up on the backlog.
    if (*text == "S") break;
    before_lag.push_back(std::stoi(text->substr(0, 3)));
  }
  for (std::size_t i = 0; i < before_lag.size(); ++i) EXPECT_EQ(before_lag[i], static_cast<int>(i));
  // Fewer than 40 texts delivered before the lag means it set in while the large texts were still
  // pending.
  EXPECT_LT(before_lag.size(), static_cast<std::size_t>(kLarge));

  std::vector<std::string> expected;
  // kTexts − 64 = 136, so the texts still kept are "136" through "199".
  for (int i = kTexts - 64; i < kTexts; ++i) expected.push_back(fmt::format("{:03}", i));
  EXPECT_EQ(slow.read_texts(64), expected);
  // And current texts afterwards.
  hub().broadcast_json(std::string("N"));
  EXPECT_EQ(slow.read_text(), "N");
}

TEST_F(WsSessionTest, FullCommandQueueHoldsBackOnlyTheSendingClient) {
  start_server();
  WsClient flooder(port());
  WsClient other(port());
  ASSERT_EQ(flooder.read_text(), "{}");
  ASSERT_EQ(other.read_text(), "{}");

  constexpr int kSent = 70;
  for (int i = 0; i < kSent; ++i) flooder.send_text(command(fmt::format("c{}", i)));
  // 64 commands fill the queue; the 65th is decoded and waits for room, and its client with it.
  ASSERT_TRUE(eventually([&] { return decoded() == 65; }));

  hub().broadcast_json(std::string("B1"));
  EXPECT_EQ(other.read_text(), "B1");
  // The flooder's session is blocked pushing its 65th command, so it delivers nothing, while the
  // other client is unaffected.
  EXPECT_EQ(flooder.read_text(200ms), std::nullopt);
  EXPECT_EQ(decoded(), 65);

  // Room for one: the waiting command goes in and the client goes on with the broadcast.
  auto first = commands().try_receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->type, "c0");
  // Taking c0 frees one slot; the waiting c64 goes in and the flooder's session then delivers the
  // held-back broadcast.
  EXPECT_EQ(flooder.read_text(), "B1");

  for (int i = 1; i < kSent; ++i) {
    std::optional<TestCommand> next;
    // The assignment inside the lambda keeps the command that made the wait succeed.
    ASSERT_TRUE(eventually([&] { return (next = commands().try_receive()).has_value(); })) << "command " << i;
    EXPECT_EQ(next->type, fmt::format("c{}", i));
  }
}

TEST_F(WsSessionTest, ClosedQueueDropsCommandsAndTheClientStays) {
  start_server();
  WsClient client(port());
  ASSERT_EQ(client.read_text(), "{}");
  commands().channel().close();
  client.send_text(command("reset"));
  // The command is still decoded even though the closed queue drops it, and the session stays
  // connected.
  ASSERT_TRUE(eventually([&] { return decoded() == 1; }));
  hub().broadcast_json(std::string("N1"));
  EXPECT_EQ(client.read_text(), "N1");
}

TEST_F(WsSessionTest, EndOfSessionLeavesTheCountAndLogsHowItEnded) {
  LogCapture logs;
  start_server();
  std::string closed_peer, reset_peer;
  {
    WsClient closing(port());
    WsClient resetting(port());
    // Peers are captured before the reset, because after it the socket is closed and its local
    // endpoint can no longer be read.
    closed_peer = closing.peer_text();
    reset_peer = resetting.peer_text();
    ASSERT_EQ(closing.read_text(), "{}");
    ASSERT_EQ(resetting.read_text(), "{}");
    ASSERT_TRUE(eventually([&] { return hub().ui_client_count() == 2; }));
    closing.close();
    resetting.reset();
  }
  EXPECT_TRUE(eventually([&] { return hub().ui_client_count() == 0; }));
  EXPECT_TRUE(
      eventually([&] { return logs.has(spdlog::level::info, "UI client disconnected (" + closed_peer + ")"); }));
  // A reset is logged once as "Connection … closed: " and never as a normal disconnection.
  EXPECT_TRUE(eventually([&] { return logs.count_containing("Connection " + reset_peer + " closed: ") == 1; }));
  EXPECT_EQ(logs.count_containing("UI client disconnected (" + reset_peer + ")"), 0u);
}

}  // namespace
}  // namespace korvane::protocols::ui::testing
