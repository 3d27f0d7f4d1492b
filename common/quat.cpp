/*
 * Spherical interpolation from a to b along the shorter arc; above a dot of 0.9995 it blends
 * linearly and normalizes, avoiding a division by a tiny sine.
 */
#include "common/quat.h"

namespace korvane {

Quat slerp(Quat a, Quat b, float t) {
  float d = a.dot(b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  if (d > 0.9995f) {
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    return r.normalized();
  }
  float theta = std::acos(d);
  float s = std::sin(theta);
  float wa = std::sin((1.0f - t) * theta) / s;
  float wb = std::sin(t * theta) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

}  // namespace korvane
