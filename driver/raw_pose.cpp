/*
 * Checks that a host pose holds only finite numbers, and turns the rotation part of a 3 x 4
 * tracking matrix into an (x, y, z, w) quaternion.
 */
#include "driver/raw_pose.h"

#include <cmath>

namespace korvane {

bool pose_finite(const vr::TrackedDevicePose_t& pose) {
  for (const auto& row : pose.mDeviceToAbsoluteTracking.m)
    for (float v : row)
      if (!std::isfinite(v)) return false;
  for (float v : pose.vVelocity.v)
    if (!std::isfinite(v)) return false;
  for (float v : pose.vAngularVelocity.v)
    if (!std::isfinite(v)) return false;
  return true;
}

std::array<float, 4> matrix_to_quaternion(const vr::HmdMatrix34_t& matrix) {
  const auto& m = matrix.m;
  const float tr = m[0][0] + m[1][1] + m[2][2];
  float x, y, z, w;
  // With a positive trace, w is the largest component, so dividing by 2s stays far from zero; the
  // identity gives tr 3, s 2, w 1 and x = y = z = 0.
  if (tr > 0.0f) {
    float s = std::sqrt(tr + 1.0f);
    w = s / 2.0f;
    x = (m[2][1] - m[1][2]) / (2.0f * s);
    y = (m[0][2] - m[2][0]) / (2.0f * s);
    z = (m[1][0] - m[0][1]) / (2.0f * s);
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    // Otherwise the largest diagonal term picks which of x, y or z comes from the square root,
    // which keeps s large; a tie falls through to a later branch.
    float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
    w = (m[2][1] - m[1][2]) / s;
    x = s / 4.0f;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
    w = (m[0][2] - m[2][0]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = s / 4.0f;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
    w = (m[1][0] - m[0][1]) / s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = s / 4.0f;
  }
  return {x, y, z, w};
}

}  // namespace korvane
