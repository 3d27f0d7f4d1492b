#include "driver/raw_pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "driver/vec.h"

namespace korvane {
namespace {

vr::HmdMatrix34_t matrix_of(Quatd q) {
  // Columns are the rotated axes.
  const Vec3d axes[3] = {q.rotate({1, 0, 0}), q.rotate({0, 1, 0}), q.rotate({0, 0, 1})};
  vr::HmdMatrix34_t m{};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = static_cast<float>(axes[c].x);
    m.m[1][c] = static_cast<float>(axes[c].y);
    m.m[2][c] = static_cast<float>(axes[c].z);
  }
  return m;
}

// Every branch of the trace method gives back the rotation that built the matrix (up to sign).
TEST(MatrixToQuaternion, RecoversTheRotationInEveryBranch) {
  const double h = std::sqrt(0.5);
  const Quatd cases[] = {
      {1, 0, 0, 0},            // trace > 0
      {0.9, 0.3, -0.2, 0.1},   // trace > 0, turned
      {0.1, 0.95, 0.2, -0.1},  // x dominates
      {0.1, 0.2, 0.95, 0.1},   // y dominates
      {0.1, -0.1, 0.2, 0.95},  // z dominates
      {0, h, h, 0},            // trace -1: half turn about a diagonal axis
      {0, 0, 0, 1},            // half turn about z
  };
  for (Quatd q : cases) {
    q = q.normalized();
    SCOPED_TRACE(testing::Message() << q.w << " " << q.x << " " << q.y << " " << q.z);
    std::array<float, 4> r = matrix_to_quaternion(matrix_of(q));
    const double sign = (r[3] * q.w + r[0] * q.x + r[1] * q.y + r[2] * q.z) < 0 ? -1 : 1;
    EXPECT_NEAR(sign * r[3], q.w, 1e-6);
    EXPECT_NEAR(sign * r[0], q.x, 1e-6);
    EXPECT_NEAR(sign * r[1], q.y, 1e-6);
    EXPECT_NEAR(sign * r[2], q.z, 1e-6);
  }
}

TEST(MatrixToQuaternion, ScaledMatrixIsNotNormalised) {
  vr::HmdMatrix34_t m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 2;
  std::array<float, 4> r = matrix_to_quaternion(m);
  EXPECT_EQ(r[3], std::sqrt(7.0f) / 2.0f);
  EXPECT_EQ(matrix_position(m), (std::array<float, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace korvane
