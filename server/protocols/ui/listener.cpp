#include "server/protocols/ui/listener.h"

#include <fcntl.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/log.h"
#include "common/utf8.h"
#include "server/protocols/ui/http_answer.h"
#include "server/protocols/ui/hub.h"
#include "server/protocols/ui/sessions.h"

namespace korvane::protocols::ui {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace detail {

spdlog::logger& ui_log() {
  static const auto logger = log::get("motion_tracker_server::protocols::websocket");
  return *logger;
}

void log_connection_closed(std::string_view peer, std::string_view error) {
  ui_log().debug("Connection {} closed: {}", peer, error);
}

}  // namespace detail

namespace {

// The first bytes of a connection decide its protocol; a longer or split request head is served as HTTP.
constexpr std::size_t kPeekBytes = 2048;
// A failed accept (typically no file descriptor left) leaves the listening socket readable: retrying at once
// would spin a worker thread and flood the log until a descriptor frees up.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::string peer_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// One accepted connection until it knows its protocol: a single peek until the deadline, then the HTTP or
// the WebSocket branch takes the socket (the peeked bytes are still in it).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub, Instant deadline)
      : socket_(std::move(socket)), peer_(std::move(peer)), hub_(std::move(hub)), deadline_(deadline) {}

  void start() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      self->socket_.close(ignored);  // the peek ends with an error and logs the close
    });
    socket_.async_receive(net::buffer(peeked_), tcp::socket::message_peek,
                          [self = shared_from_this()](error_code ec, std::size_t size) { self->on_peek(ec, size); });
  }

 private:
  void on_peek(error_code ec, std::size_t size) {
    timer_.cancel();
    // A peer that closed before sending anything is answered like an empty request.
    if (ec == net::error::eof) {
      ec = {};
      size = 0;
    }
    if (ec) return detail::log_connection_closed(peer_, ec.message());
    std::string_view first(peeked_.data(), size);
    if (wants_websocket(first)) {
      detail::run_ws_session(std::move(socket_), std::move(peer_), std::move(hub_), deadline_);
    } else {
      detail::run_http_session(std::move(socket_), std::move(peer_), std::move(hub_), utf8_lossy(first));
    }
  }

  tcp::socket socket_;
  std::string peer_;
  std::shared_ptr<UiHub> hub_;
  Instant deadline_;
  net::steady_timer timer_{socket_.get_executor()};
  std::array<char, kPeekBytes> peeked_{};
};

// Accepts for the life of the io_context; every connection gets its own strand.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<UiHub> hub,
           std::chrono::milliseconds handshake_timeout)
      : io_(io),
        acceptor_(std::move(acceptor)),
        retry_timer_(io),
        hub_(std::move(hub)),
        handshake_timeout_(handshake_timeout) {}

  void accept() {
    acceptor_.async_accept(
        net::make_strand(io_), peer_endpoint_,
        [self = shared_from_this()](error_code ec, tcp::socket socket) { self->on_accept(ec, std::move(socket)); });
  }

 private:
  void on_accept(error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;  // the acceptor is closing with its io_context
    if (ec) {
      detail::ui_log().warn("Accept failed: {}", ec.message());
      retry_timer_.expires_after(kAcceptRetryDelay);
      retry_timer_.async_wait([self = shared_from_this()](error_code wait_ec) {
        if (wait_ec != net::error::operation_aborted) self->accept();
      });
      return;
    }
    // Asio accepts without close-on-exec; no program started later may hold a page's connection.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Frames keep data in flight, so without this Nagle holds every small answer ("state" after a
    // click) until the page's delayed acknowledgement, some 40 ms later.
    error_code option_ec;
    socket.set_option(tcp::no_delay(true), option_ec);
    if (option_ec) detail::ui_log().debug("TCP_NODELAY not set: {}", option_ec.message());
    std::make_shared<Connection>(std::move(socket), peer_text(peer_endpoint_), hub_, Clock::now() + handshake_timeout_)
        ->start();
    accept();
  }

  net::io_context& io_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  std::shared_ptr<UiHub> hub_;
  std::chrono::milliseconds handshake_timeout_;
  tcp::endpoint peer_endpoint_;
};

}  // namespace

Result<std::uint16_t> start_ui_server(net::io_context& io, std::uint16_t port, bool listen_all,
                                      std::shared_ptr<UiHub> hub, std::chrono::milliseconds handshake_timeout) {
  const std::string_view host = listen_all ? "0.0.0.0" : "127.0.0.1";
  const tcp::endpoint endpoint(net::ip::make_address_v4(host), port);
  tcp::acceptor acceptor(io);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Asio opens sockets without close-on-exec: a program started later (a web process, an
  // installer) would otherwise keep the port bound after this process ended.
  if (!ec) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  const auto bound = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) return fail("{}", ec.message());

  detail::ui_log().info("UI / WebSocket listening on http://{}:{}", host, bound.port());
  std::make_shared<Listener>(io, std::move(acceptor), std::move(hub), handshake_timeout)->accept();
  return bound.port();
}

}  // namespace korvane::protocols::ui
