// The solved body as OSC (Open Sound Control 1.0) bundles, for programs that take full-body tracking
// that way over UDP (app/osc_output sends them): one bundle per tick, with a position and a rotation
// message for each of the eight numbered trackers the receiver knows and the head.
//
// Addresses: "/tracking/trackers/<name>/position" and ".../rotation", <name> being "head" or the
// tracker number: chest 6, waist 1, left knee 4, right knee 5, left foot 2, right foot 3, left elbow
// 7, right elbow 8; the other points are not sent. The receiver's frame is ours mirrored along z:
// positions go as (x, y, -z), rotations as three Euler angles in degrees of the mirrored quaternion.
// The bundle's time tag is "immediately" (seconds 0, fraction 1); liblo encodes it.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace korvane::protocols
