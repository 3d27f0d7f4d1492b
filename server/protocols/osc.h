// The solved body as OSC (Open Sound Control 1.0) over UDP, for programs that take full-body
// tracking that way: one bundle per tick, with a position and a rotation message for each of the
// eight numbered trackers the receiver knows and the head.
//
// Addresses: "/tracking/trackers/<name>/position" and ".../rotation", <name> being "head" or the
// tracker number: chest 6, waist 1, left knee 4, right knee 5, left foot 2, right foot 3, left elbow
// 7, right elbow 8; the other points are not sent. The receiver's frame is ours mirrored along z:
// positions go as (x, y, -z), rotations as three Euler angles in degrees of the mirrored quaternion.
// The bundle's time tag is "immediately" (seconds 0, fraction 1); liblo encodes it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "server/body/skeleton.h"

namespace korvane::protocols {

struct OscMessage {
  std::string_view address;  // static text
  std::array<float, 3> arguments{};
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

// Position and rotation messages, in pairs and in the order of `poses` (at most nine pairs). A point with a
// number that is not finite is left out.
std::vector<OscMessage> build_osc_messages(std::span<const body::JointPose> poses, bool send_head);

// Euler angles in degrees (e0, e1, e2) of q mirrored along z; a quaternion whose norm is below 1e-6
// counts as the identity. Near the poles of e0 (|s| >= 0.9999) e2 is 0 and e1 takes the whole turn.
std::array<float, 3> osc_euler_degrees(Quat q);

// The OSC 1.0 bundle of `messages` (time tag "immediately"); empty input gives an empty result.
Result<std::vector<uint8_t>> encode_osc_bundle(std::span<const OscMessage> messages);

// One socket address that an OSC target resolved to (the bytes of a sockaddr_in or sockaddr_in6).
struct OscAddress {
  std::vector<uint8_t> bytes;
};

// A blocking host-name lookup: the socket addresses of (host, port) in the resolver's order, or the
// resolver's error text as the error.
using OscResolver = std::function<Result<std::vector<OscAddress>>(const std::string& host, uint16_t port)>;
// The system resolver.
Result<std::vector<OscAddress>> system_osc_resolver(const std::string& host, uint16_t port);

// The open OSC output of the main loop: a non-blocking UDP socket and the target it sends to.
//
// An IP literal is taken at once. A host name is looked up on a helper thread, so that a slow name
// server never holds up the tick: while the lookup runs, `open` answers success at once with
// `resolving()` true; call `open` again with the same address and port (every tick costs one atomic
// load) and it takes the answer when it is in. A lookup that is no longer wanted is left to finish
// on its own.
//
// The socket is made for the family of the target (IPv4 or IPv6) and bound to that family's
// wildcard address with a port of the system's choice. When the first address's family cannot be
// used on this machine (no IPv6, say), the next resolved address is tried.
//
// Errors of `open`: "Invalid OSC address" (the resolver's error as cause), "OSC address did not
// resolve", "Failed to bind OSC socket" (the system error as cause). Of `send`: "Failed to encode
// OSC bundle", "Failed to send OSC" (with causes); a send that would wait or is refused is silent.
//
// Owned and used by one thread (the main loop); not copyable.
class OscSender {
 public:
  OscSender();
  explicit OscSender(OscResolver resolver);
  ~OscSender();
  OscSender(const OscSender&) = delete;
  OscSender& operator=(const OscSender&) = delete;

  // Opens the output towards (address, port), closing what was open. See above for a host name.
  Status open(std::string_view address, uint16_t port);
  // Closes the socket and forgets any lookup.
  void close();
  bool is_open() const;
  // A host-name lookup for the last `open` is still running.
  bool resolving() const;
  // The socket's local port (0 when closed): for tests and logs.
  uint16_t local_port() const;

  // Sends one bundle of the poses' messages. Nothing to send, or no open socket: success, nothing sent.
  Status send(std::span<const body::JointPose> poses, bool send_head);

 private:
  struct Lookup;
  Status open_socket(const std::vector<OscAddress>& addresses);

  OscResolver resolver_;
  int fd_ = -1;
  OscAddress target_;
  std::shared_ptr<Lookup> lookup_;
};

}  // namespace korvane::protocols
