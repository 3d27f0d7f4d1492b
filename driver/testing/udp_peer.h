// A loopback UDP socket that plays the server in tests: sends to the driver's port and takes its
// answers without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::testing {

class UdpPeer {
 public:
  UdpPeer();  // bound to 127.0.0.1 on a port of the system's choice
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  void send_to(uint16_t port, const std::vector<uint8_t>& bytes) const;
  // The next datagram already waiting, or none.
  std::optional<std::vector<uint8_t>> receive() const;
  // Every datagram already waiting.
  std::vector<std::vector<uint8_t>> receive_all() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback UDP port that was free a moment ago.
uint16_t free_udp_port();

}  // namespace korvane::testing
