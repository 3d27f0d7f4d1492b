// The loopback UDP link to the tracking server: one non-blocking socket bound to 127.0.0.1.
//
// The peer is whoever sent the latest datagram; feedback goes back to it. Nothing here waits on
// the network. The socket calls are the Linux ones; another system gets its own udp_link_<os>.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

class UdpLink {
 public:
  UdpLink() = default;
  ~UdpLink() { close(); }
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  // Closes any open socket, then binds a new non-blocking one to 127.0.0.1:`port`. False when the
  // socket cannot be made or bound (the port is in use, for example).
  bool open(uint16_t port);

  // Takes one waiting datagram into `buffer` and returns its length (0 for an empty datagram), or
  // -1 when no socket is open, nothing is waiting, the receive failed, or the datagram was longer
  // than `capacity` (that datagram is then lost, never cut short). A received datagram's sender
  // becomes the peer.
  int receive(uint8_t* buffer, size_t capacity);

  // One datagram to the peer; nothing when no socket is open or no peer is known. Errors are ignored.
  void send(const uint8_t* bytes, size_t length);

  // Closes the socket and forgets the peer.
  void close();

  bool is_open() const { return socket_ >= 0; }
  bool peer_known() const { return peer_known_; }
  // The peer's IPv4 address and UDP port, both in network byte order.
  uint32_t peer_address() const { return peer_address_; }
  uint16_t peer_port() const { return peer_port_; }

 private:
  int socket_ = -1;
  bool peer_known_ = false;
  uint32_t peer_address_ = 0;
  uint16_t peer_port_ = 0;
};

}  // namespace korvane
