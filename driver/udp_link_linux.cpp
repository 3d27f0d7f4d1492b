#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "driver/udp_link.h"

namespace korvane {

bool UdpLink::open(uint16_t port) {
  close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

int UdpLink::receive(uint8_t* buffer, size_t capacity) {
  if (socket_ < 0) return -1;
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  ssize_t length;
  do {
    // MSG_TRUNC makes the call answer the datagram's real length, so one that did not fit is seen
    // (and dropped) instead of being read cut short.
    length = ::recvfrom(socket_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
  } while (length < 0 && errno == EINTR);
  if (length < 0 || static_cast<size_t>(length) > capacity) return -1;
  if (from.sin_family == AF_INET) {
    peer_known_ = true;
    peer_address_ = from.sin_addr.s_addr;
    peer_port_ = from.sin_port;
  }
  return static_cast<int>(length);
}

void UdpLink::send(const uint8_t* bytes, size_t length) {
  if (socket_ < 0 || !peer_known_) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = peer_address_;
  to.sin_port = peer_port_;
  ::sendto(socket_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpLink::close() {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  peer_known_ = false;
  peer_address_ = 0;
  peer_port_ = 0;
}

}  // namespace korvane
