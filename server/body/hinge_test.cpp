/*
 * Tests the hinge learner only through its public calls. feed repeats hinge_learn_update on one
 * fixed set of rotations at a fixed step over an inclusive time range, and each test then reads
 * the joint state directly. The cases cover sampling only within a bend range, the 40-sample and
 * one-second solve rules, the 30 s age limit, the 1°/s creep and its 0.1 s cap, recovery of
 * synthetic mounting offsets by hinge_search, and loading, applying and both resets.
 */
#include "server/body/hinge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = model::TrackerRole;
using model::RoleRotations;

// Only the left knee joint: the thigh is identity and the shin is turned by -degrees about X, so
// the two differ by a pure bend of `degrees`.
RoleRotations bent_knee(float degrees) { return {{R::left_knee, Quat::identity()}, {R::left_ankle, rx(-degrees)}}; }

// Feeds `rot` every `step_ms` over [from, to].
void feed(HingeLearner& l, const RoleRotations& rot, int64_t from, int64_t to, int64_t step_ms) {
  // Both ends are included, so 0 to 5000 in steps of 50 makes 101 calls.
  for (int64_t ms = from; ms <= to; ms += step_ms) hinge_learn_update(l, rot, at_ms(ms));
}

TEST(Hinge, SamplesOnlyWhileBent) {
  // A slight bend and a near-full fold both lie outside the range where samples are taken, so
  // there are no samples and no solve.
  for (float bend : {20.0f, 160.0f}) {
    HingeLearner l;
    feed(l, bent_knee(bend), 0, 5000, 50);
    ASSERT_NE(l.joint(R::left_ankle), nullptr);
    EXPECT_TRUE(l.joint(R::left_ankle)->samples.empty()) << bend;
    EXPECT_FALSE(l.joint(R::left_ankle)->last_solve.has_value()) << bend;
  }
  // Joints whose two roles are not both present are not even created.
  HingeLearner l;
  // The thigh of one joint and the shin of the other do not pair up, so neither joint exists.
  feed(l, {{R::left_knee, Quat::identity()}, {R::right_ankle, rx(-90)}}, 0, 1000, 50);
  EXPECT_EQ(l.joint(R::left_ankle), nullptr);
  EXPECT_EQ(l.joint(R::right_ankle), nullptr);
}

TEST(Hinge, SolvesFromFortySamplesAtMostOncePerSecond) {
  HingeLearner l;
  // 0 to 1900 ms in 50 ms steps is 39 calls, each far enough from the last to be sampled, which is
  // one short of the 40 needed to solve.
  feed(l, bent_knee(90), 0, 38 * 50, 50);
  const HingeJoint& j = *l.joint(R::left_ankle);
  EXPECT_EQ(j.samples.size(), 39u);
  EXPECT_FALSE(j.last_solve.has_value());
  // The 40th sample, at 1950 ms, triggers the first solve at that instant.
  feed(l, bent_knee(90), 39 * 50, 39 * 50, 50);
  EXPECT_EQ(j.last_solve, at_ms(39 * 50));
  EXPECT_TRUE(j.has_target);

  // Faster samples still give at most one per 0.05 s, and solves stay a second apart.
  feed(l, bent_knee(90), 39 * 50 + 5, 39 * 50 + 995, 5);
  EXPECT_EQ(j.last_solve, at_ms(39 * 50));
  // Between 1955 and 2945 ms only 2000, 2050, …, 2900 are 50 ms past the previous sample, adding
  // 19 to the 40 already held.
  EXPECT_EQ(j.samples.size(), 59u);
  // 2950 ms is exactly one second after the last solve, and that is enough to solve again.
  feed(l, bent_knee(90), 39 * 50 + 1000, 39 * 50 + 1000, 5);
  EXPECT_EQ(j.last_solve, at_ms(39 * 50 + 1000));
}

TEST(Hinge, OldSamplesAgeOut) {
  HingeLearner l;
  // 801 calls over 40 s. Samples older than 30 s are dropped, so 10000 to 40000 ms leaves 601.
  feed(l, bent_knee(90), 0, 40000, 50);
  const HingeJoint& j = *l.joint(R::left_ankle);
  EXPECT_EQ(j.samples.size(), 601u);
  EXPECT_EQ(j.samples.front().time, at_ms(10000));
}

TEST(Hinge, OffsetsCreepTowardTheTarget) {
  HingeLearner l;
  RoleRotations straight = bent_knee(0);
  hinge_learn_update(l, straight, at_ms(0));
  HingeJoint& j = *l.joint(R::left_ankle);
  j.has_target = true;
  j.target_heading = 20.0f * kDegToRad;
  // -0.01 rad is about 0.57°, reached within the first 0.6 s of creep and then held exactly.
  j.target_around = -0.01f;

  // By 19950 ms the heading has moved 19.95° of the 20° target.
  feed(l, straight, 5, 19950, 5);
  EXPECT_LT(j.heading_offset, j.target_heading);
  EXPECT_EQ(j.around_offset, -0.01f);
  feed(l, straight, 19955, 20050, 5);
  EXPECT_EQ(j.heading_offset, j.target_heading);

  // A late tick moves by at most 0.1 s worth (0.1°).
  j.heading_offset = 0.0f;
  // 500 ms have passed, but only 0.1 s counts, so the heading moves 0.1°.
  hinge_learn_update(l, straight, at_ms(20550));
  EXPECT_NEAR(j.heading_offset, 0.1f * kDegToRad, 1e-7f);
}

TEST(Hinge, SearchRecoversAMountingOffset) {
  const float h_true = 0.12f, a_true = -0.08f;
  for (HingeKind kind : {HingeKind::leg, HingeKind::arm}) {
    HingeJoint j;
    for (int i = 0; i < 200; ++i) {
      float t = static_cast<float>(i);
      // The upper rotation wanders about all three axes, and the true lower one bends 40° to 120°
      // about X from it.
      Quat upper = ry(20.0f * std::sin(t * 0.37f)) * rx(40.0f * std::sin(t * 0.21f)) * rz(10.0f * std::sin(t * 0.5f));
      Quat truth = upper * rx(-(40.0f + 80.0f * (0.5f + 0.5f * std::sin(t * 0.13f))));
      // The lower tracker as measured: truth = Ry(h)·lower·Ry(a).
      Quat lower = yaw_rotation(-h_true) * truth * yaw_rotation(kind == HingeKind::leg ? -a_true : 0.0f);
      j.samples.push_back({at_ms(50 * i), upper, lower});
    }
    model::HingeOffsets found = hinge_search(j, kind);
    EXPECT_NEAR(found.heading, h_true, 0.005f);
    if (kind == HingeKind::leg) {
      EXPECT_NEAR(found.around, a_true, 0.005f);
      EXPECT_NEAR(hinge_residual(j.samples[7], h_true, a_true, kind), 0.0f, 1e-5f);
    } else {
      EXPECT_EQ(found.around, 0.0f) << "the arm's around offset is never searched";
    }
  }
}

TEST(Hinge, LoadingApplyingAndResetting) {
  HingeLearner l;
  std::map<R, model::HingeOffsets> learned{
      {R::left_ankle, {40.0f * kDegToRad, -0.1f}}, {R::left_hand, {0.05f, 0.2f}}, {R::chest, {0.3f, 0.3f}}};
  load_hinge_offsets(l, learned);
  EXPECT_NEAR(l.joint(R::left_ankle)->heading_offset, 30.0f * kDegToRad, 1e-7f);
  EXPECT_EQ(l.joint(R::left_ankle)->around_offset, -0.1f);
  EXPECT_FALSE(l.joint(R::left_ankle)->has_target);
  EXPECT_EQ(l.joint(R::right_ankle), nullptr);
  model::RoleMap<model::HingeOffsets> saved = hinge_offsets_by_role(l);
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_FALSE(saved.contains(R::chest));

  RoleRotations rot{{R::left_hand, rx(30)}, {R::right_hand, rx(30)}};
  apply_hinge_offsets(l, rot);
  // The loaded offsets give Ry(0.05)·l·Ry(0.2). The right hand has no joint and is left as it was.
  EXPECT_EQ(rot.get(R::left_hand), (yaw_rotation(0.05f) * rx(30) * yaw_rotation(0.2f)));
  EXPECT_EQ(rot.get(R::right_hand), rx(30));

  // An arm's loaded around offset survives its solves.
  RoleRotations arm{{R::left_elbow, Quat::identity()}, {R::left_hand, rx(-90)}};
  feed(l, arm, 0, 5000, 50);
  EXPECT_TRUE(l.joint(R::left_hand)->has_target);
  EXPECT_EQ(l.joint(R::left_hand)->target_around, 0.2f);
  EXPECT_EQ(l.joint(R::left_hand)->around_offset, 0.2f);

  reset_hinge_headings(l);
  const HingeJoint& hand = *l.joint(R::left_hand);
  EXPECT_TRUE(hand.samples.empty());
  EXPECT_FALSE(hand.has_target);
  EXPECT_EQ(hand.heading_offset, 0.0f);
  EXPECT_EQ(hand.around_offset, 0.2f);
  EXPECT_TRUE(hand.last_solve.has_value());

  // Unlike reset_hinge_headings, this removes the joint itself.
  reset_hinge_samples(l);
  EXPECT_EQ(l.joint(R::left_hand), nullptr);
  EXPECT_FALSE(l.last_update.has_value());
}

}  // namespace
}  // namespace korvane::body
