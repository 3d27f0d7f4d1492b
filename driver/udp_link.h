// The loopback UDP link to the tracking server: one non-blocking socket bound to 127.0.0.1.
//
// The peer is whoever sent the latest datagram; feedback goes back to it. Nothing here waits on
// the network. The socket calls are the Linux ones; another system gets its own udp_link_<os>.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvane {

class UdpLink {
 public:
  // The longest datagram taken; a longer one is lost, never read cut short.
  static constexpr size_t k_capacity = 2048;
  // Datagrams read from the socket in one system call. A host frame usually finds one to three
  // waiting (the server sends at 200 Hz), so a frame's whole drain is one call.
  static constexpr int k_batch = 8;

  UdpLink();
  ~UdpLink();
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  // Closes any open socket, then binds a new non-blocking one to 127.0.0.1:`port`. False when the
  // socket cannot be made or bound (the port is in use, for example).
  bool open(uint16_t port);

  // Takes the next waiting datagram: its bytes (empty for an empty datagram), valid until the next
  // call. Nothing when no socket is open, nothing is waiting, the receive failed, or the datagram
  // was longer than k_capacity: that one is lost and the call answers nothing, so a drain ends there
  // and the datagrams behind it are answered by the next calls. A datagram's sender becomes the peer
  // when the datagram is answered.
  std::optional<std::span<const uint8_t>> receive();

  // One datagram to the peer; nothing when no socket is open or no peer is known. Errors are ignored.
  void send(const uint8_t* bytes, size_t length);

  // Closes the socket, forgets the peer and any datagram read but not yet answered.
  void close();

  bool is_open() const { return socket_ >= 0; }
  bool peer_known() const { return peer_known_; }
  // The peer's IPv4 address and UDP port, both in network byte order.
  uint32_t peer_address() const { return peer_address_; }
  uint16_t peer_port() const { return peer_port_; }

 private:
  struct Batch;

  int socket_ = -1;
  bool peer_known_ = false;
  uint32_t peer_address_ = 0;
  uint16_t peer_port_ = 0;
  // Datagrams of the last system call: `next_` of `read_` answered so far. `drained_` when that
  // call found fewer than a whole batch, so the socket was empty.
  std::unique_ptr<Batch> batch_;
  int read_ = 0;
  int next_ = 0;
  bool drained_ = false;
};

}  // namespace korvane
