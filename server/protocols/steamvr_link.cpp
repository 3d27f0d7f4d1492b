#include "server/protocols/steamvr_link.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvane::protocols {
namespace {

constexpr uint8_t kRecordTrackingOk = 1;
constexpr uint8_t kRecordCharging = 2;
constexpr uint8_t kRecordAnchored = 4;
constexpr uint8_t kBatteryUnknown = 255;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<uint8_t>& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

uint32_t read_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
float read_f32(const uint8_t* p) { return std::bit_cast<float>(read_u32(p)); }

model::Hand hand_from_byte(uint8_t b) {
  switch (b) {
    case 1:
      return model::Hand::left;
    case 2:
      return model::Hand::right;
    default:
      return model::Hand::unknown;
  }
}

}  // namespace

std::pair<Vec3, Quat> offset_point_on_body(const body::JointPose& pose) {
  const BodyMount& mount = ON_BODY_MOUNTS[static_cast<size_t>(pose.point)];
  const Quat q = pose.rotation;
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 o = mount.offset;
  const Vec3 t = u.cross(o) * 2.0f;
  // p + o + w·t + u × t, summed in this order.
  const Vec3 position = pose.position + o + t * q.w + u.cross(t);
  return {position, q * mount.rotation};
}

std::vector<OutputPoint> collect_output_points(std::span<const body::JointPose> joints, const engine::Engine& engine,
                                               bool on_body) {
  std::vector<OutputPoint> points;
  points.reserve(joints.size());
  for (const body::JointPose& joint : joints) {
    if (joint.point == body::BodyPoint::head) continue;
    OutputPoint& out = points.emplace_back();
    out.pose = joint;
    if (auto role = body::source_role(joint)) {
      const engine::RoleBattery battery = engine.tracker_for_role(*role);
      out.battery_known = battery.battery_known;
      out.battery_percent = battery.battery;
      out.charging = battery.charging;
    }
    if (on_body) std::tie(out.pose.position, out.pose.rotation) = offset_point_on_body(joint);
    out.anchored = engine.foot_offset_negligible(joint.point);
  }
  return points;
}

uint32_t poses_timestamp(Instant start, Instant now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since(now, start)).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(micros));
}

void write_pose_record(std::vector<uint8_t>& buffer, uint8_t point, uint8_t flags, uint8_t battery, Vec3 position,
                       Quat rotation, Vec3 extra) {
  buffer.insert(buffer.end(), {point, flags, battery, 0});
  for (float v : position.array()) put_f32(buffer, v);
  for (float v : rotation.array()) put_f32(buffer, v);
  for (float v : extra.array()) put_f32(buffer, v);
}

namespace {
// A number that is not finite never reaches SteamVR: the driver would freeze its trackers on it.
bool sendable(const engine::HeadOutput& head) {
  return head.position.finite() && head.rotation.finite() && head.offset.finite();
}
bool sendable(const OutputPoint& p) { return p.pose.position.finite() && p.pose.rotation.finite(); }
}  // namespace

void build_poses_datagram(std::span<const OutputPoint> points, const std::optional<engine::HeadOutput>& head,
                          const PosesHeader& header, std::vector<uint8_t>& out) {
  const bool send_head = head && sendable(*head);
  const size_t sendable_points = static_cast<size_t>(
      std::count_if(points.begin(), points.end(), [](const OutputPoint& p) { return sendable(p); }));
  const size_t count = std::min(sendable_points + (send_head ? 1 : 0), kMaxPoseRecords);
  out.clear();
  out.reserve(kPosesHeaderSize + kPoseRecordSize * count);
  out.insert(out.end(), std::begin(kLinkMagic), std::end(kLinkMagic));
  out.insert(out.end(), {kPosesVersion, kPosesType, static_cast<uint8_t>(count), header.extra_smoothing_ms});
  put_u32(out, header.timestamp);
  put_u32(out, (header.fluid ? 1u : 0u) | (header.adaptive_smoothing ? 2u : 0u));

  size_t written = 0;
  if (send_head && written < count) {
    write_pose_record(out, static_cast<uint8_t>(body::BodyPoint::head), kRecordTrackingOk, kBatteryUnknown,
                      head->position, head->rotation, head->offset);
    ++written;
  }
  for (const OutputPoint& p : points) {
    if (written == count) break;
    if (!sendable(p)) continue;
    const uint8_t flags = kRecordTrackingOk | (p.charging ? kRecordCharging : 0) | (p.anchored ? kRecordAnchored : 0);
    const uint8_t battery = p.battery_known ? std::min<uint8_t>(p.battery_percent, 100) : kBatteryUnknown;
    write_pose_record(out, static_cast<uint8_t>(p.pose.point), flags, battery, p.pose.position, p.pose.rotation, {});
    ++written;
  }
}

std::vector<uint8_t> build_poses_datagram(std::span<const OutputPoint> points,
                                          const std::optional<engine::HeadOutput>& head, const PosesHeader& header) {
  std::vector<uint8_t> out;
  build_poses_datagram(points, head, header, out);
  return out;
}

engine::HeadsetPose parse_driver_pose(std::span<const uint8_t> bytes, size_t offset) {
  const uint8_t* b = bytes.data() + offset;
  const Vec3 position{read_f32(b + 4), read_f32(b + 8), read_f32(b + 12)};
  Quat q{read_f32(b + 16), read_f32(b + 20), read_f32(b + 24), read_f32(b + 28)};
  // Not Quat::normalized: a component that is not finite must make the pose invalid, not the identity.
  // Huge finite components overflow the 32-bit norm to infinity, and dividing by it would give the
  // zero quaternion: a norm that is not finite makes the pose invalid too.
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!std::isfinite(n)) return {};
  q = n < 1e-6f ? Quat::identity() : Quat{q.x / n, q.y / n, q.z / n, q.w / n};
  if ((b[0] & 1) == 0 || !position.finite() || !q.finite()) return {};
  return {.valid = true, .position = position, .rotation = q};
}

std::vector<engine::ControllerPose> parse_controller_entries(std::span<const uint8_t> bytes, size_t count) {
  std::vector<engine::ControllerPose> controllers;
  controllers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = kFeedbackHeaderSize + kPoseBlockSize * i;
    const engine::HeadsetPose pose = parse_driver_pose(bytes, offset);
    if (!pose.valid) continue;
    controllers.push_back(
        {.position = pose.position, .rotation = pose.rotation, .hand = hand_from_byte(bytes[offset + 1])});
  }
  return controllers;
}

std::optional<engine::DriverFeedback> parse_driver_feedback(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFeedbackHeaderSize || std::memcmp(bytes.data(), kLinkMagic, 4) != 0) return std::nullopt;
  const uint8_t version = bytes[4];
  if (bytes[5] != kFeedbackType || version < 1 || version > 4) return std::nullopt;
  const size_t blocks = (bytes.size() - kFeedbackHeaderSize) / kPoseBlockSize;
  const size_t count = std::min({size_t{bytes[6]}, blocks, kMaxFeedbackControllers});
  return engine::DriverFeedback{.version = version,
                                .headset = parse_driver_pose(bytes, 8),
                                .controllers = parse_controller_entries(bytes, count)};
}

}  // namespace korvane::protocols
