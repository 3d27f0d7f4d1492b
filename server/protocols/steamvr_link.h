// The server's side of the loopback UDP link to the SteamVR driver.
//
// Out: once per tick, the POSES datagram (type 1, version 4). All fields little-endian, floats
// IEEE single precision. Header, 16 bytes: "KRVN", version 4, type 1, record count N (at most 255),
// extra smoothing in ms, u32 timestamp in microseconds since the main loop started (wrapping at
// 2^32), u32 flags (bit 0 fluid, bit 1 adaptive smoothing). Then N records of 44 bytes: body point
// number, flags (bit 0 tracking ok, always set; bit 1 charging; bit 2 anchored), battery percent
// (255 unknown), a zero byte, position x y z (metres), rotation x y z w, and an extra vector x y z
// that only the head record fills (the offset from the headset to the head, in the headset's frame).
// The head record, when present, comes first, with point 0.
//
// In: the driver's DriverFeedback datagram (type 2, versions 1 to 4): "KRVN", version, type,
// controller count (low byte at 6), the headset pose block at 8, then controller pose blocks of 32
// bytes from 40. A pose block: byte 0 bit 0 valid, byte 1 hand (1 left, 2 right), position x y z at
// 4, rotation x y z w at 16.
//
// Nothing here touches a socket: the main loop sends the bytes and hands over what it receives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/quat.h"
#include "common/time.h"
#include "server/body/skeleton.h"
#include "server/model/driver_poses.h"

namespace korvane::protocols {

inline constexpr uint8_t kLinkMagic[4] = {'K', 'R', 'V', 'N'};
inline constexpr uint8_t kPosesType = 1;
inline constexpr uint8_t kPosesVersion = 4;
inline constexpr size_t kPosesHeaderSize = 16;
inline constexpr size_t kPoseRecordSize = 44;
inline constexpr size_t kMaxPoseRecords = 255;
inline constexpr uint8_t kFeedbackType = 2;
inline constexpr size_t kFeedbackHeaderSize = 40;
inline constexpr size_t kPoseBlockSize = 32;
// The driver sends at most this many controller blocks; more are never read.
inline constexpr size_t kMaxFeedbackControllers = 16;
// Room for the largest feedback datagram the driver sends, with slack (the main loop's receive buffer).
inline constexpr size_t kFeedbackBufferSize = 1024;

// One body point to send to the driver.
struct OutputPoint {
  body::JointPose pose;
  bool battery_known = false;
  uint8_t battery_percent = 0;  // meaningful only when battery_known
  bool anchored = false;        // the point moves with the head
  bool charging = false;
  friend bool operator==(const OutputPoint&, const OutputPoint&) = default;
};

// Where a tracker sits on the body relative to the joint it stands for: a rotation applied in the
// point's own frame and an offset in metres in that frame.
struct BodyMount {
  Quat rotation;
  Vec3 offset;
};

// Per BodyPoint, in point order. Chest and upper chest sit on the front of the torso; waist, hip and
// neck on its back, facing backwards (a half turn about y); knees and lower legs on the front of the
// leg; feet on top of the foot, tilted a quarter turn about x; the arm points on the outside of the
// arm, turned a quarter turn about y, left and right mirrored. -4.371139e-8 is the single-precision
// cosine of a right angle; the signed zeros of the right side are kept as they are.
inline constexpr float kHalfSqrt2 = 0.70710677f;
inline constexpr float kCosRightAngle = -4.371139e-8f;
inline constexpr std::array<BodyMount, body::kBodyPointCount> ON_BODY_MOUNTS = {{
    {{0, 0, 0, 1}, {0, 0, 0}},                                          // head
    {{0, 0, 0, 1}, {0, 0.02f, -0.115f}},                                // chest
    {{0, 1, 0, kCosRightAngle}, {0, 0.02f, 0.105f}},                    // waist
    {{0, 0, 0, 1}, {0, 0.09f, -0.07f}},                                 // left_knee
    {{0, 0, 0, 1}, {0, 0.09f, -0.07f}},                                 // right_knee
    {{kHalfSqrt2, 0, 0, kHalfSqrt2}, {0, 0.05f, -0.02f}},               // left_foot
    {{kHalfSqrt2, 0, 0, kHalfSqrt2}, {0, 0.05f, -0.02f}},               // right_foot
    {{0, kHalfSqrt2, 0, kHalfSqrt2}, {-0.055f, 0.05f, 0.01f}},          // left_elbow
    {{-0.0f, -kHalfSqrt2, -0.0f, kHalfSqrt2}, {0.055f, 0.05f, 0.01f}},  // right_elbow
    {{0, 1, 0, kCosRightAngle}, {0, 0.01f, 0.06f}},                     // neck
    {{0, 0, 0, 1}, {0, 0.02f, -0.11f}},                                 // upper_chest
    {{0, 1, 0, kCosRightAngle}, {0, 0.02f, 0.105f}},                    // hip
    {{0, kHalfSqrt2, 0, kHalfSqrt2}, {-0.04f, 0.05f, 0}},               // left_shoulder
    {{-0.0f, -kHalfSqrt2, -0.0f, kHalfSqrt2}, {0.04f, 0.05f, 0}},       // right_shoulder
    {{0, kHalfSqrt2, 0, kHalfSqrt2}, {-0.05f, 0.05f, 0.01f}},           // left_lower_arm
    {{-0.0f, -kHalfSqrt2, -0.0f, kHalfSqrt2}, {0.05f, 0.05f, 0.01f}},   // right_lower_arm
    {{0, kHalfSqrt2, 0, kHalfSqrt2}, {-0.04f, 0.03f, 0}},               // left_hand
    {{-0.0f, -kHalfSqrt2, -0.0f, kHalfSqrt2}, {0.04f, 0.03f, 0}},       // right_hand
    {{0, 0, 0, 1}, {0, 0.09f, -0.06f}},                                 // left_lower_leg
    {{0, 0, 0, 1}, {0, 0.09f, -0.06f}},                                 // right_lower_leg
}};

// The on-body placement of one solved point: the position moved by the mount offset turned by the
// point's rotation, and the rotation turned by the mount rotation in the point's own frame (not
// normalised again).
std::pair<Vec3, Quat> offset_point_on_body(const body::JointPose& pose);

// The header fields of one POSES datagram.
struct PosesHeader {
  uint32_t timestamp = 0;  // microseconds since the main loop started, wrapped to 32 bits
  uint8_t extra_smoothing_ms = 0;
  bool fluid = false;
  bool adaptive_smoothing = false;
};

// Whole microseconds from `start` to `now` (rounded down; 0 when `now` lies before `start`), wrapped
// to 32 bits: the POSES timestamp.
uint32_t poses_timestamp(Instant start, Instant now);

// Fills `out` (cleared first, its capacity kept) with one POSES datagram: the head record when
// `head` is present, then the points in order, at most 255 records in all. The head or a point with a
// number that is not finite is left out, as if absent.
void build_poses_datagram(std::span<const OutputPoint> points, const std::optional<model::HeadOutput>& head,
                          const PosesHeader& header, std::vector<uint8_t>& out);
// The same, into a fresh buffer.
std::vector<uint8_t> build_poses_datagram(std::span<const OutputPoint> points,
                                          const std::optional<model::HeadOutput>& head, const PosesHeader& header);

// Appends one 44-byte record.
void write_pose_record(std::vector<uint8_t>& buffer, uint8_t point, uint8_t flags, uint8_t battery, Vec3 position,
                       Quat rotation, Vec3 extra);

// The feedback record of one datagram; nothing when the datagram is shorter than 40 bytes or has
// another magic, type or version (accepted: 1 to 4). At most 16 controllers are read, and never
// more blocks than the datagram holds.
std::optional<model::DriverFeedback> parse_driver_feedback(std::span<const uint8_t> bytes);

// One pose block at `offset` (the caller guarantees 32 bytes there). The rotation is normalised
// (the identity when its norm is below 1e-6). The pose is valid when bit 0 of the block's first
// byte is set and position and normalised rotation are finite; an invalid pose carries the zero
// position and the identity rotation.
model::HeadsetPose parse_driver_pose(std::span<const uint8_t> bytes, size_t offset);

// The valid controllers among the first `count` blocks from byte 40 (the caller guarantees they
// are inside `bytes`), in order; hand byte 1 is left, 2 right, anything else unknown.
std::vector<model::ControllerPose> parse_controller_entries(std::span<const uint8_t> bytes, size_t count);

}  // namespace korvane::protocols
