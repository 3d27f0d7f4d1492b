// Small rotation arithmetic in 32-bit floats.
//
// Quaternions are (x, y, z, w); `*` is the Hamilton product. Y is up; a yaw is a turn about +Y,
// (0, sin(a/2), 0, cos(a/2)). A quaternion whose norm is below 1e-6 counts as the identity.
// Everything here is single precision with no fused operations, so results compare bit for bit.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace korvane {

struct Vec3 {
  float x = 0, y = 0, z = 0;

  friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
  friend constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  friend constexpr Vec3 operator*(float s, Vec3 a) { return a * s; }
  friend constexpr bool operator==(Vec3, Vec3) = default;
  Vec3& operator+=(Vec3 b) { return *this = *this + b; }
  Vec3& operator-=(Vec3 b) { return *this = *this - b; }

  float dot(Vec3 b) const { return x * b.x + y * b.y + z * b.z; }
  Vec3 cross(Vec3 b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  float length() const { return std::sqrt(dot(*this)); }
  bool finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  std::array<float, 3> array() const { return {x, y, z}; }
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;

  static constexpr Quat identity() { return {0, 0, 0, 1}; }
  // Turn of `radians` about +Y.
  static Quat from_yaw(float radians) { return {0, std::sin(radians * 0.5f), 0, std::cos(radians * 0.5f)}; }
  // Turn of `radians` about the unit axis `axis`.
  static Quat from_axis_angle(Vec3 axis, float radians) {
    float s = std::sin(radians * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f)};
  }

  friend constexpr Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  }
  friend constexpr bool operator==(Quat, Quat) = default;

  constexpr Quat conj() const { return {-x, -y, -z, w}; }
  float dot(Quat b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
  float norm() const { return std::sqrt(x * x + y * y + z * z + w * w); }
  bool finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
  // Unit length; the identity when the norm is below 1e-6 (or not finite).
  Quat normalized() const {
    float n = norm();
    if (!(n >= 1e-6f) || !std::isfinite(n)) return identity();
    return {x / n, y / n, z / n, w / n};
  }
  // 2·atan2(y, w); 0 when both |y| and |w| are below 1e-6.
  float yaw() const {
    if (std::fabs(y) < 1e-6f && std::fabs(w) < 1e-6f) return 0.0f;
    return 2.0f * std::atan2(y, w);
  }
  // Rotates `v` by this (unit) quaternion: q v q*.
  Vec3 rotate(Vec3 v) const {
    Vec3 u{x, y, z};
    Vec3 t = u.cross(v) * 2.0f;
    return v + t * w + u.cross(t);
  }
  std::array<float, 4> array() const { return {x, y, z, w}; }
};

// Wraps an angle into (-pi, pi]: the floating remainder by 2pi (sign of a), then above pi subtract
// 2pi, at or below -pi add 2pi. pi and 2pi are the single-precision 3.1415927 and 6.2831855.
inline float wrap_angle(float a) {
  constexpr float pi = std::numbers::pi_v<float>;
  constexpr float two_pi = 2.0f * pi;
  float r = std::fmod(a, two_pi);
  if (r > pi) {
    r -= two_pi;
  } else if (r <= -pi) {
    r += two_pi;
  }
  return r;
}

// The angle of the part of q that turns about the vertical: wrap(2·atan2(y, w)); 0 when both |y|
// and |w| are below 1e-6.
inline float twist_angle(Quat q) { return wrap_angle(q.yaw()); }

// A turn by `a` radians about the vertical axis.
inline Quat yaw_rotation(float a) { return Quat::from_yaw(a); }

// The rotation angle of a unit quaternion in [0, pi], from |w|.
inline float rotation_angle(Quat q) {
  float w = std::fabs(q.w);
  if (w > 1.0f) w = 1.0f;
  return 2.0f * std::acos(w);
}

// Angle between two unit rotations in [0, pi].
inline float angle_between(Quat a, Quat b) { return rotation_angle(a.conj() * b); }

// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc.
Quat slerp(Quat a, Quat b, float t);

// Single-precision pi/180 and 180/pi.
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kRadToDeg = 57.29578f;
constexpr float deg_to_rad(float d) { return d * kDegToRad; }
constexpr float rad_to_deg(float r) { return r * kRadToDeg; }

}  // namespace korvane
