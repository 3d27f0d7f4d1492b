/*
 * Keeps neighbouring body parts within joint limits in one fixed order. limit_spine walks each
 * adjacent pair of the spine roles present, bottom to top. It bounds their relative rotation with
 * limits scaled by how far apart the pair sits, and shares the correction between the two. Each
 * limb chain then hangs from the first torso role present in its root list, looked up after the
 * spine pass. Every link is clamped against its parent as already corrected, through
 * clamp_swing_twist (split about Y) or clamp_hinge (split about X).
 */
#include "server/body/joint_limits.h"

#include <algorithm>
#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {

using R = model::TrackerRole;
using K = JointLinkKind;

// Positions set each spine pair's spacing, which scales its limits.
constexpr std::array<SpinePosition, 4> kSpinePositions{{
    {R::hip, 0.0f},
    {R::waist, 0.35f},
    {R::chest, 0.75f},
    {R::upper_chest, 1.0f},
}};

constexpr std::array<R, 4> kLegRoots{R::hip, R::waist, R::chest, R::upper_chest};
// Legs search upward from the hip and arms downward from the upper chest, so each limb hangs from
// the nearest torso role present.
constexpr std::array<R, 4> kArmRoots{R::upper_chest, R::chest, R::waist, R::hip};

// Knee: sign -1 makes a negative X rotation count as flexion; 12° of extension, 180° of flexion
// and 50° off-axis are allowed.
constexpr JointLimits kThigh{120, 180, 180, 180, 180};
constexpr JointLimits kKnee{-1, 12, 180, 50, 0};
constexpr JointLimits kFoot{60, 60, 60, 60, 60};
constexpr JointLimits kShoulder{30, 35, 35, 35, 35};
constexpr JointLimits kLeftUpperArm{120, 90, 180, 90, 180};
constexpr JointLimits kRightUpperArm{120, 90, 180, 180, 90};
constexpr JointLimits kForearm{90, 10, 180, 40, 40};
constexpr JointLimits kHand{90, 90, 90, 120, 120};

constexpr std::array<JointLink, 3> kLeftLeg{{
    {K::swing_twist, kThigh, R::left_knee, false},
    {K::hinge, kKnee, R::left_ankle, false},
    {K::swing_twist, kFoot, R::left_foot, false},
}};
constexpr std::array<JointLink, 3> kRightLeg{{
    {K::swing_twist, kThigh, R::right_knee, false},
    {K::hinge, kKnee, R::right_ankle, false},
    {K::swing_twist, kFoot, R::right_foot, false},
}};
// The shoulder link is skippable, so without a shoulder tracker the upper arm is still limited
// against the torso root.
constexpr std::array<JointLink, 4> kLeftArm{{
    {K::swing_twist, kShoulder, R::left_shoulder, true},
    {K::swing_twist, kLeftUpperArm, R::left_elbow, false},
    {K::swing_twist, kForearm, R::left_hand, false},
    {K::swing_twist, kHand, R::left_wrist, false},
}};
constexpr std::array<JointLink, 4> kRightArm{{
    {K::swing_twist, kShoulder, R::right_shoulder, true},
    {K::swing_twist, kRightUpperArm, R::right_elbow, false},
    {K::swing_twist, kForearm, R::right_hand, false},
    {K::swing_twist, kHand, R::right_wrist, false},
}};

constexpr float kMinSpineScale = 0.75f;
constexpr float kSpineTwist = 80.0f;   // ° per unit of spine length
constexpr float kSpineSwing = 160.0f;  // ° per unit of spine length
constexpr float kUnchanged = 0.0001f;  // rad
constexpr float kMinLimit = 0.1f;      // °

// The rotation of the first present role of `roles`.
std::optional<Quat> root_of(const model::RoleRotations& rotations, std::span<const R> roles) {
  const Quat* q = rotations.first_of(roles);
  return q ? std::optional<Quat>(*q) : std::nullopt;
}

// A NaN fails the comparison and falls to kMinLimit.
float limit_radians(float degrees_value) {
  // A NaN limit counts as the smallest one.
  return (degrees_value >= kMinLimit ? degrees_value : kMinLimit) * kDegToRad;
}

// The rotation by `angle` about the axis along the unit vector part of q.
Quat about_axis(Vec3 axis, float angle) { return Quat::from_axis_angle(axis, angle); }

void limit_spine(model::RoleRotations& rotations) {
  InlineList<SpinePosition, 4> spine = present_spine_roles(rotations);
  for (size_t i = 1; i < spine.size(); ++i) {
    const SpinePosition& p = spine[i - 1];
    const SpinePosition& c = spine[i];
    // Example: hip to chest is 0.75 apart, giving a 60° twist and 120° swing limit. Hip to waist
    // is 0.35, raised to the 0.75 floor. Hip to upper chest with nothing between is 1.0, giving
    // 80° of twist.
    float scale = std::max(c.position - p.position, kMinSpineScale);
    JointLimits limits{kSpineTwist * scale, kSpineSwing * scale, kSpineSwing * scale, kSpineSwing * scale,
                       kSpineSwing * scale};
    Quat qp = *rotations.find(p.role);
    Quat qc = *rotations.find(c.role);
    Quat rel = qp.conj() * qc;
    Quat clamped = clamp_swing_twist(rel, limits);
    // A pair already inside its limits is skipped, so it stays exactly as it was rather than being
    // rebuilt with rounding.
    if (angle_atan2_between(rel, clamped) < kUnchanged) continue;
    // The child moves halfway toward parent·clamped, and the parent is rebuilt so that
    // conj(parent)·child equals clamped. A 70° twist limited to 60° ends with the hip at 5° and
    // the chest at 65°.
    Quat qc2 = slerp_sin_weights(qc, qp * clamped, 0.5f);
    Quat qp2 = qc2 * clamped.conj();
    // The next pair's parent is this pair's child and is read back from rotations, so it sees this
    // correction.
    rotations.set(c.role, qc2);
    rotations.set(p.role, qp2);
  }
}

}  // namespace

InlineList<SpinePosition, 4> present_spine_roles(const model::RoleRotations& rotations) {
  InlineList<SpinePosition, 4> out;
  for (const SpinePosition& s : kSpinePositions) {
    if (rotations.contains(s.role)) out.push_back(s);
  }
  return out;
}

Quat clamp_swing_twist(Quat q, const JointLimits& limits) {
  float tlen = std::sqrt(q.y * q.y + q.w * q.w);
  // The twist is q projected onto rotation about Y and renormalised; the swing is what remains,
  // q·conj(t).
  Quat t = tlen < 1e-6f ? Quat::identity() : Quat{0.0f, q.y / tlen, 0.0f, q.w / tlen};
  float tau = wrap_angle(2.0f * std::atan2(t.y, t.w));
  Quat s = q * t.conj();

  Vec3 u = s.rotate({0.0f, 1.0f, 0.0f});
  // sigma is how far the swing tilts the child's Y axis.
  float sigma = std::acos(clamp_f(u.y, -1.0f, 1.0f));
  float h = std::sqrt(u.x * u.x + u.z * u.z);
  if (h >= 1e-6f) {
    float dz = u.z / h, dx = u.x / h;
    // The lean's horizontal direction picks one limit per axis. The allowed tilt is the ellipse
    // radius 1/sqrt((dz/lz)²+(dx/lx)²); a lean straight along one axis gets that axis's limit
    // alone.
    float limit_z = limit_radians(dz < 0.0f ? limits[1] : limits[2]);
    float limit_x = limit_radians(dx < 0.0f ? limits[3] : limits[4]);
    float ez = dz / limit_z, ex = dx / limit_x;
    float r = std::min(kPi, 1.0f / std::sqrt(ez * ez + ex * ex));
    // The swing is replaced by a tilt of r in the same horizontal direction.
    if (r < sigma) s = about_axis({u.z / h, 0.0f, -u.x / h}, r);
  }

  float twist_limit = limits[0] * kDegToRad;
  float tau2 = clamp_f(tau, -twist_limit, twist_limit);
  return s * Quat{0.0f, std::sin(tau2 / 2.0f), 0.0f, std::cos(tau2 / 2.0f)};
}

Quat clamp_hinge(Quat rel, const JointLimits& limits) {
  float sign = limits[0];
  float tlen = std::sqrt(rel.x * rel.x + rel.w * rel.w);
  Quat t = tlen < 1e-6f ? Quat::identity() : Quat{rel.x / tlen, 0.0f, 0.0f, rel.w / tlen};
  float theta = wrap_angle(2.0f * std::atan2(t.x, t.w));

  // With sign -1 the knee's flexion becomes positive k, so lo and hi read as extension and
  // flexion.
  float k = sign * theta;
  float lo = -limits[1] * kDegToRad;
  float hi = limits[2] * kDegToRad;
  float k2;
  if (k < lo) {
    // Beyond the extension limit: the nearer bound around the circle.
    k2 = (lo - k) <= (k + kTwoPi - hi) ? lo : hi;
  } else {
    // A NaN bend is set to the flexion bound.
    k2 = (k > hi || std::isnan(k)) ? hi : k;
  }

  Quat s = rel * t.conj();
  // A non-negative w keeps the atan2 angle below in [0, pi].
  if (s.w < 0.0f) s = {-s.x, -s.y, -s.z, -s.w};
  float v = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
  float swing_limit = limits[3] * kDegToRad;
  // Off-axis rotation over the swing limit is cut to it about the same axis, for example ry(70)
  // becomes ry(50) for the knee.
  if (v != 0.0f && 2.0f * std::atan2(v, s.w) > swing_limit) s = about_axis({s.x / v, s.y / v, s.z / v}, swing_limit);

  float bend = sign * k2;
  return s * Quat{std::sin(bend / 2.0f), 0.0f, 0.0f, std::cos(bend / 2.0f)};
}

void limit_joint_chain(model::RoleRotations& rotations, std::optional<Quat> root, std::span<const JointLink> links) {
  // An empty set returns at once.
  if (rotations.empty()) return;
  std::optional<Quat> parent = root;
  for (const JointLink& link : links) {
    Quat* c = rotations.find(link.role);
    if (!c) {
      // A missing required link breaks the chain, so the next present link is not limited against
      // anything above the gap.
      if (!link.skippable) parent.reset();
      continue;
    }
    if (!parent) {
      // With no parent, this link starts the chain unclamped and becomes the next link's parent.
      parent = *c;
      continue;
    }
    Quat rel = parent->conj() * *c;
    Quat clamped =
        link.kind == JointLinkKind::hinge ? clamp_hinge(rel, link.limits) : clamp_swing_twist(rel, link.limits);
    *c = *parent * clamped;
    parent = *c;
  }
}

void apply_joint_limits(model::RoleRotations& rotations) {
  limit_spine(rotations);
  limit_joint_chain(rotations, root_of(rotations, kLegRoots), kLeftLeg);
  limit_joint_chain(rotations, root_of(rotations, kLegRoots), kRightLeg);
  limit_joint_chain(rotations, root_of(rotations, kArmRoots), kLeftArm);
  limit_joint_chain(rotations, root_of(rotations, kArmRoots), kRightArm);
}

}  // namespace korvane::body
