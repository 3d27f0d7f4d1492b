/*
 * Exercises the OSC output end to end over real loopback sockets: a Listener stands in for the
 * receiver, `open` drives async_open_osc_port through an io_context the way the server does, and
 * each datagram read back is compared with the bundle the protocol encoder builds for the same
 * poses. The tests cover IPv4 and IPv6 literals, host names, open and resolver errors, sends that
 * nobody receives or that the system refuses, and where and whether the open's outcome is
 * delivered. The IPv6 test skips itself on machines without an IPv6 loopback.
 */
#include "server/app/osc_output.h"

#include <netdb.h>
#include <poll.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include "server/protocols/osc.h"

namespace korvane::app {
namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using body::BodyPoint;
using body::JointPose;

// A UDP socket on a loopback address that the tests read bundles from.
class Listener {
 public:
  // Port 0 lets the system pick a free port, which the test then hands to the open as its target.
  Listener(net::io_context& io, const net::ip::address& loopback) : socket_(io) {
    boost::system::error_code ec;
    socket_.open(udp::endpoint(loopback, 0).protocol(), ec);
    if (!ec) socket_.bind(udp::endpoint(loopback, 0), ec);
    // A family this machine lacks fails at open or bind and leaves ok() false, which the IPv6 test
    // turns into a skip.
    ok_ = !ec;
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return socket_.local_endpoint().port(); }
  // The next datagram, or nothing after `wait_ms` (a lost datagram fails the test instead of hanging it).
  std::vector<uint8_t> receive(int wait_ms = 5000) {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    // poll returns 1 only when the socket is readable; a wait of 0 checks at once, which is how a
    // test shows that nothing was sent.
    if (::poll(&p, 1, wait_ms) != 1) return {};
    std::vector<uint8_t> buffer(2048);
    boost::system::error_code ec;
    // The buffer shrinks to the datagram's size; a failed receive returns 0 and leaves it empty.
    buffer.resize(socket_.receive(net::buffer(buffer), 0, ec));
    return buffer;
  }

 private:
  udp::socket socket_;
  bool ok_ = false;
};

JointPose pose(BodyPoint point, Vec3 position, Quat rotation = {}) {
  return {.rotation = rotation, .position = position, .point = point};
}

const std::vector<JointPose> kBody = {
    pose(BodyPoint::head, {0, 1.7f, 0}, Quat::from_yaw(0.3f)),
    pose(BodyPoint::chest, {0.1f, 1.2f, 0.3f}),
    pose(BodyPoint::left_foot, {0.1f, 0, -0.05f}, {0.70710677f, 0, 0, 0.70710677f}),
    pose(BodyPoint::left_hand, {-0.5f, 1, 0}),
};

std::vector<uint8_t> bundle_of(std::span<const JointPose> poses, bool send_head) {
  // The expected bytes come from the same builder and encoder the port uses, so a test checks what
  // reached the socket, not the encoding itself.
  return *protocols::encode_osc_bundle(protocols::build_osc_messages(poses, send_head));
}

// Opens as the server does, running `io` until the outcome is in.
Result<std::unique_ptr<OscPort>> open(net::io_context& io, const std::string& address, uint16_t port) {
  std::optional<Result<std::unique_ptr<OscPort>>> outcome;
  async_open_osc_port(io.get_executor(), address, port,
                      [&](Result<std::unique_ptr<OscPort>> opened) { outcome = std::move(opened); });
  // The callback only runs inside io.run(), so an outcome already set here would mean the open
  // completed synchronously.
  EXPECT_FALSE(outcome) << "the outcome arrives on the executor, never inside the call";
  // run() leaves the context stopped once it runs out of work, and OpenErrors calls `open` more
  // than once on the same context, so each call restarts it first.
  io.restart();
  io.run();
  if (!outcome) return fail("no outcome");
  return std::move(*outcome);
}

TEST(OscOutput, AnIpv4LiteralGetsEveryBundle) {
  net::io_context io;
  Listener listener(io, net::ip::address_v4::loopback());
  ASSERT_TRUE(listener.ok());
  auto port = open(io, "127.0.0.1", listener.port());
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ((*port)->target_text(), "127.0.0.1:" + std::to_string(listener.port()));

  ASSERT_TRUE((*port)->send_bundle(kBody, true));
  EXPECT_EQ(listener.receive(), bundle_of(kBody, true));
  ASSERT_TRUE((*port)->send_bundle(kBody, false));
  EXPECT_EQ(listener.receive(), bundle_of(kBody, false));
  // Only the head, and no head wanted: nothing goes out.
  ASSERT_TRUE((*port)->send_bundle(std::span(kBody).first(1), false));
  EXPECT_TRUE(listener.receive(0).empty());
}

TEST(OscOutput, AnIpv6LiteralGetsAnIpv6Socket) {
  net::io_context io;
  Listener listener(io, net::ip::address_v6::loopback());
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  auto port = open(io, "::1", listener.port());
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ((*port)->target_text(), "[::1]:" + std::to_string(listener.port()));
  ASSERT_TRUE((*port)->send_bundle(kBody, true));
  EXPECT_EQ(listener.receive(), bundle_of(kBody, true));
}

TEST(OscOutput, AHostNameShowsTheAddressItResolvedTo) {
  net::io_context io;
  auto port = open(io, "localhost", 9000);
  ASSERT_TRUE(port) << port.error().text();
  const std::string target = (*port)->target_text();
  // localhost may resolve to either family first; the target text shows whichever address came
  // first.
  EXPECT_TRUE(target == "127.0.0.1:9000" || target == "[::1]:9000") << target;
}

TEST(OscOutput, OpenErrors) {
  net::io_context io;
  // The empty address is no name: the resolver would otherwise take it for the local host.
  auto empty = open(io, "", 9000);
  ASSERT_FALSE(empty);
  // The error text is the context, a colon and the resolver's wording for an unknown name.
  EXPECT_EQ(empty.error().text(), std::string("Invalid OSC address: ") + ::gai_strerror(EAI_NONAME));

  auto unknown = open(io, "no-such-host.invalid", 9000);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text().starts_with("Invalid OSC address: ")) << unknown.error().text();

  // An empty endpoint list never reaches the socket step and gives its own message.
  auto none = open_osc_socket(io.get_executor(), {}, "x:1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "OSC address did not resolve");
}

TEST(OscOutput, ResolverErrorsInTheSystemResolversWords) {
  namespace e = net::error;
  const std::pair<boost::system::error_code, int> cases[] = {
      {e::host_not_found, EAI_NONAME},     {e::host_not_found_try_again, EAI_AGAIN},     {e::no_recovery, EAI_FAIL},
      {e::service_not_found, EAI_SERVICE}, {e::socket_type_not_supported, EAI_SOCKTYPE},
  };
  for (const auto& [code, gai] : cases) EXPECT_EQ(resolver_error_text(code), ::gai_strerror(gai)) << code.message();
  // Codes outside the five mapped ones keep Boost's own message.
  EXPECT_EQ(resolver_error_text(e::access_denied), boost::system::error_code(e::access_denied).message());
}

TEST(OscOutput, NobodyListeningIsNotAnError) {
  net::io_context io;
  uint16_t gone_port;
  {
    Listener gone(io, net::ip::address_v4::loopback());
    ASSERT_TRUE(gone.ok());
    gone_port = gone.port();
  }
  auto port = open(io, "127.0.0.1", gone_port);
  ASSERT_TRUE(port) << port.error().text();
  // Every send has to succeed whether or not the system reports the closed port as refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*port)->send_bundle(kBody, true));
}

TEST(OscOutput, SendErrorsCarryTheSystemText) {
  net::io_context io;
  // A broadcast target without the broadcast option: the system refuses every send.
  auto port = open(io, "255.255.255.255", 9000);
  ASSERT_TRUE(port) << port.error().text();
  auto sent = (*port)->send_bundle(kBody, true);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().text().starts_with("Failed to send OSC: ")) << sent.error().text();
}

TEST(OscOutput, TheOutcomeRunsOnTheGivenStrand) {
  net::io_context io;
  auto strand = net::make_strand(io);
  bool on_strand = false;
  async_open_osc_port(strand, "localhost", 9000,
                      [&](Result<std::unique_ptr<OscPort>>) { on_strand = strand.running_in_this_thread(); });
  io.run();
  EXPECT_TRUE(on_strand);
}

// The server's teardown: an open still running when the loop's context goes is dropped, not run.
TEST(OscOutput, AnOpenStillRunningWhenTheContextEndsIsDropped) {
  bool called = false;
  {
    net::io_context io;
    // Destroying the context without running it destroys the pending handlers instead of invoking
    // them, so `called` stays false.
    async_open_osc_port(io.get_executor(), "localhost", 9000, [&](Result<std::unique_ptr<OscPort>>) { called = true; });
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace korvane::app
