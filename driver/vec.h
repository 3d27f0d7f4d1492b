// Double-precision vectors and quaternions of the driver.
//
// The driver works in f64 with quaternions stored w, x, y, z (as the host's poses are); the link
// carries f32 with x, y, z, w and is converted on intake. `*` on quaternions is the Hamilton product.
#pragma once

#include <cmath>

namespace korvane {

struct Vec3d {
  double x = 0, y = 0, z = 0;

  friend constexpr Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
  friend constexpr Vec3d operator*(double s, Vec3d a) { return a * s; }
  friend constexpr Vec3d operator/(Vec3d a, double s) { return {a.x / s, a.y / s, a.z / s}; }
  friend constexpr bool operator==(Vec3d, Vec3d) = default;
  Vec3d& operator+=(Vec3d b) { return *this = *this + b; }

  constexpr double dot(Vec3d b) const { return x * b.x + y * b.y + z * b.z; }
  constexpr Vec3d cross(Vec3d b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  double length() const { return std::sqrt(dot(*this)); }
};

struct Quatd {
  double w = 1, x = 0, y = 0, z = 0;

  static constexpr Quatd identity() { return {1, 0, 0, 0}; }
  constexpr Vec3d vec() const { return {x, y, z}; }

  friend constexpr Quatd operator*(Quatd a, Quatd b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
  }
  friend constexpr Quatd operator+(Quatd a, Quatd b) { return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Quatd scaled(Quatd a, double s) { return {a.w * s, a.x * s, a.y * s, a.z * s}; }
  friend constexpr bool operator==(Quatd, Quatd) = default;

  constexpr Quatd conj() const { return {w, -x, -y, -z}; }
  constexpr Quatd negated() const { return {-w, -x, -y, -z}; }
  constexpr double dot(Quatd b) const { return w * b.w + x * b.x + y * b.y + z * b.z; }
  double norm() const { return std::sqrt(dot(*this)); }
  // Divided by its norm; the identity when the norm is below 1e-12.
  Quatd normalized() const {
    double n = norm();
    if (!(n >= 1e-12)) return identity();
    return {w / n, x / n, y / n, z / n};
  }
  // Rotates `v` by this unit quaternion: t = 2 (q.xyz x v); v + w t + q.xyz x t.
  constexpr Vec3d rotate(Vec3d v) const {
    Vec3d u = vec();
    Vec3d t = u.cross(v) * 2.0;
    return v + t * w + u.cross(t);
  }
};

}  // namespace korvane
