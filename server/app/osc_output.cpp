#include "server/app/osc_output.h"

#include <fcntl.h>
#include <netdb.h>

#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "server/protocols/osc.h"

namespace korvane::app {
namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using boost::system::error_code;

class AsioOscPort final : public OscPort {
 public:
  AsioOscPort(udp::socket socket, udp::endpoint target, std::string text)
      : socket_(std::move(socket)), target_(target), text_(std::move(text)) {}

  std::string target_text() const override { return text_; }

  Status send_bundle(std::span<const body::JointPose> poses, bool send_head) override {
    const std::vector<protocols::OscMessage> messages = protocols::build_osc_messages(poses, send_head);
    if (messages.empty()) return {};
    auto encoded = protocols::encode_osc_bundle(messages);
    if (!encoded) return fail(std::move(encoded.error()).context("Failed to encode OSC bundle"));
    error_code ec;
    socket_.send_to(net::buffer(*encoded), target_, 0, ec);
    // A bundle that cannot go at once, or that nobody takes, is simply lost.
    if (!ec || ec == net::error::would_block || ec == net::error::try_again || ec == net::error::connection_refused ||
        ec == net::error::interrupted)
      return {};
    return fail(Error(ec.message()).context("Failed to send OSC"));
  }

 private:
  udp::socket socket_;
  udp::endpoint target_;
  std::string text_;
};

// "a.b.c.d:port" or "[v6]:port" (without a scope) of a resolved endpoint.
std::string endpoint_text(const udp::endpoint& endpoint) {
  const net::ip::address& a = endpoint.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", net::ip::address_v6(a.to_v6().to_bytes()).to_string(), endpoint.port());
  return fmt::format("{}:{}", a.to_string(), endpoint.port());
}

// An IP literal shows as it was given.
std::string literal_text(const std::string& address, uint16_t port) {
  return address.find(':') != std::string::npos ? fmt::format("[{}]:{}", address, port)
                                                : fmt::format("{}:{}", address, port);
}

Result<std::unique_ptr<OscPort>> invalid_address(const error_code& error) {
  return fail(Error(resolver_error_text(error)).context("Invalid OSC address"));
}

// One open in progress: the resolver lives as long as its lookups.
struct OscOpen {
  OscOpen(const net::any_io_executor& executor, std::string address, uint16_t port, OscOpened done)
      : executor(executor), resolver(executor), address(std::move(address)), port(port), done(std::move(done)) {}

  net::any_io_executor executor;
  udp::resolver resolver;
  std::string address;
  uint16_t port;
  OscOpened done;

  void finish(const udp::resolver::results_type& results, bool literal) {
    std::vector<udp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    std::string text = endpoints.empty() || literal ? literal_text(address, port) : endpoint_text(endpoints.front());
    done(open_osc_socket(executor, endpoints, std::move(text)));
  }
};

}  // namespace

std::string resolver_error_text(const error_code& error) {
  // Asio folds the resolver's codes into its own; the user sees the system resolver's words.
  if (error == net::error::host_not_found) return ::gai_strerror(EAI_NONAME);
  if (error == net::error::host_not_found_try_again) return ::gai_strerror(EAI_AGAIN);
  if (error == net::error::no_recovery) return ::gai_strerror(EAI_FAIL);
  if (error == net::error::service_not_found) return ::gai_strerror(EAI_SERVICE);
  if (error == net::error::socket_type_not_supported) return ::gai_strerror(EAI_SOCKTYPE);
  return error.message();
}

Result<std::unique_ptr<OscPort>> open_osc_socket(const net::any_io_executor& executor,
                                                 std::span<const udp::endpoint> endpoints, std::string target_text) {
  if (endpoints.empty()) return fail("OSC address did not resolve");
  // The first endpoint whose family this machine can use is the target.
  error_code first_error;
  for (const udp::endpoint& target : endpoints) {
    udp::socket socket(executor);
    error_code ec;
    socket.open(target.protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(target.protocol(), 0), ec);
    if (!ec) socket.non_blocking(true, ec);
    // Programs the server starts do not inherit the socket.
    if (!ec) ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    if (!ec) return std::make_unique<AsioOscPort>(std::move(socket), target, std::move(target_text));
    if (!first_error) first_error = ec;
  }
  return fail(Error(first_error.message()).context("Failed to bind OSC socket"));
}

void async_open_osc_port(const net::any_io_executor& executor, std::string address, uint16_t port, OscOpened done) {
  // The resolver would take an empty name for the local host; the system resolver knows no such name.
  if (address.empty()) {
    net::post(executor, [done = std::move(done)] { done(invalid_address(net::error::host_not_found)); });
    return;
  }
  auto open = std::make_shared<OscOpen>(executor, std::move(address), port, std::move(done));
  const std::string service = std::to_string(port);
  // An IP literal first, so that it needs no name server; then the name.
  open->resolver.async_resolve(open->address, service, udp::resolver::numeric_host | udp::resolver::numeric_service,
                               [open, service](const error_code& ec, const udp::resolver::results_type& results) {
                                 if (!ec) return open->finish(results, true);
                                 if (ec != net::error::host_not_found) return open->done(invalid_address(ec));
                                 open->resolver.async_resolve(
                                     open->address, service, udp::resolver::numeric_service,
                                     [open](const error_code& ec, const udp::resolver::results_type& results) {
                                       if (ec) return open->done(invalid_address(ec));
                                       open->finish(results, false);
                                     });
                               });
}

}  // namespace korvane::app
