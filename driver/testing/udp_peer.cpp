/*
 * Wraps a nonblocking IPv4 UDP socket bound to a loopback port picked by the kernel, which tests
 * use as the other end of the link. The constructor throws if creating or binding the socket
 * fails, and reads the chosen port back with getsockname. Sends and receives never wait: receive
 * gives nullopt when no datagram is queued, and receive_all drains what is there.
 */
#include "driver/testing/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace korvane::testing {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

UdpPeer::UdpPeer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose any free port.
  sockaddr_in a = loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("test UDP socket");
  socklen_t length = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() { ::close(fd_); }

void UdpPeer::send_to(uint16_t port, const std::vector<uint8_t>& bytes) const {
  sockaddr_in a = loopback(port);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<std::vector<uint8_t>> UdpPeer::receive() const {
  // 65536 bytes holds any UDP payload, and the result is copied out at exactly n bytes.
  static thread_local std::array<uint8_t, 65536> buffer;
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n < 0) return std::nullopt;
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + n);
}

std::vector<std::vector<uint8_t>> UdpPeer::receive_all() const {
  std::vector<std::vector<uint8_t>> all;
  while (auto d = receive()) all.push_back(std::move(*d));
  return all;
}

// The probe socket is closed on return, which releases its port for the caller to bind.
uint16_t free_udp_port() {
  UdpPeer probe;
  return probe.port();
}

}  // namespace korvane::testing
