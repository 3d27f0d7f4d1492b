// The rotation vocabulary of the server, in 32-bit floats: angles, headings, interpolation.
//
// Y is up; a heading (yaw) is a turn about +Y, wrapped into (-pi, pi]; a tilt is the angle between
// a rotated up axis and world up. Each function's name says its formula. The two slerps both stay
// because their single-precision results differ in the last bits (they differ at their ends and in
// where they divide), and each caller's outputs are compared bit for bit against its own formula.
// Everything is evaluated in the order written, with no fused operations.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/quat.h"

namespace korvane {

// Single-precision pi and 2pi (3.1415927, 6.2831855), pi/180 and 180/pi.
inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 6.2831855f;
static_assert(kPi == std::numbers::pi_v<float> && kTwoPi == 2.0f * kPi);
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kRadToDeg = 57.29578f;
constexpr float deg_to_rad(float d) { return d * kDegToRad; }
constexpr float rad_to_deg(float r) { return r * kRadToDeg; }

// Clamps x into [lo, hi]; a NaN stays NaN (callers that must not pass NaN on test for it).
inline float clamp_f(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// --- Headings ---

// Wraps an angle into (-pi, pi]: the floating remainder by 2pi (sign of a), then above pi subtract
// 2pi, at or below -pi add 2pi.
inline float wrap_angle(float a) {
  float r = std::fmod(a, kTwoPi);
  if (r > kPi) {
    r -= kTwoPi;
  } else if (r <= -kPi) {
    r += kTwoPi;
  }
  return r;
}

// The heading of q: the angle of the part of q that turns about the vertical, wrap(2·atan2(y, w));
// 0 when both |y| and |w| are below 1e-6.
inline float twist_angle(Quat q) { return wrap_angle(q.yaw()); }

// A turn by `a` radians about the vertical axis.
inline Quat yaw_rotation(float a) { return Quat::from_yaw(a); }

// The heading part of q alone: a rotation about the vertical by twist_angle(q).
inline Quat heading_of(Quat q) { return yaw_rotation(twist_angle(q)); }

// The tilt of q in radians: acos(clamp(1 - 2(x² + z²), -1, 1)).
inline float tilt_angle(Quat q) { return std::acos(std::clamp(1.0f - 2.0f * (q.x * q.x + q.z * q.z), -1.0f, 1.0f)); }

// --- The angle of a rotation ---

// |v| of a quaternion's vector part.
inline float vector_length(Quat r) { return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z); }

// 2·atan2(|v|, |w|) with v and w the vector and scalar parts: the angle of a rotation, the shorter
// way round whatever the sign of w, in [0, pi].
inline float angle_atan2(Quat q) { return 2.0f * std::atan2(vector_length(q), std::fabs(q.w)); }

// angle_atan2 of conj(a)·b: the angle between two rotations, in [0, pi].
inline float angle_atan2_between(Quat a, Quat b) { return angle_atan2(a.conj() * b); }

// --- Rotation vectors ---

// Rotation vector of the unit rotation r (radians), the shorter way round: with w < 0 the vector
// part is negated; its length is 2·atan2(|v|, |w|). Zero when |v|² is not positive.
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

// --- Spherical interpolation, two formulas ---
// Both go from a (t = 0) towards b (t = 1) along the shorter arc (b negated when a·b < 0) and
// return a when the dot product is at least 1.

// Weights sin((1-t)θ)/sin θ and sin(tθ)/sin θ with θ = acos(a·b), each weight divided once.
inline Quat slerp_sin_weights(Quat a, Quat b, float t) {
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

// sin θ taken as sqrt(1 - d²), every product divided by it; b itself (never negated) when
// sin θ is at most 1e-6. No linear path near small angles.
inline Quat slerp_sqrt_divided(Quat a, Quat b, float t) {
  Quat other = b;
  float dot = a.dot(b);
  if (dot < 0.0f) {
    other = {-b.x, -b.y, -b.z, -b.w};
    dot = -dot;
  }
  if (dot >= 1.0f) return a;
  float theta = std::acos(dot);
  float s = std::sqrt(1.0f - dot * dot);
  if (s == 0.0f || std::fabs(s) <= 1e-6f) return b;
  float wa = std::sin((1.0f - t) * theta);
  float wb = std::sin(t * theta);
  return {a.x * wa / s + other.x * wb / s, a.y * wa / s + other.y * wb / s, a.z * wa / s + other.z * wb / s,
          a.w * wa / s + other.w * wb / s};
}

}  // namespace korvane
