// Small rotation arithmetic in 32-bit floats.
//
// Quaternions are (x, y, z, w); `*` is the Hamilton product. Y is up; a yaw is a turn about +Y,
// (0, sin(a/2), 0, cos(a/2)). A quaternion whose norm is below 1e-6 counts as the identity.
// Everything here is single precision with no fused operations, so results compare bit for bit.
// Angles, headings and interpolation are in common/rotation.h.
#pragma once

#include <array>
#include <cmath>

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

}  // namespace korvane
