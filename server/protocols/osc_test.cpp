#include "server/protocols/osc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace korvane::protocols {
namespace {

using body::BodyPoint;
using body::JointPose;

constexpr float kHalfSqrt2 = 0.70710677f;

JointPose pose(BodyPoint point, Vec3 position, Quat rotation = {}) {
  return {.rotation = rotation, .position = position, .point = point};
}

TEST(OscMessages, TrackerNamesMirroredPositionsAndTheHead) {
  const std::vector<JointPose> poses = {
      pose(BodyPoint::head, {0, 1.7f, 0}), pose(BodyPoint::chest, {0.1f, 1.2f, 0.3f}),
      pose(BodyPoint::waist, {0, 1, 0}),   pose(BodyPoint::left_knee, {}),
      pose(BodyPoint::right_knee, {}),     pose(BodyPoint::left_foot, {}),
      pose(BodyPoint::right_foot, {}),     pose(BodyPoint::left_elbow, {}),
      pose(BodyPoint::right_elbow, {}),    pose(BodyPoint::neck, {}),
      pose(BodyPoint::upper_chest, {}),    pose(BodyPoint::right_lower_leg, {}),
  };
  const std::vector<OscMessage> messages = build_osc_messages(poses, true);
  const std::string_view names[] = {"head", "6", "1", "4", "5", "2", "3", "7", "8"};
  ASSERT_EQ(messages.size(), 18u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(messages[2 * i].address, fmt::format("/tracking/trackers/{}/position", names[i]));
    EXPECT_EQ(messages[2 * i + 1].address, fmt::format("/tracking/trackers/{}/rotation", names[i]));
  }
  EXPECT_EQ(messages[2].arguments, (std::array<float, 3>{0.1f, 1.2f, -0.3f}));
  EXPECT_EQ(messages[1].arguments, (std::array<float, 3>{0, 0, 0}));

  const std::vector<OscMessage> without_head = build_osc_messages(poses, false);
  ASSERT_EQ(without_head.size(), 16u);
  EXPECT_EQ(without_head[0].address, "/tracking/trackers/6/position");
  EXPECT_TRUE(build_osc_messages(std::span(poses).first(1), false).empty());
}

TEST(OscMessages, PointsWithANumberThatIsNotFiniteAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<JointPose> poses = {
      pose(BodyPoint::head, {0, 1.7f, 0}),
      pose(BodyPoint::chest, {0, -inf, 0}),
      pose(BodyPoint::waist, {nan, 1, 0}),
      pose(BodyPoint::left_knee, {}, Quat{nan, 0, 0, 1}),
      pose(BodyPoint::right_knee, {}, Quat{0, inf, 0, 1}),
      pose(BodyPoint::left_foot, {0, 0.1f, 0}),
  };
  const std::vector<OscMessage> messages = build_osc_messages(poses, true);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].address, "/tracking/trackers/head/position");
  EXPECT_EQ(messages[2].address, "/tracking/trackers/2/position");
}

TEST(OscMessages, EulerDegrees) {
  const float yaw = std::numbers::pi_v<float> / 2;
  const struct {
    const char* name;
    Quat q;
    std::array<float, 3> degrees;
  } cases[] = {
      {"identity", {0, 0, 0, 1}, {0, 0, 0}},
      {"zero quaternion", {0, 0, 0, 0}, {0, 0, 0}},
      {"quarter about x: the pole", {kHalfSqrt2, 0, 0, kHalfSqrt2}, {-90, 0, 0}},
      {"quarter about y, mirrored", Quat::from_yaw(yaw), {0, -90, 0}},
      {"not normalised", {0, 0, 0, 3}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<float, 3> e = osc_euler_degrees(c.q);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(e[i], c.degrees[i], 1e-3f) << i;
  }
  // A quarter turn about z: mirrored along z it stays a turn about z, of the same sign.
  const std::array<float, 3> roll = osc_euler_degrees({0, 0, kHalfSqrt2, kHalfSqrt2});
  EXPECT_NEAR(roll[0], 0, 1e-3f);
  EXPECT_NEAR(roll[1], 0, 1e-3f);
  EXPECT_NEAR(roll[2], 90, 1e-3f);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_padded(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  do out.push_back(0);
  while (out.size() % 4 != 0);
}

// An OSC 1.0 bundle written field by field.
std::vector<uint8_t> expected_bundle(std::span<const OscMessage> messages) {
  std::vector<uint8_t> out;
  put_padded(out, "#bundle");
  put_be32(out, 0);  // time tag "immediately": seconds 0, fraction 1
  put_be32(out, 1);
  for (const OscMessage& m : messages) {
    std::vector<uint8_t> element;
    put_padded(element, m.address);
    put_padded(element, ",fff");
    for (float v : m.arguments) put_be32(element, std::bit_cast<uint32_t>(v));
    put_be32(out, static_cast<uint32_t>(element.size()));
    out.insert(out.end(), element.begin(), element.end());
  }
  return out;
}

TEST(OscBundle, EncodedAsOsc10) {
  const OscMessage messages[] = {{"/tracking/trackers/6/position", {0.1f, 1.2f, -0.3f}},
                                 {"/tracking/trackers/head/rotation", {-90, 0, 0}}};
  auto bytes = encode_osc_bundle(messages);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, expected_bundle(messages));
  auto empty = encode_osc_bundle({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A UDP socket on a loopback address that the tests read bundles from.
class Listener {
 public:
  explicit Listener(int family) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    }
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    if (ok_) {
      port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(a).sin_port);
      timeval tv{.tv_sec = 5, .tv_usec = 0};  // a lost datagram fails the test instead of hanging it
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // The address bytes the sender should target.
  OscAddress address() const {
    sockaddr_storage a{};
    if (family_ == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      v6.sin6_port = htons(port_);
      const auto* b = reinterpret_cast<const uint8_t*>(&v6);
      return {{b, b + sizeof v6}};
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port_);
    const auto* b = reinterpret_cast<const uint8_t*>(&v4);
    return {{b, b + sizeof v4}};
  }
  std::vector<uint8_t> receive(int flags = 0) {
    std::vector<uint8_t> buf(2048);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), flags);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

 private:
  int family_;
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

const std::vector<JointPose> kBody = {
    pose(BodyPoint::head, {0, 1.7f, 0}, Quat::from_yaw(0.3f)),
    pose(BodyPoint::chest, {0.1f, 1.2f, 0.3f}),
    pose(BodyPoint::left_foot, {0.1f, 0, -0.05f}, {kHalfSqrt2, 0, 0, kHalfSqrt2}),
    pose(BodyPoint::left_hand, {-0.5f, 1, 0}),
};

TEST(OscSender, BundlesReachAnIpv4Target) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  OscSender sender;
  ASSERT_TRUE(sender.open("127.0.0.1", listener.port()));
  EXPECT_TRUE(sender.is_open());
  EXPECT_FALSE(sender.resolving());
  EXPECT_NE(sender.local_port(), 0);

  ASSERT_TRUE(sender.send(kBody, true));
  EXPECT_EQ(listener.receive(), expected_bundle(build_osc_messages(kBody, true)));
  ASSERT_TRUE(sender.send(kBody, false));
  EXPECT_EQ(listener.receive(), expected_bundle(build_osc_messages(kBody, false)));

  // Only the head, and no head wanted: nothing goes out.
  ASSERT_TRUE(sender.send(std::span(kBody).first(1), false));
  EXPECT_TRUE(listener.receive(MSG_DONTWAIT).empty());

  sender.close();
  EXPECT_FALSE(sender.is_open());
  EXPECT_TRUE(sender.send(kBody, true));  // closed: nothing to do
}

TEST(OscSender, Ipv6LiteralGetsAnIpv6Socket) {
  Listener listener(AF_INET6);
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  OscSender sender;
  ASSERT_TRUE(sender.open("::1", listener.port()));
  ASSERT_TRUE(sender.send(kBody, true));
  EXPECT_EQ(listener.receive(), expected_bundle(build_osc_messages(kBody, true)));
}

TEST(OscSender, NobodyListeningIsNotAnError) {
  uint16_t port;
  {
    Listener gone(AF_INET);
    ASSERT_TRUE(gone.ok());
    port = gone.port();
  }
  OscSender sender;
  ASSERT_TRUE(sender.open("127.0.0.1", port));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sender.send(kBody, true));
}

TEST(OscSender, SendErrorsCarryTheSystemText) {
  // A broadcast target without the broadcast option: the system refuses every send.
  OscSender sender;
  ASSERT_TRUE(sender.open("255.255.255.255", 9000));
  auto sent = sender.send(kBody, true);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().text().starts_with("Failed to send OSC: ")) << sent.error().text();
  EXPECT_TRUE(sender.is_open());
}

// Waits for the sender's lookup to end, calling `open` as the main loop does.
Status open_when_resolved(OscSender& sender, std::string_view address, uint16_t port) {
  for (int i = 0; i < 5000; ++i) {
    Status st = sender.open(address, port);
    if (!st || !sender.resolving()) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fail("the lookup never ended");
}

TEST(OscSender, HostNamesAreLookedUpAwayFromTheCaller) {
  Listener listener(AF_INET6);
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  Listener v4(AF_INET);
  ASSERT_TRUE(v4.ok());

  // The lookup answers only when the test says so; meanwhile `open` returns at once.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> lookups = 0;
  const std::vector<OscAddress> answer = {listener.address(), v4.address()};
  OscSender sender([&, released](const std::string& host, uint16_t) -> Result<std::vector<OscAddress>> {
    ++lookups;
    released.wait();
    if (host == "tracker-pc") return answer;
    return fail("Name or service not known");
  });
  ASSERT_TRUE(sender.open("tracker-pc", listener.port()));
  EXPECT_TRUE(sender.resolving());
  EXPECT_FALSE(sender.is_open());
  ASSERT_TRUE(sender.open("tracker-pc", listener.port()));  // still running: no second lookup
  EXPECT_TRUE(sender.resolving());
  release.set_value();

  ASSERT_TRUE(open_when_resolved(sender, "tracker-pc", listener.port()));
  EXPECT_EQ(lookups.load(), 1);
  ASSERT_TRUE(sender.is_open());
  // The first address is IPv6 (as localhost often is): the socket follows it.
  ASSERT_TRUE(sender.send(kBody, true));
  EXPECT_EQ(listener.receive(), expected_bundle(build_osc_messages(kBody, true)));

  auto failed = open_when_resolved(sender, "no-such-host", 9000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Invalid OSC address: Name or service not known");
  EXPECT_FALSE(sender.is_open());
  EXPECT_FALSE(sender.resolving());
}

TEST(OscSender, LookupOutcomes) {
  OscSender nothing([](const std::string&, uint16_t) -> Result<std::vector<OscAddress>> { return {}; });
  auto st = open_when_resolved(nothing, "empty", 9000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "OSC address did not resolve");

  // A family this machine cannot open a socket for is passed over for the next address.
  Listener v4(AF_INET);
  ASSERT_TRUE(v4.ok());
  OscAddress unusable{std::vector<uint8_t>(16, 0)};
  unusable.bytes[0] = 0xFF;  // no such family
  const std::vector<OscAddress> answer = {unusable, v4.address()};
  OscSender fallback([&answer](const std::string&, uint16_t) -> Result<std::vector<OscAddress>> { return answer; });
  ASSERT_TRUE(open_when_resolved(fallback, "mixed", v4.port()));
  ASSERT_TRUE(fallback.send(kBody, true));
  EXPECT_FALSE(v4.receive().empty());

  const std::vector<OscAddress> only_unusable = {unusable};
  OscSender none(
      [&only_unusable](const std::string&, uint16_t) -> Result<std::vector<OscAddress>> { return only_unusable; });
  st = open_when_resolved(none, "bad", 9000);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Failed to bind OSC socket: ")) << st.error().text();
}

TEST(OscSender, SystemResolverKnowsLocalhost) {
  auto addresses = system_osc_resolver("localhost", 9000);
  ASSERT_TRUE(addresses) << addresses.error().text();
  EXPECT_FALSE(addresses->empty());
}

}  // namespace
}  // namespace korvane::protocols
