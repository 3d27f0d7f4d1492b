/*
 * Builds the POSES datagram for the SteamVR driver and places solved points on the body.
 * build_poses_datagram counts the sendable head and points first and writes the 16-byte header
 * with that count. It then appends 44-byte records through write_pose_record, head first.
 * offset_point_on_body and poses_timestamp are standalone helpers for the caller.
 */
#include "server/protocols/steamvr_link.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvane::protocols {
namespace {

// Record flag bits; tracking ok is set on every record written here.
constexpr uint8_t kRecordTrackingOk = 1;
constexpr uint8_t kRecordCharging = 2;
constexpr uint8_t kRecordAnchored = 4;
// Known percentages are capped at 100, so 255 only ever means unknown.
constexpr uint8_t kBatteryUnknown = 255;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_f32(std::vector<uint8_t>& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }
}  // namespace

std::pair<Vec3, Quat> offset_point_on_body(const body::JointPose& pose) {
  // pose.point must be below kBodyPointCount; the table is indexed directly.
  const BodyMount& mount = ON_BODY_MOUNTS[static_cast<size_t>(pose.point)];
  const Quat q = pose.rotation;
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 o = mount.offset;
  // Rotates o by q as o + w·t + u × t with t = 2(u × o). With the identity, t is 0, so a chest at
  // (0, 1.2, 0) lands at (0, 1.22, -0.115).
  const Vec3 t = u.cross(o) * 2.0f;
  // p + o + w·t + u × t, summed in this order.
  const Vec3 position = pose.position + o + t * q.w + u.cross(t);
  // Right-multiplying applies the mount rotation in the point's own frame.
  return {position, q * mount.rotation};
}

uint32_t poses_timestamp(Instant start, Instant now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since(now, start)).count();
  // Going through uint64_t keeps the low 32 bits, so the timestamp wraps every 2^32 µs, about 71.6
  // minutes.
  return static_cast<uint32_t>(static_cast<uint64_t>(micros));
}

void write_pose_record(std::vector<uint8_t>& buffer, uint8_t point, uint8_t flags, uint8_t battery, Vec3 position,
                       Quat rotation, Vec3 extra) {
  // 4 + 12 + 16 + 12 bytes make the 44-byte record.
  buffer.insert(buffer.end(), {point, flags, battery, 0});
  for (float v : position.array()) put_f32(buffer, v);
  for (float v : rotation.array()) put_f32(buffer, v);
  for (float v : extra.array()) put_f32(buffer, v);
}

namespace {
// A number that is not finite never reaches SteamVR: the driver would freeze its trackers on it.
bool sendable(const model::HeadOutput& head) {
  return head.position.finite() && head.rotation.finite() && head.offset.finite();
}
bool sendable(const OutputPoint& p) { return p.pose.position.finite() && p.pose.rotation.finite(); }
}  // namespace

void build_poses_datagram(std::span<const OutputPoint> points, const std::optional<model::HeadOutput>& head,
                          const PosesHeader& header, std::vector<uint8_t>& out) {
  const bool send_head = head && sendable(*head);
  const size_t sendable_points = static_cast<size_t>(
      std::count_if(points.begin(), points.end(), [](const OutputPoint& p) { return sendable(p); }));
  // Fixed before writing because the header carries it in one byte. The cap at 255 keeps that cast
  // exact, and the loop below stops there, dropping later points.
  const size_t count = std::min(sendable_points + (send_head ? 1 : 0), kMaxPoseRecords);
  out.clear();
  // Example: the head and three points give 16 + 4·44 = 192 bytes.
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
                                          const std::optional<model::HeadOutput>& head, const PosesHeader& header) {
  std::vector<uint8_t> out;
  build_poses_datagram(points, head, header, out);
  return out;
}

}  // namespace korvane::protocols
