#include "server/body/joint_limits.h"

#include <gtest/gtest.h>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = model::TrackerRole;
using model::RoleRotations;

float relative_degrees(const RoleRotations& rot, R parent, R child) {
  return rad_to_deg(angle_atan2_between(*rot.find(parent), *rot.find(child)));
}

TEST(JointLimits, EmptyAndSatisfiedRotationsStay) {
  RoleRotations empty;
  apply_joint_limits(empty);
  EXPECT_TRUE(empty.empty());

  RoleRotations rot{{R::hip, ry(10)},         {R::waist, ry(20) * rx(10)}, {R::chest, ry(30)},
                    {R::left_knee, rx(40)},   {R::left_ankle, rx(-30)},    {R::left_foot, rx(10)},
                    {R::left_elbow, rz(-30)}, {R::left_hand, rx(60)},      {R::left_wrist, rx(50)}};
  RoleRotations before = rot;
  apply_joint_limits(rot);
  // The spine pairs are untouched exactly; the chain links come back up to rounding.
  EXPECT_EQ(rot.get(R::hip), before.get(R::hip));
  EXPECT_EQ(rot.get(R::waist), before.get(R::waist));
  EXPECT_EQ(rot.get(R::chest), before.get(R::chest));
  for (auto [role, q] : before) expect_same_rotation(*rot.find(role), q, 1e-5f, model::name(role).data());
}

TEST(JointLimits, SpinePairSplitsTheCorrection) {
  struct Case {
    R upper;
    float twist, expected;
  };
  const Case cases[] = {{R::chest, 70, 60}, {R::upper_chest, 85, 80}, {R::upper_chest, 75, 75}};
  for (const Case& c : cases) {
    RoleRotations rot{{R::hip, Quat::identity()}, {c.upper, ry(c.twist)}};
    apply_joint_limits(rot);
    EXPECT_NEAR(relative_degrees(rot, R::hip, c.upper), c.expected, 1e-3f) << c.twist;
    float half = (c.twist - c.expected) / 2.0f;
    EXPECT_NEAR(rad_to_deg(twist_angle(*rot.find(R::hip))), half, 1e-3f);
    EXPECT_NEAR(rad_to_deg(twist_angle(*rot.find(c.upper))), c.twist - half, 1e-3f);
  }
}

TEST(JointLimits, KneeHingeSnapsToTheNearerBound) {
  struct Case {
    float bend, expected;
  };
  const Case cases[] = {{20, 12}, {-100, -100}, {120, -180}, {5, 5}, {-179, -179}};
  for (const Case& c : cases) {
    Quat out = clamp_hinge(rx(c.bend), {-1, 12, 180, 50, 0});
    expect_same_rotation(out, rx(c.expected), 1e-5f);

    RoleRotations rot{{R::hip, ry(15)}, {R::left_knee, ry(15)}, {R::left_ankle, ry(15) * rx(c.bend)}};
    apply_joint_limits(rot);
    expect_same_rotation(*rot.find(R::left_ankle), ry(15) * rx(c.expected), 1e-5f);
  }
  // Off-axis rotation beyond 50° is brought back to 50°.
  Quat twisted = clamp_hinge(ry(70), {-1, 12, 180, 50, 0});
  expect_same_rotation(twisted, ry(50), 1e-5f);
}

TEST(JointLimits, ForearmSwingLimitsPerDirection) {
  RoleRotations rot{{R::chest, Quat::identity()}, {R::left_elbow, Quat::identity()}, {R::left_hand, rx(-30)}};
  apply_joint_limits(rot);
  expect_same_rotation(*rot.find(R::left_hand), rx(-10), 1e-5f);

  rot = {{R::chest, Quat::identity()}, {R::left_elbow, Quat::identity()}, {R::left_hand, rx(150)}};
  apply_joint_limits(rot);
  expect_same_rotation(*rot.find(R::left_hand), rx(150), 1e-5f);

  // The two elbows mirror each other: a lean toward -X is limited to 90° on the left only.
  for (R elbow : {R::left_elbow, R::right_elbow}) {
    RoleRotations arm{{R::chest, Quat::identity()}, {elbow, rz(120)}};  // leans the arm toward -X
    apply_joint_limits(arm);
    float expected = elbow == R::left_elbow ? 90.0f : 120.0f;
    EXPECT_NEAR(rad_to_deg(angle_atan2(*arm.find(elbow))), expected, 1e-3f) << model::name(elbow);
  }
}

TEST(JointLimits, MissingLinksSkipOrBreakTheChain) {
  // No shoulder tracker: the upper arm is limited against the torso (twist limit 120°).
  RoleRotations arm{{R::chest, Quat::identity()}, {R::left_elbow, ry(150)}};
  apply_joint_limits(arm);
  expect_same_rotation(*arm.find(R::left_elbow), ry(120), 1e-5f);

  // No thigh tracker: the shin is not limited and becomes the foot's parent.
  RoleRotations leg{{R::hip, Quat::identity()}, {R::left_ankle, rx(60)}, {R::left_foot, rx(60) * ry(90)}};
  apply_joint_limits(leg);
  EXPECT_EQ(leg.get(R::left_ankle), rx(60));
  expect_same_rotation(*leg.find(R::left_foot), rx(60) * ry(60), 1e-5f);

  // No torso at all: the thigh starts the chain unchanged and limits the shin.
  RoleRotations lone{{R::right_knee, rz(40)}, {R::right_ankle, rz(40) * rx(20)}};
  apply_joint_limits(lone);
  EXPECT_EQ(lone.get(R::right_knee), rz(40));
  expect_same_rotation(*lone.find(R::right_ankle), rz(40) * rx(12), 1e-5f);
}

TEST(JointLimits, PresentSpineRolesInTableOrder) {
  RoleRotations rot{{R::upper_chest, {}}, {R::hip, {}}, {R::left_knee, {}}};
  InlineList<SpinePosition, 4> spine = present_spine_roles(rot);
  ASSERT_EQ(spine.size(), 2u);
  EXPECT_EQ(spine[0].role, R::hip);
  EXPECT_EQ(spine[1].role, R::upper_chest);
  EXPECT_EQ(spine[1].position, 1.0f);
}

}  // namespace
}  // namespace korvane::body
