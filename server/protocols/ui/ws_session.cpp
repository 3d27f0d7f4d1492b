// The WebSocket branch of a UI connection: the opening handshake with the Origin check, the greeting
// ("state", then "frame"), then one event at a time: a broadcast text to write, or a message from the page.
//
// One event is handled completely before the next is taken: while a text is being written or a command waits
// for room in the command queue, no further message is read and no further text is written. So a client
// that floods commands is held back by TCP itself, and a client that reads slowly falls behind in the
// broadcast queue, which resends it the cached "state" once it is more than 64 texts behind.
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/utf8.h"
#include "server/protocols/ui/hub.h"
#include "server/protocols/ui/origin.h"
#include "server/protocols/ui/sessions.h"
#include "server/protocols/ui/warning_limit.h"

namespace korvane::protocols::ui::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using UpgradeRequest = http::request<http::empty_body>;

namespace {

// Commands are under 2 KB: a longer message closes the connection with 1009 ("message too big") instead of
// holding megabytes per connection.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// An invalid command is logged with at most this many characters of its text: a peer can send any size.
constexpr std::size_t kLoggedCommandChars = 200;

std::string_view as_view(beast::string_view s) { return {s.data(), s.size()}; }

// The readable value of the first header named `name`; none when it is missing or unreadable.
std::optional<std::string_view> first_header(const UpgradeRequest& request, http::field name) {
  for (const auto& field : request)
    if (field.name() == name) return readable_header_value(as_view(field.value()));
  return std::nullopt;
}

// Whether the WebSocket layer accepts this upgrade on its own grounds (the checks it makes before building
// its 101 answer). Requests it refuses get its own error answer and never reach the Origin check.
bool upgrade_well_formed(const UpgradeRequest& request) {
  auto has_token = [&](http::field name, const char* token) {
    auto it = request.find(name);
    return it != request.end() && http::token_list{it->value()}.exists(token);
  };
  auto key = request.find(http::field::sec_websocket_key);
  auto version = request.find(http::field::sec_websocket_version);
  return request.version() == 11 && request.method() == http::verb::get && request.count(http::field::host) > 0 &&
         has_token(http::field::connection, "upgrade") && has_token(http::field::upgrade, "websocket") &&
         key != request.end() && key->value().size() <= 24 && version != request.end() && version->value() == "13";
}

// The Origin hook of the handshake, run once the upgrade itself is known to be acceptable: true to answer
// with the 101; false, after logging the refusal, when the fixed 403 answer goes out instead.
bool check_ui_origin(const UpgradeRequest& request, std::string_view peer) {
  auto origin = first_header(request, http::field::origin);
  if (origin_allowed(origin, first_header(request, http::field::host))) return true;
  ui_log().warn("Refused a connection from {} opened by a page of {}", peer, *origin);
  return false;
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub, Instant deadline)
      : ws_(std::move(socket)),
        peer_(std::move(peer)),
        hub_(std::move(hub)),
        random_(std::random_device{}()),
        handshake_timer_(ws_.get_executor()) {
    ws_.read_message_max(kMaxMessageBytes);
    handshake_timer_.expires_at(deadline);
  }

  void start() {
    handshake_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      self->ws_.next_layer().close(ignored);  // the pending handshake step ends with an error and logs it
    });
    // The peek left the whole request in the socket; read it here so the Origin is seen before any answer.
    http::async_read(ws_.next_layer(), handshake_buffer_, request_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
  }

 private:
  void on_request(error_code ec) {
    if (ec) return end_with_error(ec.message());
    if (upgrade_well_formed(request_) && !check_ui_origin(request_, peer_)) return refuse();
    ws_.async_accept(request_, [self = shared_from_this()](error_code accept_ec) { self->on_accept(accept_ec); });
  }

  // The fixed 403 answer in place of the 101; no WebSocket frame ever follows.
  void refuse() {
    net::async_write(ws_.next_layer(), net::buffer(kOriginRefusalAnswer),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (!ec) self->ws_.next_layer().shutdown(tcp::socket::shutdown_send, ec);
                       self->end_with_error(ec ? ec.message() : "WebSocket handshake refused: Origin not allowed");
                     });
  }

  void on_accept(error_code ec) {
    handshake_timer_.cancel();
    if (ec) return end_with_error(ec.message());
    ui_log().info("UI client connected ({})", peer_);
    // Subscribe before reading the caches: a text published in between may arrive twice, none is missed.
    receiver_ = hub_->subscribe([weak = weak_from_this(), executor = ws_.get_executor()] {
      net::post(executor, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
    greeting_.push_back(hub_->last_state());
    if (auto frame = hub_->last_frame()) greeting_.push_back(std::move(frame));
    pump();
  }

  // Takes the next event when none is being handled: greeting texts first, then whichever of a read message
  // and a broadcast text is ready (in random order when both are), else waits for both.
  void pump() {
    while (!ended_ && !busy_) {
      if (!greeting_.empty()) {
        auto text = std::move(greeting_.front());
        greeting_.erase(greeting_.begin());
        return write(std::move(text));
      }
      bool message_first = std::bernoulli_distribution(0.5)(random_);
      if (message_first && message_ready_) {
        handle_message();
        continue;
      }
      auto item = receiver_->try_receive();
      if (auto* text = std::get_if<SharedText>(&item)) return write(std::move(*text));
      if (std::holds_alternative<BroadcastQueue::Lagged>(item)) return write(hub_->last_state());
      if (message_ready_) {
        handle_message();
        continue;
      }
      // Nothing ready: the receiver is armed and wakes us; make sure a read is waiting as well.
      if (!reading_) read();
      return;
    }
  }

  void read() {
    reading_ = true;
    ws_.async_read(read_buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    reading_ = false;
    if (ended_) return;
    if (ec == websocket::error::closed || ec == net::error::eof) return end_disconnected();
    if (ec) return end_with_error(ec.message());
    message_ready_ = true;
    pump();
  }

  // Binary messages are ignored (pings are answered by the WebSocket layer while reading). A text becomes one
  // command; an invalid one is logged and dropped, and the client stays.
  void handle_message() {
    message_ready_ = false;
    const bool is_text = ws_.got_text();
    std::string text = is_text ? beast::buffers_to_string(read_buffer_.data()) : std::string();
    read_buffer_.consume(read_buffer_.size());
    if (!is_text) return;
    // The waiting command keeps the session alive: nothing else refers to it until it goes on.
    auto queued = hub_->commands().submit(
        text, [self = shared_from_this()] { net::post(self->ws_.get_executor(), [self] { self->resume(); }); });
    if (!queued) {
      const auto decision = warnings_.note(Clock::now());
      log_unwritten(decision.unwritten);
      if (decision.write) {
        ui_log().warn("Invalid command from {}: {} ({})", peer_, queued.error().text(),
                      utf8_prefix(text, kLoggedCommandChars));
      }
      return;
    }
    busy_ = true;  // until the command is in the queue
  }

  void log_unwritten(std::size_t count) {
    if (count > 0) ui_log().warn("{} more invalid commands from {} within one second were not logged", count, peer_);
  }

  void write(SharedText text) {
    busy_ = true;
    writing_ = std::move(text);
    ws_.text(true);
    ws_.async_write(net::buffer(*writing_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_.reset();
      if (self->ended_) return;
      if (ec) return self->end_with_error(ec.message());
      self->resume();
    });
  }

  void resume() {
    busy_ = false;
    pump();
  }

  void end_disconnected() {
    ui_log().info("UI client disconnected ({})", peer_);
    finish();
  }

  void end_with_error(std::string_view error) {
    log_connection_closed(peer_, error);
    finish();
  }

  // Leaves the client count at once; pending operations complete with errors and find the session ended.
  void finish() {
    if (!ended_) log_unwritten(warnings_.take_unwritten());
    ended_ = true;
    handshake_timer_.cancel();
    receiver_.reset();
    error_code ignored;
    ws_.next_layer().close(ignored);
  }

  websocket::stream<tcp::socket> ws_;
  std::string peer_;
  std::shared_ptr<UiHub> hub_;
  std::minstd_rand random_;
  net::steady_timer handshake_timer_;

  beast::flat_buffer handshake_buffer_;
  UpgradeRequest request_;

  std::unique_ptr<BroadcastQueue::Receiver> receiver_;
  std::vector<SharedText> greeting_;
  beast::flat_buffer read_buffer_;
  SharedText writing_;
  bool busy_ = false;           // a write or a command submission is in progress
  bool reading_ = false;        // a read is in progress
  bool message_ready_ = false;  // a read message waits in read_buffer_
  bool ended_ = false;
  WarningLimit warnings_;
};

}  // namespace

void run_ws_session(tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub, Instant deadline) {
  std::make_shared<WsSession>(std::move(socket), std::move(peer), std::move(hub), deadline)->start();
}

}  // namespace korvane::protocols::ui::detail
