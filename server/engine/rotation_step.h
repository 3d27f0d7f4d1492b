// The step between two rotation samples as the filter, the latency estimators and the contact
// detector measure it: angle 2·atan2(|v|, |w|) of the relative rotation (v, w), which is the
// shorter way round whatever the sign of w, and the rotation vector (axis × angle) built from it.
// All in single precision, in the order written, so results compare bit for bit.
#pragma once

#include <cmath>

#include "common/quat.h"

namespace korvane::engine {

// |v| of a quaternion's vector part.
inline float vector_length(Quat r) { return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z); }

// Angle of the unit rotation r in radians, in [0, pi]: 2·atan2(|v|, |w|).
inline float step_angle(Quat r) { return 2.0f * std::atan2(vector_length(r), std::fabs(r.w)); }

// Rotation vector of the unit rotation r (radians), the shorter way round: with w < 0 the vector
// part is negated. Zero when |v|² is not positive.
inline Vec3 rotation_vector(Quat r) {
  if (r.w < 0.0f) r = {-r.x, -r.y, -r.z, r.w};
  float squared = r.x * r.x + r.y * r.y + r.z * r.z;
  if (!(squared > 0.0f)) return {};
  float length = std::sqrt(squared);
  float angle = 2.0f * std::atan2(length, std::fabs(r.w));
  return {r.x / length * angle, r.y / length * angle, r.z / length * angle};
}

// The rotation whose rotation vector is 2·h: (h·sin|h| / |h|, cos|h|); the identity when |h|² is
// at most 2^-46 (1.4210855e-14), where the division would lose its meaning.
inline Quat turn_from_half_vector(Vec3 h) {
  float squared = h.x * h.x + h.y * h.y + h.z * h.z;
  if (!(squared > 0x1p-46f)) return Quat::identity();
  float length = std::sqrt(squared);
  float s = std::sin(length);
  return {h.x * s / length, h.y * s / length, h.z * s / length, std::cos(length)};
}

}  // namespace korvane::engine
