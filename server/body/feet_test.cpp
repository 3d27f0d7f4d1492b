/*
 * Tests plant_feet on hand-built skeletons whose left foot is placed per step while the right
 * stays 0.5 m up and untouched. Covered are floor clipping of a solved skeleton, planting under
 * unknown and known contact, release by radius, height or lost contact, gliding after release and
 * its drop after a pause, switching planting off, moving the foot point onto the foot, and the
 * contact codes.
 */
#include "server/body/feet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = TrackerRole;

// Default proportions; the asserts below assume an ankle height of 0.068 m and a 1.7 m body.
const BodyProportions kBody;
const model::FeetSettings kPlant{.floor_clip = true, .plant = true, .on_foot = false};

// A skeleton whose left ankle is at `ankle` (the right foot stays high in the air), with both foot
// points listed at their ankles.
SkeletonOutput feet_at(Vec3 ankle, Quat foot = Quat::identity()) {
  SkeletonOutput out;
  out.joints[Joint::left_ankle] = ankle;
  // The toe hangs body.ankle below and body.foot ahead of the ankle, turned by the foot rotation.
  out.joints[Joint::left_toe] = ankle + foot.rotate({0, -kBody.ankle, -kBody.foot});
  out.joints[Joint::right_ankle] = {0.3f, 0.5f, 0};
  out.joints[Joint::right_toe] = {0.3f, 0.43f, -0.238f};
  // Each pose's position equals its ankle, so shifts can be read straight off the poses.
  out.poses = {{foot, ankle, static_cast<uint8_t>(R::left_foot), BodyPoint::left_foot},
               {Quat::identity(), {0.3f, 0.5f, 0}, static_cast<uint8_t>(R::right_foot), BodyPoint::right_foot}};
  return out;
}

struct Step {
  int64_t ms;
  Vec3 ankle;
};

TEST(Feet, FloorClipLiftsAnklesAndToes) {
  // Knee trackers keep the legs straight (without them the solve bends the thighs so that the
  // feet already reach the floor).
  SkeletonInput in;
  in.headset_fresh = true;
  in.headset_position = {0, 1.55f, 0};
  in.rotations = {{R::left_knee, Quat::identity()}, {R::right_knee, Quat::identity()}};
  // Straight legs from a 1.55 m headset leave the ankle at 0.0285 m, under the 0.068 m floor
  // level, and the toe below the floor.
  SkeletonOutput out = solve_skeleton(in, kBody);
  EXPECT_NEAR(out.joints[Joint::left_ankle].y, 0.0285f, 1e-5f);
  EXPECT_NEAR(out.joints[Joint::left_toe].y, -0.0395f, 1e-5f);

  FootPlanter planter;
  // The clip lifts the ankles to 0.068 and the toes to 0, but st.offset stays zero because the
  // clip is not stored.
  plant_feet(planter, out, kBody, 0.0f, model::FeetSettings{}, t0());
  for (Joint j : {Joint::left_ankle, Joint::right_ankle}) EXPECT_NEAR(out.joints[j].y, 0.068f, 1e-6f);
  for (Joint j : {Joint::left_toe, Joint::right_toe}) EXPECT_EQ(out.joints[j].y, 0.0f);
  // The first call has no speed sample, so even unknown contact cannot plant.
  EXPECT_FALSE(planter.feet[0].planted);
  EXPECT_EQ(planter.feet[0].offset, Vec3{});

  // Without the knee trackers the bent thighs already put the ankles at the floor level.
  in.rotations.clear();
  out = solve_skeleton(in, kBody);
  EXPECT_NEAR(out.joints[Joint::left_ankle].y, 0.068f, 1e-5f);
}

TEST(Feet, UndeterminedContactPlantsOnceStillThenGlidesAfterRelease) {
  FootPlanter planter;  // contact undetermined
  auto step = [&](int64_t ms, Vec3 ankle) {
    SkeletonOutput out = feet_at(ankle);
    plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(ms));
    return out;
  };

  step(0, {0, 0.07f, 0});
  EXPECT_FALSE(planter.feet[0].planted) << "no speed sample yet";
  // Zero speed and 0.07 m, under the 0.118 m contact level, plant the foot; the lock keeps 0.07
  // since it is above the floor level.
  step(10, {0, 0.07f, 0});
  EXPECT_TRUE(planter.feet[0].planted);
  expect_near(planter.feet[0].lock, {0, 0.07f, 0}, 0);

  // 0.2 m is within the 0.25 m radius for unknown contact, so a hard −0.2 pulls the ankle and pose
  // back to x 0.
  SkeletonOutput out = step(20, {0.2f, 0.07f, 0});
  EXPECT_TRUE(planter.feet[0].planted);
  EXPECT_NEAR(out.joints[Joint::left_ankle].x, 0.0f, 1e-6f);
  EXPECT_NEAR(out.poses[0].position.x, 0.0f, 1e-6f);
  EXPECT_NEAR(planter.feet[0].offset.x, -0.2f, 1e-6f);

  // 0.3 m exceeds 0.25 m, so the foot is released and the −0.2 correction decays by
  // exp(−0.01/0.08) ≈ 0.8825 to −0.1765.
  out = step(30, {0.3f, 0.07f, 0});
  EXPECT_FALSE(planter.feet[0].planted);
  EXPECT_NEAR(planter.feet[0].offset.x, -0.2f * std::exp(-0.01f / 0.08f), 1e-6f);
  EXPECT_NEAR(planter.feet[0].offset.x, -0.1765f, 1e-4f);
  EXPECT_NEAR(out.joints[Joint::left_ankle].x, 0.3f - 0.1765f, 1e-4f);

  // Zero speed replants at x 0.3, so the hard part is zero while the residual keeps decaying by
  // another factor of 0.8825.
  step(40, {0.3f, 0.07f, 0});
  EXPECT_TRUE(planter.feet[0].planted) << "replanted where it now is";
  EXPECT_NEAR(planter.feet[0].lock.x, 0.3f, 1e-6f);
  EXPECT_NEAR(planter.feet[0].offset.x, -0.1765f * 0.8825f, 1e-4f);
}

TEST(Feet, ReportedContactPlantsAtOnceAndReleasesBy) {
  struct Case {
    const char* what;
    uint8_t contact_after;
    Vec3 moved;
    bool planted_after;
  };
  // With known contact the radius is 0.5 m and the release level is 0.148 m, which the two lifted
  // heights straddle.
  const Case cases[] = {
      {"0.45 m away stays", kFootContact, {0.45f, 0.07f, 0}, true},
      {"0.55 m away releases", kFootContact, {0.55f, 0.07f, 0}, false},
      {"contact lost releases", kFootNoContact, {0, 0.07f, 0}, false},
      {"lifted to 0.1285 stays", kFootContact, {0, 0.1285f, 0}, true},
      {"lifted to 0.1685 releases", kFootContact, {0, 0.1685f, 0}, false},
  };
  for (const Case& c : cases) {
    FootPlanter planter;
    planter.contact = {kFootContact, kFootContact};
    SkeletonOutput out = feet_at({0, 0.07f, 0});
    // Known contact plants on the very first call, without a speed sample.
    plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(0));
    EXPECT_TRUE(planter.feet[0].planted) << c.what;
    planter.contact[0] = c.contact_after;
    out = feet_at(c.moved);
    plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(10));
    EXPECT_EQ(planter.feet[0].planted, c.planted_after) << c.what;
  }

  FootPlanter never;
  never.contact = {kFootNoContact, kFootNoContact};
  // With contact reported absent the foot never plants, however still it stands.
  for (int64_t ms = 0; ms < 100; ms += 10) {
    SkeletonOutput out = feet_at({0, 0.07f, 0});
    plant_feet(never, out, kBody, 0.0f, kPlant, at_ms(ms));
    EXPECT_FALSE(never.feet[0].planted);
  }
}

TEST(Feet, SwitchingPlantOffDropsTheLockAndAPauseDropsTheResidual) {
  FootPlanter planter;
  planter.contact = {kFootContact, kFootContact};
  SkeletonOutput out = feet_at({0, 0.07f, 0});
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(0));
  out = feet_at({0.1f, 0.07f, 0});
  // The move of 0.1 m is within the 0.5 m radius, so the full −0.1 is a hard correction.
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(10));
  EXPECT_NEAR(planter.feet[0].offset.x, -0.1f, 1e-6f);

  model::FeetSettings off = kPlant;
  off.plant = false;
  out = feet_at({0.1f, 0.07f, 0});
  plant_feet(planter, out, kBody, 0.0f, off, at_ms(20));
  EXPECT_FALSE(planter.feet[0].planted);
  // Only the residual of the earlier (hard) offset would decay, and there was none.
  EXPECT_EQ(planter.feet[0].offset.x, 0.0f);

  // A released foot glides; a pause longer than 0.1 s drops the glide at once.
  planter = {};
  planter.contact = {kFootContact, kFootContact};
  out = feet_at({0, 0.07f, 0});
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(0));
  out = feet_at({0.2f, 0.07f, 0});
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(10));
  // Losing contact releases the −0.2 correction, which decays to about −0.1765 on the next 10 ms
  // tick.
  planter.contact[0] = kFootNoContact;
  out = feet_at({0.2f, 0.07f, 0});
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(20));
  EXPECT_LT(planter.feet[0].offset.x, -0.1f);
  out = feet_at({0.2f, 0.07f, 0});
  // The 180 ms gap exceeds 0.1 s, so alpha is 0 and the glide vanishes at once.
  plant_feet(planter, out, kBody, 0.0f, kPlant, at_ms(200));
  EXPECT_EQ(planter.feet[0].offset.x, 0.0f);
}

TEST(Feet, OnFootMovesThePointAlongTheFoot) {
  Quat foot = rx(30);
  SkeletonOutput out = feet_at({0, 0.2f, 0}, foot);
  FootPlanter planter;
  model::FeetSettings settings{.floor_clip = true, .plant = false, .on_foot = true};
  plant_feet(planter, out, kBody, 0.0f, settings, t0());
  // 0.051 m is 3% of the 1.7 m body height, applied along the rotated foot; the ankle at 0.2 m is
  // above the floor, so no clip interferes.
  expect_near(out.poses[0].position, Vec3{0, 0.2f, 0} + foot.rotate({0, 0, -0.051f}), 1e-6f);
  // The ankle joint itself stays.
  EXPECT_EQ(out.joints[Joint::left_ankle], (Vec3{0, 0.2f, 0}));
}

TEST(Feet, ContactCodes) {
  // The mapping is true to contact, false to no contact, and absent to unknown.
  EXPECT_EQ(foot_contact_code(true), kFootContact);
  EXPECT_EQ(foot_contact_code(false), kFootNoContact);
  EXPECT_EQ(foot_contact_code(std::nullopt), kFootContactUnknown);
}

}  // namespace
}  // namespace korvane::body
