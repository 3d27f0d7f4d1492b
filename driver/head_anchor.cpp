/*
 * Computes the head point from a datagram's head record and follows it every frame from the
 * headset pose. `on_datagram` stores the headset-to-head offset, and `live` applies it to the
 * host's current headset pose. `live` also keeps the previous point to report movement, and
 * forgets it whenever the headset is not tracking or no offset is known.
 */
#include "driver/head_anchor.h"

#include <cmath>

#include "driver/raw_pose.h"

namespace korvane {
namespace {

template <size_t N>
bool all_finite(const std::array<float, N>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

bool finite(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3d to_vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The link's (x, y, z, w) floats as a unit f64 quaternion.
Quatd unit_rotation(const std::array<float, 4>& q) { return Quatd{q[3], q[0], q[1], q[2]}.normalized(); }

}  // namespace

DatagramHead HeadAnchor::on_datagram(std::span<const ReceivedPoint> points, uint8_t version) {
  DatagramHead head;
  // Below version 3 the result is empty and not refused, and the stored offset is left as it was.
  if (version < 3) return head;
  for (const ReceivedPoint& record : points) {
    // Records for other rows, or with tracking not ok, are skipped without setting `refused`.
    if (record.row != 0 || !record.tracking_ok) continue;
    // A NaN here would reach every anchored tracker: such a record counts as absent.
    Vec3d offset = to_vec(record.extra);
    Vec3d point = to_vec(record.position) + unit_rotation(record.rotation).rotate(offset);
    // The computed point is checked as well, so a point that is not finite is refused even when
    // every input value is finite.
    if (!all_finite(record.position) || !all_finite(record.rotation) || !all_finite(record.extra) || !finite(point)) {
      head.refused = true;
      continue;
    }
    // The offset is replaced only by a usable record; `break` makes the first usable one win.
    offset_ = offset;
    offset_known_ = true;
    head.point = point;
    break;
  }
  return head;
}

LiveHead HeadAnchor::live(const vr::TrackedDevicePose_t& headset) {
  LiveHead live;
  if (!is_tracking(headset) || !offset_known_) {
    previous_known_ = false;
    previous_ = {};
    // Clearing the previous point means the next tracking frame reports zero movement instead of a
    // jump.
    return live;
  }
  const Vec3d r = unit_rotation(matrix_to_quaternion(headset.mDeviceToAbsoluteTracking)).rotate(offset_);
  const std::array<float, 3> position = matrix_position(headset.mDeviceToAbsoluteTracking);
  const Vec3d point = to_vec(position) + r;
  if (previous_known_) live.movement = point - previous_;
  const Vec3d velocity{headset.vVelocity.v[0], headset.vVelocity.v[1], headset.vVelocity.v[2]};
  const Vec3d angular{headset.vAngularVelocity.v[0], headset.vAngularVelocity.v[1], headset.vAngularVelocity.v[2]};
  // A point fixed at lever arm r moves at v + ω × r; for example, ω (0, 2, 0) with r (-0.2, -0.1,
  // 0) gives (0, 0, 0.4).
  live.velocity = velocity + angular.cross(r);
  live.point = point;
  previous_ = point;
  previous_known_ = true;
  return live;
}

}  // namespace korvane
