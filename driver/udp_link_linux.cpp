#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "driver/udp_link.h"

namespace korvane {

struct UdpLink::Batch {
  std::array<std::array<uint8_t, k_capacity>, k_batch> bytes;
  std::array<sockaddr_in, k_batch> from;
  std::array<iovec, k_batch> vectors;
  std::array<mmsghdr, k_batch> headers;
};

UdpLink::UdpLink() : batch_(std::make_unique<Batch>()) {
  Batch& b = *batch_;
  for (int i = 0; i < k_batch; ++i) {
    b.vectors[i] = {b.bytes[i].data(), k_capacity};
    b.headers[i] = {};
    b.headers[i].msg_hdr.msg_name = &b.from[i];
    b.headers[i].msg_hdr.msg_iov = &b.vectors[i];
    b.headers[i].msg_hdr.msg_iovlen = 1;
  }
}

UdpLink::~UdpLink() { close(); }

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

std::optional<std::span<const uint8_t>> UdpLink::receive() {
  if (socket_ < 0) return std::nullopt;
  Batch& b = *batch_;
  if (next_ == read_) {
    // The last call answered the rest of a batch that emptied the socket: this drain is over
    // without asking again.
    if (drained_) {
      drained_ = false;
      return std::nullopt;
    }
    for (auto& header : b.headers) header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    int count;
    do {
      // MSG_TRUNC makes each length the datagram's real one, so one that did not fit is seen (and
      // dropped) instead of being read cut short.
      count = ::recvmmsg(socket_, b.headers.data(), k_batch, MSG_TRUNC, nullptr);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return std::nullopt;
    read_ = count;
    next_ = 0;
    drained_ = count < k_batch;
  }
  const int i = next_++;
  if (b.headers[i].msg_len > k_capacity) {
    // Lost; the drain ends here and the next one starts with the datagrams behind it, or asks the
    // socket again.
    drained_ = false;
    return std::nullopt;
  }
  if (b.from[i].sin_family == AF_INET) {
    peer_known_ = true;
    peer_address_ = b.from[i].sin_addr.s_addr;
    peer_port_ = b.from[i].sin_port;
  }
  return std::span<const uint8_t>(b.bytes[i].data(), b.headers[i].msg_len);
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
  read_ = next_ = 0;
  drained_ = false;
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  peer_known_ = false;
  peer_address_ = 0;
  peer_port_ = 0;
}

}  // namespace korvane
