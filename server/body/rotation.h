// Rotation helpers of the body solver, in 32-bit floats.
//
// Headings are yaw angles about world +Y, wrapped into (-pi, pi]; tilts are the angle between a
// rotated up axis and world up. The interpolation here is the plain spherical one along the shorter
// arc that returns its first end when the ends coincide (|a·b| >= 1), which the solver's passes are
// defined against.
#pragma once

#include <algorithm>
#include <cmath>

#include "common/quat.h"

namespace korvane::body {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 6.2831855f;

// Spherical linear interpolation from a (t = 0) to b (t = 1) along the shorter arc: b is negated
// when a·b < 0; a is returned when |a·b| >= 1.
inline Quat slerp_unit(Quat a, Quat b, float t) {
  float d = a.dot(b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  if (d >= 1.0f) return a;
  float theta = std::acos(d);
  float s = std::sin(theta);
  float wa = std::sin((1.0f - t) * theta) / s;
  float wb = std::sin(t * theta) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

// The heading of q in radians: wrap(2·atan2(y, w)), 0 when |y| and |w| are both below 1e-6.
inline float heading_angle(Quat q) { return twist_angle(q); }

// The heading part of q alone: a rotation about the vertical by heading_angle(q).
inline Quat heading_of(Quat q) { return yaw_rotation(heading_angle(q)); }

// The tilt of q in radians: acos(clamp(1 - 2(x² + z²), -1, 1)).
inline float tilt_angle(Quat q) { return std::acos(std::clamp(1.0f - 2.0f * (q.x * q.x + q.z * q.z), -1.0f, 1.0f)); }

// The angle between two rotations, 2·atan2(|v|, |s|) with v and s the vector and scalar parts of
// conj(a)·b (s equals a·b). Radians in [0, pi].
inline float rotation_angle_between(Quat a, Quat b) {
  Quat r = a.conj() * b;
  float v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  return 2.0f * std::atan2(v, std::fabs(r.w));
}

// The angle of one rotation, 2·atan2(|xyz|, |w|) in radians.
inline float rotation_angle_of(Quat q) {
  float v = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  return 2.0f * std::atan2(v, std::fabs(q.w));
}

inline float degrees(float radians) { return radians * kRadToDeg; }

// Clamps x into [lo, hi]; a NaN stays NaN (callers that must not pass NaN on test for it).
inline float clamp_f(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace korvane::body
