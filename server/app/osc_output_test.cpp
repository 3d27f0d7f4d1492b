#include "server/app/osc_output.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// A UDP socket on 127.0.0.1 with a port of the system's choice.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  std::string receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return {};
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST(OscOutput, OpensTowardsAnAddressAndSendsBundles) {
  Listener listener;
  auto port = open_osc_port("127.0.0.1", listener.port());
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ((*port)->target_text(), "127.0.0.1:" + std::to_string(listener.port()));

  body::JointPose chest;
  chest.point = body::BodyPoint::chest;
  ASSERT_TRUE((*port)->send_bundle(std::span(&chest, 1), false));
  const std::string bundle = listener.receive();
  EXPECT_TRUE(bundle.starts_with(std::string("#bundle\0", 8)));
  EXPECT_NE(bundle.find("/tracking/trackers/6/position"), std::string::npos);
}

TEST(OscOutput, AHostNameShowsTheAddressItResolvedTo) {
  Listener listener;
  auto port = open_osc_port("localhost", listener.port());
  ASSERT_TRUE(port) << port.error().text();
  const std::string suffix = ":" + std::to_string(listener.port());
  const std::string target = (*port)->target_text();
  EXPECT_TRUE(target == "127.0.0.1" + suffix || target == "[::1]" + suffix) << target;
}

}  // namespace
}  // namespace korvane::app
