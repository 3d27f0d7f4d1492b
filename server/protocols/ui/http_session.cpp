// The HTTP branch of a UI connection: build the answer off the network threads, drain the peeked request,
// write the answer, then close gently.
#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "server/protocols/ui/http_answer.h"
#include "server/protocols/ui/hub.h"
#include "server/protocols/ui/sessions.h"

namespace korvane::protocols::ui::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Threads for blocking file reads, so a slow disk holds up no network task. The pool belongs to the
// io_context as one of its services: the context's shutdown joins it before any other service goes, so a read
// still running then finishes, and its answer is posted, while everything a session touches still exists.
class BlockingReads final : public net::execution_context::service {
 public:
  using key_type = BlockingReads;
  static inline net::execution_context::id id;

  explicit BlockingReads(net::execution_context& context) : service(context) {}

  template <class Work>
  void post(Work&& work) {
    net::post(pool_, std::forward<Work>(work));
  }

 private:
  void shutdown() override { pool_.join(); }

  net::thread_pool pool_{2};
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub, std::string request_text,
              HttpAnswerFn answer)
      : socket_(std::move(socket)),
        peer_(std::move(peer)),
        hub_(std::move(hub)),
        request_text_(std::move(request_text)),
        answer_fn_(std::move(answer)) {}

  // The pool's job gives its reference to the handler it posts back: the last owner of a session is always a
  // handler of the socket's io_context, never a pool thread after the context has gone.
  void start() {
    auto& reads = net::use_service<BlockingReads>(net::query(socket_.get_executor(), net::execution::context));
    reads.post([self = shared_from_this()]() mutable {
      std::string answer = self->answer_fn_(self->hub_->static_dir(), self->request_text_);
      auto executor = self->socket_.get_executor();
      net::post(executor,
                [self = std::move(self), answer = std::move(answer)]() mutable { self->drain(std::move(answer)); });
    });
  }

 private:
  // One read as long as the request text, whose bytes the peek left in the socket; whatever it returns is
  // discarded and nothing more of the request is read.
  void drain(std::string answer) {
    answer_ = std::move(answer);
    drained_.assign(request_text_.size(), '\0');
    socket_.async_read_some(net::buffer(drained_),
                            [self = shared_from_this()](error_code, std::size_t) { self->write(); });
  }

  void write() {
    net::async_write(socket_, net::buffer(answer_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->fail(ec);
      self->socket_.shutdown(tcp::socket::shutdown_send, ec);
      if (ec) return self->fail(ec);
      self->linger();
    });
  }

  // Closing while request bytes are still unread makes the system reset the connection, and a reset can
  // discard the answer before the peer has read it. So the rest of a long request is read and dropped until
  // the peer closes, up to a cap and a deadline.
  void linger() {
    timer_.expires_after(kLingerTime);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->close();
    });
    read_rest();
  }

  void read_rest() {
    socket_.async_read_some(net::buffer(rest_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ > kLingerCap) {
        self->timer_.cancel();
        return self->close();
      }
      self->read_rest();
    });
  }

  void close() {
    error_code ec;
    socket_.close(ec);
  }

  static constexpr auto kLingerTime = std::chrono::seconds(1);
  static constexpr std::size_t kLingerCap = 1 << 20;

  void fail(error_code ec) { log_connection_closed(peer_, ec.message()); }

  tcp::socket socket_;
  std::string peer_;
  std::shared_ptr<UiHub> hub_;
  std::string request_text_;
  HttpAnswerFn answer_fn_;
  std::string answer_;
  std::vector<char> drained_;
  net::steady_timer timer_{socket_.get_executor()};
  std::array<char, 4096> rest_{};
  std::size_t lingered_ = 0;
};

}  // namespace

void run_http_session(tcp::socket socket, std::string peer, std::shared_ptr<UiHub> hub, std::string request_text,
                      HttpAnswerFn answer) {
  if (!answer) answer = http_answer;
  std::make_shared<HttpSession>(std::move(socket), std::move(peer), std::move(hub), std::move(request_text),
                                std::move(answer))
      ->start();
}

}  // namespace korvane::protocols::ui::detail
