/*
 * Builds and applies tracker calibrations. full_reset fills the attachment, heading, reference and
 * stored raw pose so that correct() yields the headset's yaw at that moment, and reset_tracker_yaw
 * later re-aims only the heading. detect_mounting averages calibrated up axes to learn a yaw mount
 * fix, which a later full_reset carries over into the new attachment. The mounting setters clear
 * the learned state and rerun full_reset from the stored raw pose. hold_stale_roles keeps per-role
 * memory between calls so that quiet trackers follow a fresh parent or stay frozen.
 */
#include "server/engine/calibration_math.h"

#include <cmath>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

using model::MountingOrientation;
using model::TrackerCalibration;
using model::TrackerRole;

// The rotation whose Y axis is `y` and Z axis is `z` (both unit, orthogonal), X = Y × Z.
Quat from_axes(Vec3 y, Vec3 z) {
  // X = Y × Z makes the three columns a right-handed orthonormal basis, so the matrix is a proper
  // rotation.
  Vec3 x = y.cross(z);
  // Columns x, y, z of the rotation matrix.
  float m00 = x.x, m01 = y.x, m02 = z.x;
  float m10 = x.y, m11 = y.y, m12 = z.y;
  float m20 = x.z, m21 = y.z, m22 = z.z;
  float trace = m00 + m11 + m22;
  Quat q;
  // The branch whose diagonal term is largest keeps s well away from zero. For y = (0,1,0) and z =
  // (0,0,1) the trace is 3, s = 4, and q = (0,0,0,1).
  if (trace > 0.0f) {
    float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q;
}

// Expected tilt direction of a role's segment, or none when mounting detection skips the role.
std::optional<float> expected_tilt(TrackerRole role, bool foot_mode) {
  // An expected tilt of 0 means the segment leans towards +Z, and kPi means it leans towards -Z.
  // In foot mode, only the feet take part.
  if (foot_mode) {
    if (role == TrackerRole::left_foot || role == TrackerRole::right_foot) return 0.0f;
    return std::nullopt;
  }
  switch (role) {
    case TrackerRole::waist:
    case TrackerRole::chest:
    case TrackerRole::left_elbow:
    case TrackerRole::right_elbow:
    case TrackerRole::left_ankle:
    case TrackerRole::right_ankle:
    case TrackerRole::upper_chest:
    case TrackerRole::hip:
      return kPi;
    case TrackerRole::left_knee:
    case TrackerRole::right_knee:
    case TrackerRole::left_hand:
    case TrackerRole::right_hand:
    case TrackerRole::left_wrist:
    case TrackerRole::right_wrist:
      return 0.0f;
    default:
      return std::nullopt;
  }
}

bool torso_role(TrackerRole role) {
  return role == TrackerRole::waist || role == TrackerRole::chest || role == TrackerRole::upper_chest ||
         role == TrackerRole::hip;
}

// Drops a learned mounting and, for a reset record, redoes the full reset with the new side.
void remount(TrackerCalibration& c) {
  c.mount_fix = Quat::identity();
  c.has_mounting_reset = false;
  c.detected_angle.reset();
  // The reset reuses the raw pose and the reference of the last full reset. The mounting flag has
  // just been cleared, so full_reset takes the plain-attachment path with the new side.
  if (c.has_full_reset) full_reset(c, c.reset_raw.normalized(), c.reference.normalized());
}

// Within 45° is back and from 135° on is front; otherwise the sign picks the side. For example,
// 46° gives left and -46° gives right.
MountingOrientation side_of(float radians) {
  float r = std::fabs(radians);
  if (r <= kPi / 4.0f) return MountingOrientation::back;
  if (r >= 3.0f * kPi / 4.0f) return MountingOrientation::front;
  return radians > 0.0f ? MountingOrientation::left : MountingOrientation::right;
}

}  // namespace

Vec3 rotate_vector(Quat q, Vec3 v) {
  // This gives the rotated vector only for a unit q, because only then is conj(q) the inverse of
  // q.
  Quat r = q * Quat{v.x, v.y, v.z, 0.0f} * q.conj();
  return {r.x, r.y, r.z};
}

float mounting_yaw(const TrackerCalibration& c) {
  // An explicit angle, stored in degrees, takes precedence over the named side.
  if (c.mounting_angle) return deg_to_rad(*c.mounting_angle);
  switch (c.mounting) {
    case MountingOrientation::back:
      return 0.0f;
    case MountingOrientation::front:
      return kPi;
    case MountingOrientation::left:
      return kPi / 2.0f;
    case MountingOrientation::right:
      return -kPi / 2.0f;
  }
  return 0.0f;
}

Quat compose(const TrackerCalibration& c, Quat raw) {
  // Conjugating by M turns the whole chain by the learned mount yaw, in the world frame and in the
  // segment frame alike.
  Quat m = c.mount_fix.normalized();
  return m.conj() * c.heading.normalized() * raw * c.attachment.normalized() * m;
}

Quat correct(const TrackerCalibration& c, Quat raw) {
  // Before the first full reset, every other field is ignored.
  if (!c.has_full_reset) return raw;
  return c.reference.normalized() * compose(c, raw);
}

void full_reset(TrackerCalibration& c, Quat q, Quat h) {
  std::optional<Quat> attachment;
  // A learned front is carried over only when both a full reset and a mounting detection have
  // happened.
  if (c.has_full_reset && c.has_mounting_reset) {
    // Keep the front direction learned by mounting detection, re-expressed in the new sensor frame.
    Vec3 u = rotate_vector(q.conj(), {0, 1, 0});
    // u is world up seen in the new sensor frame. f is the old segment front (Z through A·M) in
    // the sensor frame.
    Vec3 f = rotate_vector(c.attachment.normalized() * c.mount_fix.normalized(), {0, 0, 1});
    Vec3 p = f - u * f.dot(u);
    // p is f with its component along u removed, and len is the sine of the angle between f and
    // up. Below 0.5, the old front lies within 30° of straight up or down and gives no usable
    // horizontal direction.
    float len = p.length();
    if (len >= 0.5f) attachment = from_axes(u, p * (1.0f / len));
  }
  if (!attachment) {
    c.has_mounting_reset = false;
    c.detected_angle.reset();
    float phi = mounting_yaw(c);
    // A tracker lying upside down gets a half turn about Z so its front stays its front.
    Quat flip = (1.0f - 2.0f * (q.x * q.x + q.z * q.z)) < -0.7f ? Quat{0, 0, 1, 0} : Quat::identity();
    // q·A equals t, a pure yaw, so the attachment removes all of the sensor's tilt and keeps only
    // its yaw with the mounting yaw applied.
    Quat t = yaw_rotation(twist_angle(q * flip * yaw_rotation(phi)));
    attachment = q.conj() * t;
  }
  c.attachment = *attachment;
  // The heading cancels the remaining yaw of q·A, so H·q·A is the identity at the reset and the
  // calibrated result is just the reference.
  c.heading = yaw_rotation(-twist_angle(q * c.attachment));
  c.mount_fix = Quat::identity();
  c.last_mounting.reset();
  c.reference = yaw_rotation(twist_angle(h));
  // The raw pose is stored so that the mounting setters can redo this reset later.
  c.reset_raw = q;
  c.has_full_reset = true;
}

void reset_tracker_yaw(CalibrationMap& trackers, uint8_t id, TrackerRole role, Quat raw, Quat headset) {
  auto& c = model::CalibrationStore::get_or_create(trackers, id, role);
  if (!c.has_full_reset) {
    full_reset(c, raw, headset);
    return;
  }
  // t is the current calibrated yaw without the reference. Because M and t are both rotations
  // about Y, they commute, so prefixing conj(t) to the heading removes that yaw. The attachment
  // and mount fix stay as they are.
  Quat t = yaw_rotation(twist_angle(compose(c, raw)));
  c.heading = t.conj() * c.heading.normalized();
  c.reference = yaw_rotation(twist_angle(headset));
}

// This returns a sum, not a mean; detect_mounting divides by the sample count.
Vec3 sum_calibrated_up(const TrackerCalibration& c, std::span<const Quat> samples) {
  Vec3 sum;
  for (Quat s : samples) sum += rotate_vector(compose(c, s), {0, 1, 0});
  return sum;
}

MountingDetection detect_mounting(CalibrationMap& trackers, bool foot_mode, uint8_t id, TrackerRole role,
                                  std::span<const Quat> samples) {
  // Skipped roles return before any record is created. A needs_full_reset result still leaves a
  // fresh record in the map.
  auto e = expected_tilt(role, foot_mode);
  if (!e) return {MountingOutcome::skipped};
  auto& c = model::CalibrationStore::get_or_create(trackers, id, role);
  if (!c.has_full_reset) return {MountingOutcome::needs_full_reset};
  if (samples.empty()) return {MountingOutcome::not_detected};

  Vec3 m = sum_calibrated_up(c, samples) * (1.0f / static_cast<float>(samples.size()));
  float h = std::hypot(m.x, m.z);
  // A mean up axis whose horizontal part is under 0.087 leans too little to show a direction.
  if (h < 0.087f) return {MountingOutcome::not_detected};
  // d is how far the lean direction, measured about Y from +Z, sits from the expected one. A knee
  // (expected 0) leaning towards +X gives atan2(1, 0) = 90°.
  float d = wrap_angle(std::atan2(m.x, m.z) - *e);
  // The new yaw is composed onto the existing fix, so repeated detections accumulate.
  c.mount_fix = c.mount_fix.normalized() * yaw_rotation(d);
  c.has_mounting_reset = true;
  c.detected_angle = rad_to_deg(wrap_angle(mounting_yaw(c) + twist_angle(c.mount_fix)));
  // The pair stores the correction and the tilt, both in degrees. The min guards asin against
  // rounding just above 1.
  c.last_mounting = std::pair{rad_to_deg(d), rad_to_deg(std::asin(std::min(1.0f, h)))};
  // A shallow tilt still stores the fix and is only reported differently. For a horizontal part of
  // 0.2, a knee counts as corrected but a chest counts as shallow.
  float threshold = torso_role(role) ? 0.25f : 0.15f;
  return {h < threshold ? MountingOutcome::shallow_tilt : MountingOutcome::corrected, rad_to_deg(d)};
}

void set_tracker_mounting(CalibrationMap& trackers, uint8_t id, TrackerRole role, MountingOrientation side) {
  auto& c = model::CalibrationStore::get_or_create(trackers, id, role);
  c.mounting = side;
  c.mounting_angle.reset();
  remount(c);
}

void set_tracker_mounting_angle(CalibrationMap& trackers, uint8_t id, TrackerRole role, float degrees) {
  // For example, 540° wraps to 180° and 270° wraps to -90°. NaN and infinities become 0.
  float a = std::isfinite(degrees) ? rad_to_deg(wrap_angle(deg_to_rad(degrees))) : 0.0f;
  auto& c = model::CalibrationStore::get_or_create(trackers, id, role);
  c.mounting_angle = a;
  // The side is derived from the already wrapped angle, so it always agrees with the stored value.
  c.mounting = side_of(wrap_angle(deg_to_rad(a)));
  remount(c);
}

// The arrays are static, so the returned spans stay valid after the call. Order is preference: the
// earlier entries are the nearer parents.
std::span<const TrackerRole> parent_candidates(TrackerRole role) {
  using R = TrackerRole;
  static constexpr R waist[] = {R::chest, R::upper_chest};
  static constexpr R left_foot[] = {R::left_ankle, R::left_knee, R::hip, R::waist};
  static constexpr R right_foot[] = {R::right_ankle, R::right_knee, R::hip, R::waist};
  static constexpr R knee[] = {R::hip, R::waist, R::chest, R::upper_chest};
  static constexpr R upper_body[] = {R::upper_chest, R::chest};
  static constexpr R left_ankle[] = {R::left_knee, R::hip, R::waist, R::chest};
  static constexpr R right_ankle[] = {R::right_knee, R::hip, R::waist, R::chest};
  static constexpr R head[] = {R::neck, R::upper_chest, R::chest};
  static constexpr R left_hand[] = {R::left_elbow, R::upper_chest, R::chest};
  static constexpr R right_hand[] = {R::right_elbow, R::upper_chest, R::chest};
  static constexpr R upper_chest[] = {R::chest};
  static constexpr R hip[] = {R::waist, R::chest, R::upper_chest};
  static constexpr R left_wrist[] = {R::left_hand, R::left_elbow, R::chest};
  static constexpr R right_wrist[] = {R::right_hand, R::right_elbow, R::chest};
  switch (role) {
    case R::generic:
    case R::chest:
      return {};
    case R::waist:
      return waist;
    case R::left_foot:
      return left_foot;
    case R::right_foot:
      return right_foot;
    case R::left_knee:
    case R::right_knee:
      return knee;
    case R::left_elbow:
    case R::right_elbow:
    case R::neck:
    case R::left_shoulder:
    case R::right_shoulder:
      return upper_body;
    case R::left_ankle:
      return left_ankle;
    case R::right_ankle:
      return right_ankle;
    case R::head:
      return head;
    case R::left_hand:
      return left_hand;
    case R::right_hand:
      return right_hand;
    case R::upper_chest:
      return upper_chest;
    case R::hip:
      return hip;
    case R::left_wrist:
      return left_wrist;
    case R::right_wrist:
      return right_wrist;
  }
  return {};
}

std::optional<TrackerRole> first_fresh_parent(std::span<const TrackerRole> candidates,
                                              const model::RoleRotations& rotations, const model::RoleSet& stale) {
  for (TrackerRole c : candidates)
    if (rotations.contains(c) && !stale.contains(c)) return c;
  return std::nullopt;
}

void hold_stale_roles(StaleRoleHold& hold, model::RoleRotations& rotations, const model::RoleSet& stale) {
  using R = TrackerRole;
  // Parents before children, so a held parent is in place when its child is held.
  static constexpr R kOrder[] = {R::chest,       R::upper_chest, R::neck,          R::head,           R::waist,
                                 R::hip,         R::left_knee,   R::right_knee,    R::left_ankle,     R::right_ankle,
                                 R::left_foot,   R::right_foot,  R::left_shoulder, R::right_shoulder, R::left_elbow,
                                 R::right_elbow, R::left_hand,   R::right_hand,    R::left_wrist,     R::right_wrist};
  // A stale role follows its remembered parent when that parent has a rotation in this call; that
  // rotation may itself be held, because parents come first. Otherwise the role keeps its last
  // fresh rotation, or stays absent if it has none. Stale roles never update the hold.
  for (R c : kOrder) {
    if (stale.contains(c)) {
      const auto* rel = hold.relative.find(c);
      if (rel != nullptr && rotations.contains(rel->parent)) {
        // The relative rotation was stored as conj(parent)·child, so parent·relative gives the
        // child back.
        rotations.set(c, *rotations.find(rel->parent) * rel->rotation);
      } else if (const Quat* last = hold.last.find(c)) {
        rotations.set(c, *last);
      }
      continue;
    }
    const Quat* t = rotations.find(c);
    if (t == nullptr) continue;
    hold.last.set(c, *t);
    // When no candidate is fresh, the previous relative entry is left in place rather than
    // cleared.
    if (auto p = first_fresh_parent(parent_candidates(c), rotations, stale))
      hold.relative.set(c, {*p, rotations.find(*p)->conj() * *t});
  }
}

}  // namespace korvane::engine
