// Shared helpers of the body solver's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "common/quat.h"
#include "common/rotation.h"
#include "common/time.h"

namespace korvane::body::testing {

inline void expect_near(Vec3 a, Vec3 b, float tol, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Equal as rotations: q and -q are the same rotation.
inline void expect_same_rotation(Quat a, Quat b, float tol, const char* what = "") {
  float s = a.dot(b) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, s * b.x, tol) << what;
  EXPECT_NEAR(a.y, s * b.y, tol) << what;
  EXPECT_NEAR(a.z, s * b.z, tol) << what;
  EXPECT_NEAR(a.w, s * b.w, tol) << what;
}

inline Quat rx(float degrees) { return Quat::from_axis_angle({1, 0, 0}, degrees * kDegToRad); }
inline Quat ry(float degrees) { return Quat::from_axis_angle({0, 1, 0}, degrees * kDegToRad); }
inline Quat rz(float degrees) { return Quat::from_axis_angle({0, 0, 1}, degrees * kDegToRad); }

// A fixed starting instant and offsets from it in milliseconds.
inline Instant t0() { return Instant{} + std::chrono::hours(1); }
inline Instant at_ms(int64_t ms) { return t0() + std::chrono::milliseconds(ms); }

}  // namespace korvane::body::testing
