/*
 * Checks quaternion products, conjugates, yaw extraction, the near-zero rules of yaw and
 * normalized, the direction of a rotation, and the angle wrapping of rotation.h.
 */
#include "common/quat.h"

#include <numbers>

#include <gtest/gtest.h>

#include "common/rotation.h"

namespace korvane {
namespace {

TEST(Quat, ProductConjugateAndYaw) {
  Quat a = Quat::from_yaw(0.5f), b = Quat::from_axis_angle({1, 0, 0}, 0.3f);
  Quat id = a * a.conj();
  EXPECT_NEAR(id.w, 1.0f, 1e-6f);
  EXPECT_NEAR((a * b).norm(), 1.0f, 1e-6f);
  EXPECT_NEAR(Quat::from_yaw(1.2f).yaw(), 1.2f, 1e-6f);
  EXPECT_EQ((Quat{0, 1e-7f, 0, 1e-7f}).yaw(), 0.0f);
  EXPECT_EQ((Quat{0, 0, 0, 1e-7f}).normalized(), Quat::identity());
  // A quarter turn about +Y takes +X to -Z.
  Vec3 v = Quat::from_yaw(std::numbers::pi_v<float> / 2).rotate({1, 0, 0});
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.z, -1.0f, 1e-6f);
}

TEST(Quat, WrapAngleIntoHalfOpenRange) {
  constexpr float pi = std::numbers::pi_v<float>;
  EXPECT_EQ(wrap_angle(pi), pi);
  // The remainder of -pi is -pi, outside (-pi, pi], so 2pi is added and pi results.
  EXPECT_NEAR(wrap_angle(-pi), pi, 1e-6f);
  EXPECT_NEAR(wrap_angle(3 * pi / 2), -pi / 2, 1e-6f);
  EXPECT_EQ(wrap_angle(0.25f), 0.25f);
  EXPECT_NEAR(wrap_angle(deg_to_rad(270.0f)), deg_to_rad(-90.0f), 1e-6f);
  // 540 degrees leaves a remainder of about pi, which stays on the range's closed end.
  EXPECT_NEAR(wrap_angle(deg_to_rad(540.0f)), pi, 1e-6f);
  EXPECT_NEAR(twist_angle(Quat::from_yaw(-2.0f)), -2.0f, 1e-6f);
}

}  // namespace
}  // namespace korvane
