/*
 * Checks solve_skeleton against values derived by hand from the default BodyProportions. The tests
 * cover standing height and floor contact on empty input, the thigh bend, the pelvis blend, stale
 * roles keeping their points, the leg and arm point rules, controller reach, the full point set,
 * and finiteness with unusable lengths. Exact equality is used where the solver copies rotations
 * or positions through unchanged, and tolerances where values are computed.
 */
#include "server/body/skeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = TrackerRole;
using P = BodyPoint;

const BodyProportions kBody;

// Null when the solve published no pose for the point, which lets tests assert that a point is
// absent.
const JointPose* pose_of(const SkeletonOutput& out, P p) {
  for (const JointPose& j : out.poses) {
    if (j.point == p) return &j;
  }
  return nullptr;
}

uint8_t src(R r) { return static_cast<uint8_t>(r); }

SkeletonInput with_headset(Vec3 position, Quat rotation = Quat::identity()) {
  SkeletonInput in;
  in.headset_fresh = true;
  in.headset_position = position;
  in.headset_rotation = rotation;
  return in;
}

TEST(Skeleton, EmptyInputStandsTheDefaultBodyOnTheFloor) {
  SkeletonOutput out = solve_skeleton({}, kBody);

  // With no roles listed and no legs, only the head point exists; its position is the standing
  // height, which for kBody sums to 1.5895 m.
  ASSERT_EQ(out.poses.size(), 1u);
  EXPECT_EQ(out.poses[0].point, P::head);
  EXPECT_EQ(out.poses[0].source, model::kNoRole);
  EXPECT_EQ(out.poses[0].rotation, Quat::identity());
  expect_near(out.poses[0].position, {0, 1.5895f, 0}, 1e-6f);
  for (auto [name, q] : out.bones) EXPECT_EQ(q, Quat::identity()) << name;

  const auto& j = out.joints;
  // The vertical chain subtracts every segment of that sum, so the toes land on y = 0 and the
  // ankles one ankle height above.
  EXPECT_NEAR(j[Joint::left_toe].y, 0.0f, 1e-6f);
  EXPECT_NEAR(j[Joint::right_toe].y, 0.0f, 1e-6f);
  EXPECT_NEAR(j[Joint::left_ankle].y, kBody.ankle, 1e-6f);
  // With identity rotations the only z offset is the neck's backward shift of 0.05 × height,
  // carried down unchanged to hip and ankle.
  EXPECT_NEAR(j[Joint::hip].z, 0.085f, 1e-6f);
  EXPECT_NEAR(j[Joint::left_ankle].z, 0.085f, 1e-6f);
  EXPECT_NEAR(j[Joint::neck].y - j[Joint::left_shoulder].y, 0.03f * kBody.height, 1e-6f);
  // Each shoulder sits half a shoulder width from the neck, so the full width lies between them.
  EXPECT_NEAR(j[Joint::right_shoulder].x - j[Joint::left_shoulder].x, kBody.shoulder_width, 1e-6f);
}

TEST(Skeleton, NamesAndFixedMapsInByteOrder) {
  // Point names follow the enum's declaration order, so 15 is the right lower arm.
  EXPECT_EQ(name(static_cast<P>(15)), "right_lower_arm");
  EXPECT_EQ(body_point_to_json(P::head), nlohmann::json("head"));
  std::string text;
  json::Writer w(text, json::Style::Compact);
  serialize_body_point(w, P::right_lower_arm);
  EXPECT_EQ(text, "\"right_lower_arm\"");

  SkeletonOutput out = solve_skeleton({}, kBody);
  std::vector<std::string_view> joints, bones;
  for (auto [n, v] : out.joints) joints.push_back(n);
  for (auto [n, v] : out.bones) bones.push_back(n);
  ASSERT_EQ(joints.size(), 19u);
  ASSERT_EQ(bones.size(), 16u);
  // Joint and bone iteration must run in ascending name order, which is why those enums are
  // declared alphabetically.
  EXPECT_TRUE(std::is_sorted(joints.begin(), joints.end()));
  EXPECT_TRUE(std::is_sorted(bones.begin(), bones.end()));
  EXPECT_EQ(joints.front(), "chest");
  EXPECT_EQ(joints.back(), "waist");
  EXPECT_EQ(bones.front(), "chest");
  EXPECT_EQ(bones.back(), "waist");
  ASSERT_NE(out.joints.find("left_toe"), nullptr);
  // find matches joint names only; left_foot names a bone and a body point, not a joint.
  EXPECT_EQ(out.joints.find("left_foot"), nullptr);
}

TEST(Skeleton, HeadsetOnlyTurnsTheTorsoToItsHeading) {
  Quat h = ry(40) * rx(-20);
  SkeletonInput in = with_headset({0.3f, 1.65f, -0.2f}, h);
  SkeletonOutput out = solve_skeleton(in, kBody);

  ASSERT_EQ(out.poses.size(), 1u);
  // With no roles, the head takes the headset rotation and position unchanged, and the chest and
  // pelvis take only its heading.
  EXPECT_EQ(out.poses[0].rotation, h);
  EXPECT_EQ(out.poses[0].position, (Vec3{0.3f, 1.65f, -0.2f}));
  EXPECT_EQ(out.bones[Bone::chest], heading_of(h));
  EXPECT_EQ(out.bones[Bone::hip], heading_of(h));
  // The hips are high enough: the thighs stay straight (pure heading).
  EXPECT_EQ(out.bones[Bone::left_upper_leg], heading_of(h));
}

TEST(Skeleton, LowHeadsetBendsTheThighsUntilTheFeetReachTheFloor) {
  SkeletonInput in = with_headset({0, 1.3f, 0});
  in.floor_height = 0.05f;
  SkeletonOutput out = solve_skeleton(in, kBody);
  // The hips are low enough that r falls between 0 and 1, so the ankle lands exactly at floor plus
  // ankle height.
  EXPECT_NEAR(out.joints[Joint::left_ankle].y, 0.05f + kBody.ankle, 1e-5f);
  EXPECT_NEAR(out.joints[Joint::right_ankle].y, 0.05f + kBody.ankle, 1e-5f);
  float hip_y = out.joints[Joint::left_hip].y;
  // Recomputes the solver's r from the hip height to check that the thigh's pitch equals acos(r).
  float r = (hip_y - 0.05f - kBody.ankle - kBody.lower_leg) / kBody.upper_leg;
  EXPECT_NEAR(angle_atan2(out.bones[Bone::left_upper_leg]), std::acos(r), 1e-5f);
  // Forward pitch: the knee moves toward -z.
  EXPECT_LT(out.joints[Joint::left_knee].z, out.joints[Joint::left_hip].z);

  // So low that the thighs cannot reach: horizontal, and the feet end below the floor.
  in = with_headset({0, 0.7f, 0});
  // At 0.7 m, r clamps to 0: a 90° pitch, and ankles below their floor height.
  out = solve_skeleton(in, kBody);
  expect_same_rotation(out.bones[Bone::left_upper_leg], rx(90), 1e-6f);
  EXPECT_LT(out.joints[Joint::left_ankle].y, kBody.ankle);

  // Without a current headset the thigh never bends.
  in.headset_fresh = false;
  // The stale headset's position is ignored as well; the body stands at the default height with
  // identity thighs.
  out = solve_skeleton(in, kBody);
  EXPECT_EQ(out.bones[Bone::left_upper_leg], Quat::identity());
}

TEST(Skeleton, PelvisBetweenChestAndKnees) {
  SkeletonInput in;
  Quat chest = ry(10), lk = rx(60), rk = rx(50) * ry(5);
  in.rotations = {{R::chest, chest}, {R::left_knee, lk}, {R::right_knee, rk}};
  SkeletonOutput out = solve_skeleton(in, kBody);

  // Neither hip nor waist is present, but the chest and both knees are, so the pelvis uses the
  // 0.45 blend.
  Quat rp = slerp_sin_weights(chest, slerp_sin_weights(lk, rk, 0.5f), 0.45f);
  EXPECT_EQ(out.bones[Bone::hip], rp);
  const JointPose* waist = pose_of(out, P::waist);
  ASSERT_NE(waist, nullptr);
  EXPECT_EQ(waist->rotation, rp);
  EXPECT_EQ(waist->position, out.joints[Joint::hip]);
  // The waist point stands in at the hip joint. The chest is the only one of waist, hip and chest
  // that is listed, so it is the source, and no hip point exists.
  EXPECT_EQ(waist->source, src(R::chest));
  EXPECT_EQ(pose_of(out, P::hip), nullptr);
  EXPECT_EQ(pose_of(out, P::left_knee)->rotation, lk);
}

TEST(Skeleton, StaleHipKeepsItsPointWithTheWaistRotation) {
  SkeletonInput in;
  Quat waist = ry(-30) * rx(10);
  in.rotations = {{R::waist, waist}};
  in.stale_roles = {R::hip};
  // The hip is stale, not present, so the pelvis rotation falls back to the waist tracker while
  // each point keeps its own joint.
  SkeletonOutput out = solve_skeleton(in, kBody);

  const JointPose* w = pose_of(out, P::waist);
  const JointPose* h = pose_of(out, P::hip);
  ASSERT_TRUE(w && h);
  EXPECT_EQ(w->position, out.joints[Joint::waist]);
  EXPECT_EQ(w->source, src(R::waist));
  EXPECT_EQ(w->rotation, waist);
  EXPECT_EQ(h->position, out.joints[Joint::hip]);
  EXPECT_EQ(h->source, src(R::hip));
  EXPECT_EQ(h->rotation, waist);
}

TEST(Skeleton, LegPointsFromFootAndAnkleRoles) {
  SkeletonInput in;
  in.rotations = {{R::left_foot, ry(20)}, {R::right_foot, ry(-20)}};
  SkeletonOutput out = solve_skeleton(in, kBody);
  // Foot roles alone count as legs, which adds a waist point with no source.
  ASSERT_EQ(out.poses.size(), 4u);  // head, waist, two feet
  EXPECT_EQ(pose_of(out, P::waist)->source, model::kNoRole);
  EXPECT_EQ(pose_of(out, P::waist)->position, out.joints[Joint::hip]);
  EXPECT_EQ(pose_of(out, P::left_foot)->source, src(R::left_foot));
  EXPECT_EQ(pose_of(out, P::left_foot)->position, out.joints[Joint::left_ankle]);

  Quat la = rx(-30);
  in.rotations = {{R::left_ankle, la}, {R::right_ankle, ry(5)}};
  out = solve_skeleton(in, kBody);
  // Ankle roles alone drive the foot points; the lower-leg point also needs a foot role.
  EXPECT_EQ(pose_of(out, P::left_foot)->source, src(R::left_ankle));
  EXPECT_EQ(pose_of(out, P::left_foot)->rotation, la);
  EXPECT_EQ(pose_of(out, P::left_lower_leg), nullptr);

  in.rotations.set(R::left_foot, ry(3));
  out = solve_skeleton(in, kBody);
  const JointPose* lower = pose_of(out, P::left_lower_leg);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->source, src(R::left_ankle));
  EXPECT_EQ(lower->rotation, la);
  expect_near(lower->position, (out.joints[Joint::left_knee] + out.joints[Joint::left_ankle]) * 0.5f, 1e-6f);
}

TEST(Skeleton, ControllerReachPlacesTheArm) {
  SkeletonInput in = with_headset({0, 1.6f, 0});
  SkeletonOutput free_arm = solve_skeleton(in, kBody);
  // The shoulder depends only on the neck and chest, so the free-arm solve gives the same shoulder
  // that the reach starts from.
  Vec3 shoulder = free_arm.joints[Joint::left_shoulder];

  Quat rc = rx(-70);
  Vec3 target = shoulder + Vec3{-0.1f, -0.2f, -0.35f};
  // Subtracts the wrist offset in the controller frame, so the solver's target lands exactly at
  // target.
  in.controllers[0] = {true, target - rc.rotate({0, -0.02f, 0.09f}), rc};
  SkeletonOutput out = solve_skeleton(in, kBody);

  EXPECT_EQ(out.poses.size(), 1u);  // a controller adds no point
  // Within reach the forearm ends exactly at the target, because the triangle's sides are the two
  // arm lengths.
  expect_near(out.joints[Joint::left_wrist], target, 1e-5f);
  EXPECT_NEAR((out.joints[Joint::left_elbow] - shoulder).length(), kBody.upper_arm, 1e-5f);
  EXPECT_EQ(out.bones[Bone::left_hand], (rc * Quat{0.70710677f, 0, 0, 0.70710677f}));
  // The right arm hangs as before.
  EXPECT_EQ(out.joints[Joint::right_wrist], free_arm.joints[Joint::right_wrist]);

  // Out of reach: stretched toward the target, stopping short.
  Vec3 far = shoulder + Vec3{0, 0, -1.0f};
  // One metre ahead is beyond reach; the distance clamps 1 mm short of full length, leaving the
  // elbow nearly on the line.
  in.controllers[0].position = far - rc.rotate({0, -0.02f, 0.09f});
  out = solve_skeleton(in, kBody);
  Vec3 w = out.joints[Joint::left_wrist];
  Vec3 e = out.joints[Joint::left_elbow];
  EXPECT_NEAR((e - shoulder).length(), kBody.upper_arm, 1e-5f);
  // The wrist lies one forearm from the elbow on the line toward the target, short of it.
  Vec3 toward = far - e;
  expect_near(w, e + toward * (kBody.lower_arm / toward.length()), 1e-5f);
  EXPECT_GT((far - w).length(), 0.4f);

  // An elbow tracker on that arm wins over the controller.
  Quat elbow = rx(30);
  // A present elbow tracker turns reach off, and the upper arm then hangs along the tracker's
  // rotation.
  in.rotations = {{R::left_elbow, elbow}};
  out = solve_skeleton(in, kBody);
  expect_near(out.joints[Joint::left_elbow], shoulder + elbow.rotate({0, -kBody.upper_arm, 0}), 1e-6f);
  EXPECT_EQ(pose_of(out, P::left_elbow)->rotation, elbow);
}

TEST(Skeleton, ArmPointsAndStaleShoulder) {
  SkeletonInput in;
  Quat chest = ry(25), hand = rx(40), wrist = rz(15);
  in.rotations = {{R::chest, chest}, {R::right_hand, hand}, {R::right_wrist, wrist}};
  // The stale left shoulder has no rotation, so its point uses the chest heading; the right elbow
  // is not listed and gets no point.
  in.stale_roles = {R::left_shoulder};
  SkeletonOutput out = solve_skeleton(in, kBody);

  const JointPose* shoulder = pose_of(out, P::left_shoulder);
  ASSERT_NE(shoulder, nullptr);
  EXPECT_EQ(shoulder->rotation, heading_of(chest));
  EXPECT_EQ(shoulder->position, out.joints[Joint::left_shoulder]);
  EXPECT_EQ(shoulder->source, src(R::left_shoulder));
  // The hand role drives the forearm point, the wrist role the hand point.
  EXPECT_EQ(pose_of(out, P::right_lower_arm)->rotation, hand);
  EXPECT_EQ(pose_of(out, P::right_lower_arm)->source, src(R::right_hand));
  EXPECT_EQ(pose_of(out, P::right_hand)->rotation, wrist);
  EXPECT_EQ(pose_of(out, P::right_hand)->position, out.joints[Joint::right_wrist]);
  EXPECT_EQ(pose_of(out, P::right_elbow), nullptr);
}

TEST(Skeleton, FullBodyListsEveryPointOnceInOrder) {
  SkeletonInput in = with_headset({0, 1.7f, 0});
  // Sets every role from 1 upward with distinct yaws; each sorted pose's index must then equal its
  // point.
  for (size_t i = 1; i < model::kRoleCount; ++i) in.rotations.set(static_cast<R>(i), ry(static_cast<float>(i)));
  SkeletonOutput out = solve_skeleton(in, kBody);
  ASSERT_EQ(out.poses.size(), kBodyPointCount);
  for (size_t i = 0; i < out.poses.size(); ++i) EXPECT_EQ(static_cast<size_t>(out.poses[i].point), i);
  EXPECT_EQ(pose_of(out, P::upper_chest)->position,
            out.joints[Joint::neck] + out.bones[Bone::chest].rotate({0, -kBody.upper_spine / 2.0f, 0}));
  EXPECT_EQ(pose_of(out, P::neck)->rotation, in.rotations.get(R::neck));
}

TEST(Skeleton, UnusableLengthsKeepTheSolveFinite) {
  BodyProportions bad = kBody;
  bad.upper_arm = 0.0f;
  bad.lower_arm = -1.0f;
  bad.upper_leg = 0.0f;
  SkeletonInput in = with_headset({0, 1.0f, 0});
  in.controllers[0] = {true, {0, 1.0f, -0.3f}, Quat::identity()};
  SkeletonOutput out = solve_skeleton(in, bad);
  // Zero and negative limb lengths disable the thigh bend and the controller reach, leaving every
  // joint and bone finite.
  for (auto [n, v] : out.joints) EXPECT_TRUE(v.finite()) << n;
  for (auto [n, q] : out.bones) EXPECT_TRUE(q.finite()) << n;
}

TEST(Skeleton, RotateTowardsDirection) {
  Quat base = ry(30);
  // Zero, parallel and opposite directions each return base unchanged.
  EXPECT_EQ(rotate_towards_direction(base, {0, 0, 0}), base);
  EXPECT_EQ(rotate_towards_direction(base, {0, -2, 0}), base);  // already pointing there
  EXPECT_EQ(rotate_towards_direction(base, {0, 3, 0}), base);   // opposite: no defined axis
  Quat turned = rotate_towards_direction(base, {0, 0, -1});
  expect_near(turned.rotate({0, -1, 0}), {0, 0, -1}, 1e-6f);
  // The shortest arc keeps the heading of a pure yaw base.
  EXPECT_NEAR(twist_angle(turned), twist_angle(base), 1e-5f);
}

}  // namespace
}  // namespace korvane::body
