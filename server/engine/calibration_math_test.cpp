/*
 * Checks the calibration arithmetic on hand-built poses. The tests cover correct() before and
 * after a reset, and full_reset mapping ordinary and upside-down poses onto the headset yaw. They
 * also cover keeping or dropping a learned front, yaw-only resets, the two mounting setters,
 * detect_mounting's outcomes and correction angles, and the hold of stale roles. Each test builds
 * its own records or map, so no state carries over between tests.
 */
#include "server/engine/calibration_math.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

using model::MountingOrientation;
using model::TrackerCalibration;
using model::TrackerRole;

// Each component is compared within an absolute tolerance, 1e-5 by default.
void expect_quat_near(Quat a, Quat b, float tol = 1e-5f) {
  // q and -q are the same rotation.
  float sign = a.dot(b) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, sign * b.x, tol);
  EXPECT_NEAR(a.y, sign * b.y, tol);
  EXPECT_NEAR(a.z, sign * b.z, tol);
  EXPECT_NEAR(a.w, sign * b.w, tol);
}

Quat tilted(float yaw, float pitch, float roll) {
  // Roll is applied first and yaw last, so the yaw argument is the pose's heading about world Y.
  return Quat::from_yaw(yaw) * Quat::from_axis_angle({1, 0, 0}, pitch) * Quat::from_axis_angle({0, 0, 1}, roll);
}

TEST(CalibrationMath, CorrectPassesRawBeforeFullReset) {
  TrackerCalibration c;
  c.heading = Quat::from_yaw(1.0f);
  Quat raw = tilted(0.3f, 0.2f, 0.1f);
  // Exact equality holds because raw is returned untouched; the set heading is ignored.
  EXPECT_EQ(correct(c, raw), raw);
  TrackerCalibration identity;
  identity.has_full_reset = true;
  // The test expects a record with only the reset flag set to leave raw unchanged.
  expect_quat_near(correct(identity, raw), raw);
}

TEST(CalibrationMath, FullResetMapsAnyPoseToTheHeadsetYaw) {
  const Quat headset = tilted(0.8f, 0.3f, -0.1f);
  const struct {
    Quat raw;
    MountingOrientation side;
    std::optional<float> angle;
  } cases[] = {
      {tilted(0.2f, 0.1f, 0.05f), MountingOrientation::back, std::nullopt},
      {tilted(-2.0f, 0.6f, 0.4f), MountingOrientation::front, std::nullopt},
      {tilted(1.0f, -0.3f, 0.2f), MountingOrientation::left, 37.0f},
      {tilted(3.0f, 2.9f, 0.0f), MountingOrientation::right, std::nullopt},  // upside down
  };
  for (const auto& c : cases) {
    TrackerCalibration cal;
    cal.mounting = c.side;
    cal.mounting_angle = c.angle;
    full_reset(cal, c.raw, headset);
    EXPECT_TRUE(cal.has_full_reset);
    // Only the headset's yaw is expected; its pitch and roll are dropped by full_reset.
    expect_quat_near(correct(cal, c.raw), yaw_rotation(twist_angle(headset)));
  }
}

TEST(CalibrationMath, UpsideDownTrackerGetsAHalfTurnAboutZ) {
  // The vertical component of the sensor's Y axis is 1 - 2(x² + z²): a roll of acos(-0.7) puts it at -0.7.
  float at_limit = std::acos(-0.7f);
  // The two rolls sit just either side of the flip limit, and flipped is computed with the same
  // expression full_reset uses.
  for (float roll : {at_limit + 0.01f, at_limit - 0.01f}) {
    Quat raw = Quat::from_axis_angle({0, 0, 1}, roll);
    TrackerCalibration cal;
    full_reset(cal, raw, Quat::identity());
    bool flipped = (1.0f - 2.0f * (raw.x * raw.x + raw.z * raw.z)) < -0.7f;
    // With the flip, the attachment turns the sensor's Y axis back up: raw·A is a pure yaw either way.
    Quat t = raw * cal.attachment;
    // Zero x and z components mean raw·A is a rotation about Y alone.
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, 0.0f, 1e-5f);
    EXPECT_EQ(flipped, roll > at_limit);
  }
}

TEST(CalibrationMath, FullResetKeepsLearnedFrontOnlyWhenItStaysHorizontal) {
  TrackerCalibration cal;
  // A first reset with the identity pose gives a back-mounted record; a learned mounting is then
  // set by hand.
  full_reset(cal, Quat::identity(), Quat::identity());
  cal.has_mounting_reset = true;
  cal.detected_angle = 30.0f;
  cal.mount_fix = Quat::from_yaw(0.5f);
  // The learned front stays horizontal under a new upright pose: kept.
  TrackerCalibration kept = cal;
  // A pure yaw leaves up unchanged in the sensor frame, so the old front stays horizontal and is
  // kept.
  full_reset(kept, Quat::from_yaw(1.0f), Quat::identity());
  EXPECT_TRUE(kept.has_mounting_reset);
  EXPECT_EQ(kept.detected_angle, 30.0f);
  // Lying so the old front axis points nearly up: falls back to the plain attachment.
  TrackerCalibration dropped = cal;
  // The -0.5 yaw lines the pitch up with the learned front, which ends about 7° from up. That
  // leaves a projection near 0.12, under 0.5.
  full_reset(dropped, Quat::from_axis_angle({1, 0, 0}, -1.45f) * Quat::from_yaw(-0.5f), Quat::identity());
  EXPECT_FALSE(dropped.has_mounting_reset);
  EXPECT_FALSE(dropped.detected_angle.has_value());
}

TEST(CalibrationMath, YawResetRealignsHeadingOrPerformsFullReset) {
  CalibrationMap map;
  Quat raw = tilted(0.4f, 0.2f, 0.0f);
  Quat headset = Quat::from_yaw(-1.2f);
  // The map is empty, so this call creates the record and performs a full reset.
  reset_tracker_yaw(map, 3, TrackerRole::chest, raw, headset);
  ASSERT_TRUE(map.at(3).has_full_reset);
  expect_quat_near(correct(map.at(3), raw), Quat::from_yaw(-1.2f));

  Quat later = tilted(1.4f, 0.2f, 0.0f);  // the tracker turned by drift
  // This time only the heading is re-aimed; the check looks at the yaw alone.
  reset_tracker_yaw(map, 3, TrackerRole::chest, later, Quat::from_yaw(0.3f));
  EXPECT_NEAR(twist_angle(correct(map.at(3), later)), 0.3f, 1e-5f);
}

TEST(CalibrationMath, MountingAngleSetsTheNearestSide) {
  const struct {
    float degrees;
    float stored;
    MountingOrientation side;
  } cases[] = {
      {45, 45, MountingOrientation::back},      {46, 46, MountingOrientation::left},
      {135, 135, MountingOrientation::front},   {-46, -46, MountingOrientation::right},
      {-180, 180, MountingOrientation::front},  {540, 180, MountingOrientation::front},
      {270, -90, MountingOrientation::right},   {NAN, 0, MountingOrientation::back},
      {INFINITY, 0, MountingOrientation::back}, {-INFINITY, 0, MountingOrientation::back},
  };
  for (const auto& c : cases) {
    CalibrationMap map;
    set_tracker_mounting_angle(map, 1, TrackerRole::waist, c.degrees);
    const auto& cal = map.at(1);
    EXPECT_NEAR(*cal.mounting_angle, c.stored, 1e-3f) << c.degrees;
    EXPECT_EQ(cal.mounting, c.side) << c.degrees;
  }
}

TEST(CalibrationMath, SettingTheSideRedoesTheResetAndDropsLearnedMounting) {
  CalibrationMap map;
  Quat raw = tilted(0.7f, 0.1f, 0.0f);
  Quat headset = Quat::from_yaw(0.25f);
  // The test expects a new left_knee record to start on the front side.
  reset_tracker_yaw(map, 0, TrackerRole::left_knee, raw, headset);
  auto& cal = map.at(0);
  EXPECT_EQ(cal.mounting, MountingOrientation::front);
  cal.has_mounting_reset = true;
  cal.detected_angle = 10.0f;
  set_tracker_mounting(map, 0, TrackerRole::left_knee, MountingOrientation::left);
  EXPECT_EQ(cal.mounting, MountingOrientation::left);
  EXPECT_FALSE(cal.has_mounting_reset);
  EXPECT_FALSE(cal.detected_angle);
  EXPECT_EQ(cal.mount_fix, Quat::identity());
  // The calibrated yaw still matches the headset because the full reset was redone from the stored
  // raw pose with the new side.
  expect_quat_near(correct(cal, raw), Quat::from_yaw(0.25f));
}

// A reset tracker whose segment leans by `tilt` radians towards direction `direction` (0 = +Z).
std::vector<Quat> leaning(float tilt, float direction) {
  // Rotating about X tips the Y axis towards +Z, and the yaw then turns that lean to `direction`.
  // The two equal samples make the mean equal to one sample.
  Quat lean = Quat::from_yaw(direction) * Quat::from_axis_angle({1, 0, 0}, tilt);
  return {lean, lean};
}

TEST(CalibrationMath, MountingDetectionOutcomes) {
  // A horizontal part of 0.2 lies between the knee threshold of 0.15 and the torso threshold of
  // 0.25, and asin(0.086) is just under the 0.087 cut-off.
  const float knee_tilt = std::asin(0.2f);
  const struct {
    TrackerRole role;
    bool foot_mode;
    bool reset;
    std::vector<Quat> samples;
    MountingOutcome outcome;
  } cases[] = {
      {TrackerRole::left_knee, false, false, leaning(0.3f, 0.0f), MountingOutcome::needs_full_reset},
      {TrackerRole::left_knee, false, true, {}, MountingOutcome::not_detected},
      {TrackerRole::left_knee, false, true, leaning(std::asin(0.086f), 0.0f), MountingOutcome::not_detected},
      {TrackerRole::left_knee, false, true, leaning(knee_tilt, 0.0f), MountingOutcome::corrected},
      {TrackerRole::chest, false, true, leaning(knee_tilt, 0.0f), MountingOutcome::shallow_tilt},
      {TrackerRole::left_shoulder, false, true, leaning(0.5f, 0.0f), MountingOutcome::skipped},
      {TrackerRole::head, false, true, leaning(0.5f, 0.0f), MountingOutcome::skipped},
      {TrackerRole::generic, false, true, leaning(0.5f, 0.0f), MountingOutcome::skipped},
      {TrackerRole::left_knee, true, true, leaning(0.5f, 0.0f), MountingOutcome::skipped},
      {TrackerRole::right_foot, true, true, leaning(0.5f, 0.0f), MountingOutcome::corrected},
  };
  for (const auto& c : cases) {
    CalibrationMap map;
    // Only the reset cases get a record beforehand; the others leave detect_mounting to create it
    // or not.
    if (c.reset) map[7].has_full_reset = true;
    auto result = detect_mounting(map, c.foot_mode, 7, c.role, c.samples);
    EXPECT_EQ(result.outcome, c.outcome) << model::name(c.role);
    bool stored = c.outcome == MountingOutcome::corrected || c.outcome == MountingOutcome::shallow_tilt;
    if (c.outcome != MountingOutcome::skipped) {
      EXPECT_EQ(map.at(7).has_mounting_reset, stored) << model::name(c.role);
    } else if (!c.reset) {
      EXPECT_FALSE(map.contains(7));
    }
  }
}

TEST(CalibrationMath, MountingDetectionTurnsTheFrontToTheTiltDirection) {
  CalibrationMap map;
  map[2].has_full_reset = true;
  // A knee leans forward (+Z is the expected direction); this one leans towards +X: 90° off.
  auto result = detect_mounting(map, false, 2, TrackerRole::right_knee, leaning(0.6f, std::numbers::pi_v<float> / 2));
  ASSERT_EQ(result.outcome, MountingOutcome::corrected);
  EXPECT_NEAR(result.correction_degrees, 90.0f, 1e-3f);
  const auto& cal = map.at(2);
  EXPECT_NEAR(cal.last_mounting->first, 90.0f, 1e-3f);
  // The second value is the tilt: the 0.6 rad lean in degrees.
  EXPECT_NEAR(cal.last_mounting->second, rad_to_deg(0.6f), 1e-3f);
  EXPECT_NEAR(*cal.detected_angle, 90.0f, 1e-3f);
}

TEST(CalibrationMath, QuietRolesFollowTheirParentOrStayPut) {
  using R = TrackerRole;
  StaleRoleHold hold;
  Quat knee = Quat::from_yaw(0.2f), ankle = Quat::from_axis_angle({1, 0, 0}, 0.4f), chest = Quat::from_yaw(-0.3f);
  model::RoleRotations fresh{{R::left_knee, knee}, {R::left_ankle, ankle}, {R::chest, chest}};
  // Everything is fresh here. The ankle learns the knee as its parent, the knee learns the chest
  // (its first fresh candidate), and the chest has no candidates.
  hold_stale_roles(hold, fresh, {});

  // The ankle goes quiet while the knee turns: it follows the knee with the last relative rotation.
  Quat turned_knee = Quat::from_yaw(1.0f);
  model::RoleRotations tick{{R::left_knee, turned_knee}};
  // The chest is held at its last rotation first. The fresh knee then finds only a stale chest, so
  // it keeps its old relative entry, and the stale ankle follows the turned knee.
  hold_stale_roles(hold, tick, {R::left_ankle, R::chest});
  expect_quat_near(*tick.find(R::left_ankle), turned_knee * (knee.conj() * ankle));
  // The chest has no parent: it stays at its last fresh rotation.
  EXPECT_EQ(*tick.find(R::chest), chest);

  // A role whose every candidate is stale or absent keeps its previous relative entry.
  model::RoleRotations alone{{R::left_ankle, ankle}};
  // The knee's remembered parent, the chest, is absent, so the knee falls back to its last fresh
  // rotation. The ankle's only present candidate is stale, so its relative entry keeps the knee.
  hold_stale_roles(hold, alone, {R::left_knee});
  EXPECT_EQ(hold.relative.find(R::left_ankle)->parent, R::left_knee);
  EXPECT_EQ(*alone.find(R::left_knee), Quat::from_yaw(1.0f));  // its last fresh rotation
}

}  // namespace
}  // namespace korvane::engine
