/*
 * Tests the engine's output steps: per-role rotations, stale roles, the solved frame with foot
 * planting, head output, foot contacts and tracker views. Parts copies the engine state those free
 * functions read, so each one can be called directly on hand-built data. Whole Engine instances
 * cover the steps that need the full tick. Times are expressed as offsets from t0.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "common/rotation.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using model::TrackerRole;
using scenario::at_ms;
using scenario::give_sample;
using scenario::headset_at_height;
using scenario::t0;

// A non-identity rotation, 0.3 rad about x, so that calibration and compensation visibly change
// it.
const Quat kTurned = Quat::from_axis_angle({1, 0, 0}, 0.3f);

// The contact detector's last decision, taken at t0.
void heard_still(TrackerState& r, bool still) {
  // The decision is stamped at t0. The contact test below shows it unknown from 150 ms on.
  r.contact.last_at = t0;
  r.contact.contact = still;
}

// The engine's parts that the output steps read, built by hand.
struct Parts {
  LiveTrackers live;
  model::Settings settings;
  model::CalibrationStore calibration;
  model::SourceStatus source;
  OptInstant last_link_event;
  std::array<LatencyEstimator, 3> latency;
  body::AnchorState anchor;
  body::HingeLearner hinge;

  // try_emplace builds a TrackerState from the id only when none exists yet; otherwise the
  // existing record is returned.
  TrackerState& record(uint8_t id) { return live.try_emplace(id, id).first->second; }
  // Tracker `id` with `role` and a calibration that holds a full reset with identity corrections.
  TrackerState& calibrated(uint8_t id, TrackerRole role) {
    settings.trackers[id].role = role;
    calibration.get_or_create(id, role).has_full_reset = true;
    return record(id);
  }
  // Mirrors output_frame, which passes the head estimator (index 0).
  model::RoleRotations rotations(Instant now) const {
    return role_rotations(live, settings, calibration, latency[0], now);
  }
  model::RoleSet stale(Instant now, const model::RoleRotations& map) const {
    return stale_roles(live, settings, calibration, now, map);
  }
  // The tracker views as the engine lists them.
  std::vector<model::TrackerView> views(Instant now) const {
    // Same filtering and order as Engine::tracker_views.
    std::vector<model::TrackerView> out;
    for (const auto& [id, r] : live) {
      if (keep_tracker_view(now, id, r, settings, source, last_link_event))
        out.push_back(tracker_view(id, r, {settings, calibration, anchor, hinge, latency}, now));
    }
    return out;
  }
};

// The 300 ms freshness limit is checked on both sides: 290 ms keeps the role, 310 ms drops it and
// marks it stale.
TEST(EngineOutput, QuietTrackersLeaveTheMapAndBecomeStale) {
  auto p = std::make_unique<Parts>();
  give_sample(p->calibrated(1, TrackerRole::chest), kTurned, t0);
  auto map = p->rotations(at_ms(290));
  EXPECT_TRUE(map.contains(TrackerRole::chest));
  EXPECT_TRUE(p->stale(at_ms(290), map).empty());

  map = p->rotations(at_ms(310));
  EXPECT_FALSE(map.contains(TrackerRole::chest));
  EXPECT_EQ(p->stale(at_ms(310), map), model::RoleSet{TrackerRole::chest});

  // Another fresh tracker that provides the role keeps it out of the stale set.
  give_sample(p->calibrated(2, TrackerRole::chest), kTurned, at_ms(300));
  // Tracker 2's sample is only 10 ms old here, so it supplies the chest role even though tracker 1
  // is stale.
  map = p->rotations(at_ms(310));
  EXPECT_TRUE(map.contains(TrackerRole::chest));
  EXPECT_TRUE(p->stale(at_ms(310), map).empty());
}

// Covers the three exclusions: a generic role, a missing full reset, and no settings entry. The
// same trackers are not stale at 400 ms either.
TEST(EngineOutput, OnlyAssignedFullyResetTrackersCount) {
  auto p = std::make_unique<Parts>();
  give_sample(p->calibrated(1, TrackerRole::generic), kTurned, t0);
  give_sample(p->calibrated(2, TrackerRole::waist), kTurned, t0);
  p->calibration.trackers.at(2).has_full_reset = false;
  give_sample(p->record(3), kTurned, t0);  // no settings entry
  EXPECT_TRUE(p->rotations(at_ms(10)).empty());
  EXPECT_TRUE(p->stale(at_ms(400), {}).empty());
}

// Live records are visited in ascending id, so tracker 9 overwrites tracker 4.
TEST(EngineOutput, HighestIdWinsARole) {
  auto p = std::make_unique<Parts>();
  const Quat other = Quat::from_axis_angle({0, 0, 1}, -0.4f);
  give_sample(p->calibrated(4, TrackerRole::left_knee), kTurned, t0);
  give_sample(p->calibrated(9, TrackerRole::left_knee), other, t0);
  EXPECT_EQ(p->rotations(t0).get(TrackerRole::left_knee), other);
}

TEST(EngineOutput, RotationsAreCalibrated) {
  auto p = std::make_unique<Parts>();
  auto& r = p->calibrated(1, TrackerRole::waist);
  p->calibration.trackers.at(1).heading = Quat::from_yaw(0.5f);
  give_sample(r, kTurned, t0);
  EXPECT_EQ(p->rotations(t0).get(TrackerRole::waist), correct(p->calibration.trackers.at(1), kTurned));
}

TEST(EngineOutput, UnfilteredSamplesAreCarriedForwardByTheirAge) {
  struct Case {
    int age_ms;
    float carry;    // seconds without latency
    float latency;  // seconds added with a 30 ms latency
  };
  const Vec3 omega{0.0f, 2.0f, 0.0f};
  for (const Case& c : {Case{10, 0.010f, 0.03f}, Case{49, 0.012f, 0.03f}, Case{100, 0.006f, 0.0f},
                        Case{150, 0.0f, 0.0f}, Case{200, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.age_ms);
    for (bool compensate : {false, true}) {
      auto p = std::make_unique<Parts>();
      p->settings.latency.compensate = compensate;
      p->latency[0].learned = 0.03f;
      auto& r = p->calibrated(1, TrackerRole::chest);
      give_sample(r, kTurned, t0);
      r.angular_velocity.omega = omega;
      // The formula is recomputed here and checked against the table before the engine's result is
      // compared with it.
      float age = seconds_since(at_ms(c.age_ms), t0);
      float fade = std::clamp((age - 0.05f) / 0.1f, 0.0f, 1.0f);
      float t = (1.0f - fade) * std::min(age, 0.012f) + (compensate ? c.latency : 0.0f);
      EXPECT_NEAR(t, c.carry + (compensate ? c.latency : 0.0f), 1e-6f);
      EXPECT_EQ(p->rotations(at_ms(c.age_ms)).get(TrackerRole::chest), compensate_rotation(kTurned, omega, t));
    }
  }
}

TEST(EngineOutput, SmallLatencyIsNotCompensated) {
  auto p = std::make_unique<Parts>();
  p->latency[0].learned = 0.004f;
  auto& r = p->calibrated(1, TrackerRole::chest);
  give_sample(r, kTurned, t0);
  r.angular_velocity.omega = {0.0f, 2.0f, 0.0f};
  // At 20 ms the lead is added on top of the 5 ms carry.
  p->latency[0].current = 0.02f;  // the current estimate takes the place of the learned one
  EXPECT_EQ(p->rotations(at_ms(5)).get(TrackerRole::chest),
            compensate_rotation(kTurned, r.angular_velocity.omega, seconds_since(at_ms(5), t0) + 0.02f));
  // 4 ms is under the 5 ms minimum, so only the age carry remains.
  p->latency[0].current = 0.004f;
  EXPECT_EQ(p->rotations(at_ms(5)).get(TrackerRole::chest),
            compensate_rotation(kTurned, r.angular_velocity.omega, seconds_since(at_ms(5), t0)));
}

// In smoothing mode the smoothed rotation is returned as it stands.
TEST(EngineOutput, FilteredRotationsComeFromTheFilter) {
  auto p = std::make_unique<Parts>();
  p->settings.filtering.mode = model::FilterMode::smoothing;
  auto& r = p->calibrated(1, TrackerRole::chest);
  give_sample(r, kTurned, t0);
  r.filter.smoothed = Quat::from_axis_angle({1, 0, 0}, 0.1f);
  // With filtering the sample is not carried forward (no angular velocity, no latency here).
  EXPECT_EQ(p->rotations(at_ms(20)).get(TrackerRole::chest), *r.filter.smoothed);
}

// The rows probe the 500 ms pose limit and the 2 s feedback limit from both sides, plus a link
// that never had a pose.
TEST(EngineOutput, HeadsetPresence) {
  struct Case {
    int headset_ms;   // age of the last valid headset pose; negative: never
    int feedback_ms;  // age of the last feedback
    bool present;
  };
  for (const Case& c : {Case{499, 499, true}, Case{500, 3000, false}, Case{1000, 500, true}, Case{1000, 1999, true},
                        Case{1000, 2000, false}, Case{-1, 100, false}}) {
    SCOPED_TRACE(::testing::PrintToString(std::pair{c.headset_ms, c.feedback_ms}));
    Engine e;
    const Instant now = at_ms(10000);
    if (c.headset_ms >= 0) e.update_headset_pose(headset_at_height(1.6f), now - millis(c.headset_ms));
    // An empty pose stands for driver feedback that carries no valid headset pose.
    e.update_headset_pose({}, now - millis(c.feedback_ms));
    const SteamVrLinkView link = e.steamvr_link();
    EXPECT_EQ(headset_present(link.feedback_at, link.headset_at, now), c.present);
    EXPECT_EQ(e.head_output(now).has_value(), c.present);
  }
}

// Offset traced: y = −0.102, z = 0.05 × 1.7 = 0.085.
TEST(EngineOutput, HeadOutputCarriesTheHeadOffset) {
  StoredRecords records;
  records.settings.body.height = 1.7f;
  records.settings.body.head = 0.102f;
  auto e = engine_from(std::move(records));
  e->update_headset_pose({true, {0.1f, 1.6f, -0.2f}, Quat::from_yaw(0.7f)}, t0);
  auto head = e->head_output(t0);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->position, (Vec3{0.1f, 1.6f, -0.2f}));
  EXPECT_EQ(head->rotation, Quat::from_yaw(0.7f));
  EXPECT_EQ(head->offset.x, 0.0f);
  EXPECT_EQ(head->offset.y, -0.102f);
  EXPECT_FLOAT_EQ(head->offset.z, 0.085f);
}

// Tracker 7 shares the chest role but never sends, yet it is still flagged when tracker 2 jumps.
TEST(EngineOutput, ContinuityJumpFlagsEveryTrackerOfTheRole) {
  // A second chest tracker, silent: a settings file written by hand.
  StoredRecords records;
  records.settings.trackers[7].role = TrackerRole::chest;
  scenario::calibrated(records, 2, TrackerRole::chest);
  auto e = engine_from(std::move(records));
  scenario::give_sample(*e, 2, Quat::identity(), t0);
  e->output_frame(t0);
  e->output_frame(at_ms(400));  // quiet: the held rotation stands in
  EXPECT_FALSE(view_of(*e, 2, at_ms(400)).value().needs_reset);
  // A 1.6 rad jump from the held rotation sets off the continuity check.
  scenario::give_sample(*e, 2, Quat::from_axis_angle({1, 0, 0}, 1.6f), at_ms(405));
  e->output_frame(at_ms(405));
  EXPECT_TRUE(view_of(*e, 2, at_ms(405)).value().needs_reset);
  ASSERT_TRUE(view_of(*e, 7, at_ms(405)));
  EXPECT_TRUE(view_of(*e, 7, at_ms(405))->needs_reset);
}

// Samples every 10 ms from −100 to 0 ms with only gravity as acceleration let the contact detector
// judge the foot still.
TEST(EngineOutput, OutputFrameSolvesTheBodyAndPlantsFeet) {
  StoredRecords records;
  records.settings.feet.plant = true;
  scenario::calibrated(records, 3, TrackerRole::left_foot);
  auto e = engine_from(std::move(records));
  e->update_headset_pose(headset_at_height(1.6f), t0);
  // A left foot at rest on the floor: its tracker reports it still.
  for (int ms = -100; ms <= 0; ms += 10) scenario::give_sample(*e, 3, Quat::identity(), at_ms(ms), Vec3{0, 9.8f, 0});
  auto out = e->output_frame(at_ms(10));
  ASSERT_FALSE(out.poses.empty());
  // The head comes first in the poses, at the headset's position.
  EXPECT_EQ(out.poses.front().point, body::BodyPoint::head);
  EXPECT_EQ(out.poses.front().position, (Vec3{0, 1.6f, 0}));
  // The planter took the contacts (left still, right unknown): the left foot plants at once.
  EXPECT_FALSE(e->foot_offset_negligible(body::BodyPoint::left_foot));
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::right_foot));
  // It took the tick's time too: an unknown contact plants on the next tick, 10 ms on, at rest.
  e->output_frame(at_ms(20));
  EXPECT_FALSE(e->foot_offset_negligible(body::BodyPoint::right_foot));
}

// Settings are visited in ascending id, so tracker 1 is checked for the right foot before tracker
// 2.
TEST(EngineOutput, FootContactsComeFromTheFirstTrackerOfEachRole) {
  auto p = std::make_unique<Parts>();
  p->settings.trackers[1].role = TrackerRole::right_foot;
  p->settings.trackers[2].role = TrackerRole::right_foot;
  heard_still(p->record(2), true);
  p->settings.trackers[5].role = TrackerRole::left_foot;
  heard_still(p->record(5), false);
  auto contacts = [&](Instant now) {
    return foot_contacts(p->live, p->settings, now, TrackerRole::left_foot, TrackerRole::right_foot);
  };

  using Pair = std::array<std::optional<bool>, 2>;
  // Tracker 1 holds the right foot first and has no live record.
  EXPECT_EQ(contacts(at_ms(149)), (Pair{false, std::nullopt}));
  heard_still(p->record(1), true);
  EXPECT_EQ(contacts(at_ms(149)), (Pair{false, true}));
  // At 150 ms both contact decisions, taken at t0, have expired.
  EXPECT_EQ(contacts(at_ms(150)), (Pair{std::nullopt, std::nullopt}));
}

TEST(EngineOutput, FootPointsAreAnchoredWhileNeitherPlantedNorOffset) {
  Engine e;
  // A fresh engine's planter has neither foot planted nor offset.
  EXPECT_TRUE(e.foot_offset_negligible(body::BodyPoint::left_foot));
  body::FootPlanter planter;
  planter.feet[0].planted = true;
  EXPECT_FALSE(foot_offset_negligible(planter, body::BodyPoint::left_foot));
  EXPECT_TRUE(foot_offset_negligible(planter, body::BodyPoint::right_foot));
  // 2 mm is over the 1 mm limit.
  planter.feet[1].offset = {0.002f, 0, 0};
  EXPECT_FALSE(foot_offset_negligible(planter, body::BodyPoint::right_foot));
  // Length ≈ 0.71 mm, within the limit.
  planter.feet[1].offset = {0.0005f, 0, 0.0005f};
  EXPECT_TRUE(foot_offset_negligible(planter, body::BodyPoint::right_foot));
  EXPECT_TRUE(foot_offset_negligible(planter, body::BodyPoint::waist));
}

// The controller slot is stamped at t0, and feedback at 1000 ms and 1900 ms keeps the link alive.
// At 1500 ms the slot is 1.5 s old and is used. At 2000 ms it is exactly 2 s old and no longer
// younger, so the wrist matches the engine that never had a controller.
TEST(EngineOutput, ControllersFeedTheSolverWhileTheLinkLives) {
  Engine e;
  e.update_headset_pose(headset_at_height(1.6f), t0);
  e.update_controller_poses({{{-0.3f, 1.0f, -0.4f}, Quat::identity(), model::Hand::left}}, t0);
  // The left hand follows its controller one and a half seconds on, while the feedback lives.
  e.update_headset_pose({}, at_ms(1000));
  auto with = e.output_frame(at_ms(1500));
  Engine without;
  without.update_headset_pose(headset_at_height(1.6f), t0);
  without.update_headset_pose({}, at_ms(1000));
  auto plain = without.output_frame(at_ms(1500));
  EXPECT_NE(with.joints[body::Joint::left_wrist], plain.joints[body::Joint::left_wrist]);
  // Two seconds after the slot's pose it no longer counts.
  e.update_headset_pose({}, at_ms(1900));
  without.update_headset_pose({}, at_ms(1900));
  EXPECT_EQ(e.output_frame(at_ms(2000)).joints[body::Joint::left_wrist],
            without.output_frame(at_ms(2000)).joints[body::Joint::left_wrist]);
}

// Traced: 100° is left, 150° front, −30° back, −100° right, and 405° wraps to 45°, which shows
// back with its angle unchanged. With no detection the stored right side shows its default −90°.
TEST(EngineOutput, MountingShownInViews) {
  struct Case {
    std::optional<float> detected;
    model::MountingOrientation side;
    float angle;
  };
  using M = model::MountingOrientation;
  for (const Case& c :
       {Case{100.0f, M::left, 100.0f}, Case{150.0f, M::front, 150.0f}, Case{-30.0f, M::back, -30.0f},
        Case{-100.0f, M::right, -100.0f}, Case{405.0f, M::back, 405.0f}, Case{std::nullopt, M::right, -90.0f}}) {
    auto p = std::make_unique<Parts>();
    p->settings.trackers[0].role = TrackerRole::chest;
    p->record(0);
    auto& cal = p->calibration.get_or_create(0, TrackerRole::chest);
    cal.mounting = M::right;
    cal.detected_angle = c.detected;
    auto views = p->views(t0);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].mounting, c.side);
    EXPECT_EQ(views[0].mounting_angle, c.angle);
  }
  // Two trackers without calibration get the role defaults (knee front 180°, waist back 0°). The
  // third shows its stored side and angle.
  auto p = std::make_unique<Parts>();
  p->settings.trackers[0].role = TrackerRole::right_knee;
  p->settings.trackers[1].role = TrackerRole::waist;
  p->record(0);
  p->record(1);
  // The calibration entry for id 2 is created before its settings and live record.
  p->calibration.get_or_create(2, TrackerRole::chest).mounting_angle = 33.0f;
  p->calibration.trackers.at(2).mounting = M::left;
  p->settings.trackers[2].role = TrackerRole::chest;
  p->record(2);
  auto views = p->views(t0);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(std::pair(views[0].mounting, views[0].mounting_angle), std::pair(M::front, 180.0f));
  EXPECT_EQ(std::pair(views[1].mounting, views[1].mounting_angle), std::pair(M::back, 0.0f));
  EXPECT_EQ(std::pair(views[2].mounting, views[2].mounting_angle), std::pair(M::left, 33.0f));
}

// Checks every view field for one fully calibrated head tracker.
TEST(EngineOutput, TrackerViewFields) {
  auto p = std::make_unique<Parts>();
  auto& r = p->calibrated(4, TrackerRole::head);
  p->settings.trackers[4].name = "Casco";
  auto& c = p->calibration.trackers.at(4);
  c.heading = Quat::from_yaw(0.2f);
  c.has_mounting_reset = true;
  c.last_mounting = std::pair{12.0f, 40.0f};
  give_sample(r, kTurned, t0);
  r.rate = 50.0f;
  r.battery = 80;
  r.firmware = "1.2.3";
  r.faults = std::vector{model::TrackerFault::no_battery};
  // Exactly the 5-window threshold, so out_of_slot follows the reported fault.
  r.late_windows = 5;
  r.needs_full_reset = true;
  r.address = std::array<uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
  // Stamped 2.5 s before t0 and viewed at t0 + 1 s, so 3.5 s ago, which truncates to 3.
  r.sensor_calibration = SensorCalibrationState{t0 - millis(2500), model::CalibrationKind::mag, 2};
  p->anchor.corrections.set(TrackerRole::head, 0.5f);
  p->latency[0].learned = 0.04f;

  const Instant now = at_ms(1000);
  auto views = p->views(now);
  ASSERT_EQ(views.size(), 1u);
  const auto& v = views[0];
  EXPECT_EQ(v.id, 4);
  EXPECT_EQ(v.name, "Casco");
  EXPECT_EQ(v.role, TrackerRole::head);
  EXPECT_TRUE(v.active);
  EXPECT_EQ(v.rotation, correct(c, kTurned));
  EXPECT_EQ(v.rate, 50.0f);
  EXPECT_EQ(v.battery, 80);
  EXPECT_FALSE(v.charging.has_value());
  EXPECT_EQ(v.firmware, "1.2.3");
  EXPECT_EQ(v.faults, (std::vector{model::TrackerFault::no_battery, model::TrackerFault::out_of_slot}));
  EXPECT_EQ(v.sensor_calibration, (model::SensorCalibrationView{model::CalibrationKind::mag, 3u}));
  EXPECT_EQ(v.mac, "AA:BB:CC:DD:EE:01");
  EXPECT_TRUE(v.calibrated);
  EXPECT_TRUE(v.mounting_calibrated);
  EXPECT_EQ(v.mounting_read, (model::MountingRead{12.0f, 40.0f}));
  // 0.5 rad shown in degrees.
  EXPECT_EQ(v.drift_correction, 0.5f * 57.29578f);
  // Only a current estimate is shown, never the learned one.
  EXPECT_FALSE(v.latency_ms.has_value());
  EXPECT_TRUE(v.needs_reset);
  EXPECT_EQ(v.learned_mounting, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_FALSE(v.radio.has_value());

  // Once a current estimate exists it is shown: 42.5 ms appears as 43.
  p->latency[0].current = 0.0425f;
  EXPECT_EQ(p->views(now)[0].latency_ms, 43);
}

// No settings entry or calibration: the raw rotation is shown, and a calibration record without a
// time shows no age.
TEST(EngineOutput, TrackerViewWithoutCalibration) {
  auto p = std::make_unique<Parts>();
  auto& r = p->record(1);
  give_sample(r, kTurned, t0);
  r.late_windows = 5;
  r.sensor_calibration = SensorCalibrationState{std::nullopt, model::CalibrationKind::gyro_auto, 1};
  auto v = p->views(t0).at(0);
  EXPECT_EQ(v.name, "Tracker 2");
  EXPECT_EQ(v.rotation, kTurned);
  EXPECT_FALSE(v.calibrated);
  EXPECT_FALSE(v.mounting_read.has_value());
  EXPECT_EQ(v.faults, std::vector{model::TrackerFault::out_of_slot});
  EXPECT_EQ(v.sensor_calibration, (model::SensorCalibrationView{model::CalibrationKind::gyro_auto, std::nullopt}));
}

// The right hand reads estimator 2 and the left wrist estimator 1. The hinge offsets go from
// radians to degrees. Views come in id order.
TEST(EngineOutput, LearnedMountingAndHandLatency) {
  auto p = std::make_unique<Parts>();
  give_sample(p->calibrated(0, TrackerRole::right_hand), kTurned, t0);
  give_sample(p->calibrated(1, TrackerRole::left_wrist), kTurned, t0);
  body::load_hinge_offset(p->hinge, TrackerRole::right_hand, {0.1f, -0.2f});
  p->latency[2].current = 0.031f;
  p->latency[1].current = 0.052f;
  auto views = p->views(t0);
  EXPECT_EQ(views[0].learned_mounting, (std::array{0.1f * 57.29578f, -0.2f * 57.29578f}));
  EXPECT_EQ(views[0].latency_ms, 31);
  EXPECT_EQ(views[1].latency_ms, 52);
}

// The radio view appears when the radio is heard, when the tracker is active, or both, and stays
// hidden when it is neither.
TEST(EngineOutput, RadioShownWhileHeardOrActive) {
  struct Case {
    bool heard;
    bool active;
    bool shown;
  };
  for (const Case& c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    auto p = std::make_unique<Parts>();
    p->settings.trackers[0].role = TrackerRole::waist;
    auto& r = p->record(0);
    if (c.active) r.last_activity = t0;
    r.last_link_at = t0;
    p->last_link_event = t0;
    r.radio = RadioStats{100, 900, -150, 8, 3, c.heard};
    r.late_per_s = 2.5f;
    auto views = p->views(at_ms(100));
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views[0].radio.has_value(), c.shown);
    if (c.shown) {
      // The stats map to the view as slots 8, slot 3, error −150 µs, 2.5 late per second and 900
      // late in total, and are synced at −150 µs.
      EXPECT_EQ(*views[0].radio, (model::RadioView{8, 3, -150, 2.5f, 900, true}));
    }
  }
  auto p = std::make_unique<Parts>();
  auto& r = p->record(0);
  r.last_activity = t0;
  // An error of 151 µs is reported as not synced.
  r.radio = RadioStats{100, 900, 151, 8, 3, true};
  EXPECT_FALSE(p->views(t0)[0].radio->synced);
}

// Traced: the head at 45° (within 50°) shows the headset, at 55° nothing. The left wrist at 55°
// (within 60°) shows a controller, the right hand at 65° nothing. A device not held, drift
// correction off, or a chest role each give nothing.
TEST(EngineOutput, ReferenceDeviceOfHeadAndHands) {
  struct Case {
    TrackerRole role;
    float tilt_degrees;
    bool held;
    bool drift;
    std::optional<model::ReferenceDevice> shown;
  };
  using D = model::ReferenceDevice;
  for (const Case& c :
       {Case{TrackerRole::head, 45, true, true, D::headset}, Case{TrackerRole::head, 55, true, true, {}},
        Case{TrackerRole::head, 10, false, true, {}}, Case{TrackerRole::head, 10, true, false, {}},
        Case{TrackerRole::left_wrist, 55, true, true, D::controller}, Case{TrackerRole::right_hand, 65, true, true, {}},
        Case{TrackerRole::chest, 0, true, true, {}}}) {
    SCOPED_TRACE(model::name(c.role));
    auto p = std::make_unique<Parts>();
    p->settings.drift.enabled = c.drift;
    give_sample(p->calibrated(0, c.role), kTurned, t0);
    const body::DevicePose device{{0, 1.5f, 0}, Quat::from_axis_angle({1, 0, 0}, c.tilt_degrees * kDegToRad)};
    p->anchor.headset = device;
    p->anchor.left_controller = device;
    p->anchor.right_controller = device;
    if (c.held) p->anchor.device_held.insert(c.role);
    EXPECT_EQ(p->views(at_ms(100))[0].reference, c.shown);
  }
  // Not while the tracker is silent.
  auto p = std::make_unique<Parts>();
  give_sample(p->calibrated(0, TrackerRole::head), kTurned, t0);
  p->anchor.headset = body::DevicePose{};
  p->anchor.device_held.insert(TrackerRole::head);
  // Active until 5 s of silence: at 4999 ms the reference shows, and at 5000 ms it does not.
  EXPECT_EQ(p->views(at_ms(4999))[0].reference, model::ReferenceDevice::headset);
  EXPECT_FALSE(p->views(at_ms(5000)).at(0).reference.has_value());
}

}  // namespace
}  // namespace korvane::engine
