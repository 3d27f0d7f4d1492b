/*
 * Tests the four resets through the engine's command path. Each case builds an engine from stored
 * records in a temporary directory, feeds tracker samples and headset poses timed before the fixed
 * t0, and issues the reset at t0. It then checks the notices, the calibration store, the files
 * written and the state-changed flag. The cases cover which trackers count as active, when the
 * headset is fresh, what a full or yaw reset restarts, and the mounting outcomes and their
 * messages. They also cover the window of mounting samples and a body fit fed by a recorded squat,
 * including undoing it.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/rotation.h"
#include "common/testing/log_capture.h"
#include "server/body/squat_fixture.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using korvane::testing::LogCapture;
using model::NoticeLevel;
using model::ResetKind;
using R = model::TrackerRole;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr float kPi = std::numbers::pi_v<float>;

// A rotation whose up axis leans by `tilt` radians towards the horizontal direction `direction`
// (0: +Z, pi/2: +X).
Quat leaning(float tilt, float direction) { return Quat::from_yaw(direction) * Quat::from_axis_angle({1, 0, 0}, tilt); }

// Notices compare by message and level, so a wrong level fails a test just as wrong text does.
Notice success(std::string m) { return {std::move(m), NoticeLevel::success}; }
Notice info(std::string m) { return {std::move(m), NoticeLevel::info}; }
Notice warning(std::string m) { return {std::move(m), NoticeLevel::warning}; }

// Goes through apply_command, as a client command would, rather than calling apply_reset.
void reset(Engine& e, ResetKind kind, Instant at) { e.apply_command(model::cmd::Reset{kind}, at); }

// The headset's pose as the driver reports it at `at`.
void headset(Engine& e, Quat rotation, Instant at, Vec3 position = {}) {
  e.update_headset_pose({true, position, rotation}, at);
}

TEST(Resets, ActiveTrackersAndHeadsetFreshness) {
  // Ages are seconds before t0. reference_yaw is the yaw the calibrated tracker should show; it
  // takes only the headset's yaw and drops its 0.3 rad pitch.
  const struct {
    double activity_age, headset_age;
    bool takes_part;
    float reference_yaw;
  } cases[] = {
      {4.9, 0.49, true, 0.7f},
      {4.9, 0.5, true, 0.0f},  // a stale headset: the identity stands in
      {5.0, 0.1, false, 0.0f},
  };
  // The rows probe both boundaries. Activity 4.9 s old counts and 5.0 s old does not. A headset
  // pose 0.49 s old is fresh, while one 0.5 s old is not, and then the reference yaw falls to 0.
  for (const auto& c : cases) {
    TempDir dir;
    StoredRecords records;
    records.settings.trackers[3].role = R::chest;
    auto e = engine_from(std::move(records), &dir);
    headset(*e, Quat::from_yaw(0.7f) * Quat::from_axis_angle({1, 0, 0}, 0.3f), t0 - seconds(c.headset_age));
    // The raw rotation mixes a lean and a yaw, so the result cannot match by chance; after the
    // reset it must read as the reference yaw alone.
    const Quat raw = leaning(0.4f, 2.0f) * Quat::from_yaw(-1.0f);
    scenario::give_sample(*e, 3, raw, t0 - seconds(c.activity_age));
    reset(*e, ResetKind::full, t0);

    SCOPED_TRACE(c.activity_age);
    if (!c.takes_part) {
      EXPECT_THAT(e->take_notices(), ElementsAre(warning("No hay trackers activos para calibrar")));
      // A refused reset creates no calibration record and writes no file.
      EXPECT_TRUE(e->calibration_store().trackers.empty());
      EXPECT_THAT(stores_written(dir), IsEmpty());
      continue;
    }
    EXPECT_THAT(e->take_notices(), ElementsAre(success("Reset completo aplicado a 1 trackers")));
    expect_quat_near(correct(e->calibration_store().trackers.at(3), raw), Quat::from_yaw(c.reference_yaw));
  }
}

TEST(Resets, FullResetCalibratesEveryActiveTrackerAndRestartsTheStates) {
  TempDir dir;
  // Two knees (a settings file written by hand), a tracker without settings that was calibrated
  // before, a quiet waist, a chest with a learned drift correction, and planting on.
  StoredRecords records;
  records.settings.trackers[0].role = R::left_knee;
  records.settings.trackers[2].role = R::left_knee;
  records.settings.trackers[8].role = R::waist;
  records.settings.trackers[9].role = R::chest;
  records.calibration.trackers[1] = pass_through();
  records.settings.feet.plant = true;
  records.learned.drift[R::chest] = 0.3f;
  learned_just_now(records);
  auto e = engine_from(std::move(records), &dir);
  plant_both_feet(*e, t0 - seconds(40));
  headset(*e, Quat::from_yaw(-0.4f) * Quat::from_axis_angle({0, 0, 1}, 0.2f), t0);
  const Quat raws[] = {leaning(0.3f, 1.0f), leaning(2.9f, -0.5f), Quat::from_yaw(2.5f)};
  scenario::give_sample(*e, 1, raws[1], t0 - seconds(10));
  for (uint8_t id = 0; id < 3; ++id) scenario::give_sample(*e, id, raws[id], t0 - seconds(1));
  ASSERT_TRUE(view_of(*e, 1, t0).value().needs_reset);  // silent for 9 s after its calibration
  // Tracker 8 last reported 30 s ago, beyond the 5 s activity window, so the reset leaves it out.
  scenario::give_sample(*e, 8, leaning(0.2f, 0.0f), t0 - seconds(30));
  ASSERT_TRUE(feet_planted(*e));
  // Tracker 9 sends no sample and is not active, yet its drift correction is expected to start
  // over below.
  ASSERT_NE(drift_shown(*e, 9), 0.0f);
  e->take_state_changed();
  e->take_notices();

  reset(*e, ResetKind::full, t0);

  EXPECT_THAT(e->take_notices(), ElementsAre(success("Reset completo aplicado a 3 trackers")));
  for (uint8_t id = 0; id < 3; ++id) {
    // Every active tracker ends up reading the headset's yaw of -0.4; the headset's 0.2 rad roll
    // about Z is ignored.
    expect_quat_near(correct(e->calibration_store().trackers.at(id), raws[id]), Quat::from_yaw(-0.4f));
    EXPECT_FALSE(view_of(*e, id, t0).value().needs_reset);
  }
  // Knees are worn on the front; a tracker without settings counts as generic (back).
  EXPECT_EQ(e->calibration_store().trackers.at(0).mounting, model::MountingOrientation::front);
  EXPECT_EQ(e->calibration_store().trackers.at(1).mounting, model::MountingOrientation::back);
  // The quiet tracker keeps no calibration.
  EXPECT_FALSE(e->calibration_store().trackers.contains(8));
  // The feet let go, and the drift corrections (and the warnings given for them) start over.
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::left_foot));
  EXPECT_TRUE(e->foot_offset_negligible(body::BodyPoint::right_foot));
  EXPECT_EQ(drift_shown(*e, 9), 0.0f);
  // A full reset alone does not raise the state-changed flag, and only the calibration file is
  // written.
  EXPECT_FALSE(e->take_state_changed());
  EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
  EXPECT_EQ(model::load_calibration(dir.path()), e->calibration_store());
}

TEST(Resets, YawResetOfAnUncalibratedTrackerIsAFullReset) {
  TempDir dir;
  StoredRecords records;
  records.settings.trackers[4].role = R::left_ankle;
  auto e = engine_from(std::move(records), &dir);
  const Quat raw = leaning(0.5f, 1.2f);
  scenario::give_sample(*e, 4, raw, t0);
  reset(*e, ResetKind::yaw, t0);
  EXPECT_THAT(e->take_notices(), ElementsAre(success("Orientación (yaw) realineada")));
  ASSERT_TRUE(e->calibration_store().trackers.at(4).has_full_reset);
  // No headset pose was ever given, so the reference is the identity and so is the calibrated
  // rotation.
  expect_quat_near(correct(e->calibration_store().trackers.at(4), raw), Quat::identity());
}

TEST(Resets, MountingWaitsForTheFullResetOfATrackerThatLostItsSignal) {
  TempDir dir;
  StoredRecords records;
  records.settings.trackers[1].role = R::left_wrist;
  // Tracker 2 gets a display name, which the notice uses instead of its number.
  records.settings.trackers[2] = {R::chest, "Pecho", std::nullopt};
  for (uint8_t id : {1, 2}) records.calibration.trackers[id] = pass_through();
  auto e = engine_from(std::move(records), &dir);
  // Both come back after 10 s of silence.
  for (uint8_t id : {1, 2}) {
    const Quat q = leaning(0.5f, id == 1 ? 0.0f : kPi);
    scenario::give_sample(*e, id, q, t0 - seconds(10));
    scenario::give_sample(*e, id, q, t0);
  }
  reset(*e, ResetKind::mounting, t0);
  // Both trackers wait. Id 1 shows as "Tracker 2", since numbers are the id plus one, and id 2
  // shows as "Pecho"; the two are joined by a comma, which is why the notice reads as it does.
  EXPECT_THAT(e->take_notices(),
              ElementsAre(warning("Primero haz un reset completo: Tracker 2, Pecho volvió tras perder la señal")));
  EXPECT_FALSE(e->calibration_store().trackers.at(1).has_mounting_reset);
  // The refused request saves nothing.
  EXPECT_THAT(stores_written(dir), IsEmpty());

  // A yaw reset clears the wait; the mounting reset then goes ahead.
  reset(*e, ResetKind::yaw, t0);
  e->take_notices();
  // The yaw reset cleared needs_full_reset for both trackers, so detection now runs.
  reset(*e, ResetKind::mounting, t0);
  EXPECT_THAT(e->take_notices(), ElementsAre(success("Montaje detectado en 2 trackers")));
}

TEST(Resets, MountingOutcomes) {
  struct Tracker {
    uint8_t id;
    R role;
    bool reset;
    Quat rotation;
  };
  // A tilt whose sine is 0.2; the chest leaning this much yields the shallow-tilt notice.
  const float shallow = std::asin(0.2f);
  const struct Case {
    const char* what;
    ResetKind kind;
    std::vector<Tracker> trackers;
    std::vector<Notice> notices;
  } cases[] = {
      {"corrected and shallow",
       ResetKind::mounting,
       {{1, R::left_wrist, true, leaning(0.5f, 0.0f)}, {2, R::chest, true, leaning(shallow, kPi)}},
       {success("Montaje detectado en 2 trackers"),
        info("Montaje aplicado con poca inclinación (menos preciso): Tracker 3")}},
      {"failures",
       ResetKind::mounting,
       {{1, R::chest, true, leaning(0.05f, kPi)},
        {4, R::right_wrist, true, leaning(0.05f, 0.0f)},
        {6, R::waist, false, leaning(0.5f, kPi)}},
       {warning("No se pudo detectar: Tracker 2 (inclina más el torso y saca la cadera hacia atrás), Tracker 5 (poco "
                "inclinado), Tracker 7 (falta reset completo)")}},
      {"a success before a failure",
       ResetKind::mounting,
       {{0, R::left_knee, true, leaning(0.5f, 0.0f)}, {3, R::hip, true, leaning(0.01f, kPi)}},
       {success("Montaje detectado en 1 trackers"),
        warning("No se pudo detectar: Tracker 4 (inclina más el torso y saca la cadera hacia atrás)")}},
      {"all skipped",
       ResetKind::mounting,
       {{0, R::head, false, leaning(0.5f, 0.0f)}, {3, R::generic, false, leaning(0.5f, 0.0f)}},
       {info("Ningún tracker asignado admite calibración de montaje")}},
      {"feet corrected",
       ResetKind::foot_mounting,
       {{0, R::left_foot, true, leaning(0.5f, 0.0f)}, {2, R::right_foot, true, leaning(0.4f, 0.3f)}},
       {success("Montaje detectado en 2 pies")}},
      {"a foot not detected",
       ResetKind::foot_mounting,
       {{0, R::left_foot, true, leaning(0.05f, 0.0f)}, {1, R::chest, true, leaning(0.5f, kPi)}},
       {warning("No se detectó ningún pie: da el paso con el talón apoyado y la punta arriba")}},
      {"no foot assigned",
       ResetKind::foot_mounting,
       {{1, R::chest, true, leaning(0.5f, kPi)}},
       {info("Ningún pie asignado admite calibración de montaje")}},
  };
  // In the failures case, the waist lacks a calibration record and so needs a full reset, while
  // the chest and wrist lean only 0.05 rad and get their role's hint. Names follow ascending id,
  // so ids 1, 4 and 6 show as Trackers 2, 5 and 7. In the foot case with a chest, neither tracker
  // adds a failure, so the foot hint appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    StoredRecords records;
    for (const Tracker& t : c.trackers) {
      // A case's reset flag gives the tracker a pass-through calibration; a generic tracker gets
      // no settings entry, which leaves it generic.
      if (t.reset) records.calibration.trackers[t.id] = pass_through();
      if (t.role != R::generic) records.settings.trackers[t.id].role = t.role;
    }
    auto e = engine_from(std::move(records), &dir);
    // All samples are 0.1 s old, so each tracker is active and inside the 0.4 s mounting window.
    for (const Tracker& t : c.trackers) scenario::give_sample(*e, t.id, t.rotation, t0 - seconds(0.1));
    e->take_state_changed();
    reset(*e, c.kind, t0);
    EXPECT_THAT(e->take_notices(), ElementsAreArray(c.notices));
    // Every case saves calibration.json, even when nothing was detected, and none raises the
    // state-changed flag.
    EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
    EXPECT_FALSE(e->take_state_changed());
    // Detection creates records only for the roles it accepts.
    for (const Tracker& t : c.trackers) {
      // Head and generic trackers reach detection without a record and come out without one.
      if (t.role == R::generic || t.role == R::head) {
        EXPECT_FALSE(e->calibration_store().trackers.contains(t.id));
      }
    }
  }
}

TEST(Resets, MountingReadsTheLastSamplesOrElseTheNewestRotation) {
  LogCapture logs;
  StoredRecords records;
  scenario::calibrated(records, 1, R::left_wrist);
  scenario::calibrated(records, 2, R::chest);
  auto e = engine_from(std::move(records));
  // Tracker 1's newest rotation leans toward +X, which gives the 90 degree correction checked
  // below.
  const Quat toward_x = leaning(0.5f, kPi / 2), toward_minus_x = leaning(0.5f, -kPi / 2);
  // Tracker 1's samples are all older than 0.4 s: its newest rotation alone counts.
  scenario::give_sample(*e, 1, toward_minus_x, t0 - seconds(0.5));
  scenario::give_sample(*e, 1, toward_x, t0 - seconds(0.41));
  // Tracker 2's samples of the last 0.4 s are taken; the one before them is not.
  scenario::give_sample(*e, 2, toward_minus_x, t0 - seconds(0.5));
  // This sample sits exactly on the window's edge and still counts. The two kept samples lean 0.2
  // rad toward +Z, which the log reports as a shallow tilt corrected by 180 degrees.
  scenario::give_sample(*e, 2, leaning(0.2f, 0.0f), t0 - seconds(0.4));
  scenario::give_sample(*e, 2, leaning(0.2f, 0.0f), t0 - seconds(0.1));
  reset(*e, ResetKind::mounting, t0);
  // The first member of last_mounting holds the correction in degrees.
  EXPECT_NEAR(e->calibration_store().trackers.at(1).last_mounting->first, 90.0f, 1e-3f);
  EXPECT_NEAR(e->calibration_store().trackers.at(2).last_mounting->first, 180.0f, 1e-3f);
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 1 mounting corrected by 90°"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 2 mounting corrected by 180° (shallow tilt)"));
  for (const auto& record : logs.records()) {
    if (record.text.starts_with("Tracker 2 mounting")) {
      // The log line must come from the engine's named logger.
      EXPECT_EQ(record.target, "motion_tracker_server::engine");
    }
  }
}

// What the trackers and the headset report during a squat of a body with a 0.45 m thigh, 0.40 m
// shin and 0.60 m torso, whose trackers are ids 1 to 7 and whose floor lies at `floor`: one sample
// per 100 ms, the last one 6 s before t0, so that no squat tracker is active at a reset at t0.
struct SquatReport {
  std::vector<body::BodyFitSample> samples;
  // feed_squat adds this to the headset height; it matches the settings' floor_offset of 0.1 in
  // the body-fit test, so the fit subtracts it back out.
  float floor = 0.1f;
  // Metres the headset's height jumps up and down from sample to sample (feet that do not stay).
  float jitter = 0.0f;
};

SquatReport squat_report(body::testing::Truth truth, body::testing::SquatOptions options) {
  return {body::testing::squat(truth, model::BodyProportions{}, options)};
}

// The squat's roles, paired with the tracker ids that feed_squat sends them as.
const std::pair<R, uint8_t> kSquatIds[] = {{R::chest, 1},      {R::waist, 2},      {R::hip, 3},
                                           {R::left_knee, 4},  {R::right_knee, 5}, {R::left_ankle, 6},
                                           {R::right_ankle, 7}};

// Feeds the squat with a tick after each sample: the tick records the body-fit ring.
void feed_squat(Engine& e, const SquatReport& report) {
  const auto n = static_cast<int>(report.samples.size());
  for (int i = 0; i < n; ++i) {
    // Sample i is sent 6000 + 100 * (n - 1 - i) ms before t0: the last at t0 - 6 s and, with 10
    // samples, the first at t0 - 6.9 s.
    const Instant at = t0 - millis(6000 + 100 * (n - 1 - i));
    const auto& s = report.samples[static_cast<size_t>(i)];
    for (auto [role, id] : kSquatIds) {
      if (auto q = s.rotations.get(role)) scenario::give_sample(e, id, *q, at);
    }
    Vec3 position = s.headset_position;
    // Even samples rise by jitter and odd ones drop by it, so with jitter 0.5 consecutive heights
    // differ by 1 m.
    position.y += report.floor + (i % 2 == 0 ? report.jitter : -report.jitter);
    e.update_headset_pose({true, position, s.headset_rotation}, at);
    // The tick after each sample is what records the body-fit ring entry.
    e.update(at);
  }
}

TEST(Resets, BodyFitAfterAMountingReset) {
  // The jumping report is the same squat with only the headset jitter added.
  const auto squat = squat_report({}, {});
  auto jumping = squat;
  jumping.jitter = 0.5f;
  const Notice detected = success("Montaje detectado en 1 trackers");
  const struct Case {
    const char* what;
    SquatReport report;
    double headset_age = 0.1;
    bool enabled = true;
    std::vector<Notice> notices;
    bool fitted = false;
  } cases[] = {
      {.what = "squat",
       .report = squat,
       .notices = {detected, success("Proporciones ajustadas: muslo 45 cm, pierna 40 cm, torso 60 cm")},
       .fitted = true},
      {.what = "standing still",
       .report = squat_report({}, {.depth = 0.02f}),
       .notices = {detected,
                   info("Proporciones sin cambios: baja a la pose de esquí durante la cuenta regresiva, partiendo de "
                        "pie")}},
      {.what = "a headset that jumps",
       .report = jumping,
       .notices = {detected, info("Proporciones sin cambios: mantén los pies quietos en el suelo mientras bajas")}},
      {.what = "thigh too long",
       .report = squat_report({.thigh = 0.53f}, {}),
       .notices = {detected, warning("Proporciones sin cambios: no cuadran con tu altura. Revisa el suelo y la "
                                     "altura en Cuerpo")}},
      {.what = "nothing recorded", .report = {}, .notices = {detected}},
      {.what = "headset stale", .report = squat, .headset_age = 0.5, .notices = {detected}},
      {.what = "fit switched off", .report = squat, .enabled = false, .notices = {detected}},
  };
  // Each failure reason gives its own notice after the mounting success: a 0.02 depth squat moves
  // too little, a jumping headset is unreliable and a 0.53 m thigh is implausible. With nothing
  // recorded, a stale headset or the fit switched off, only the mounting notice appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    StoredRecords records;
    records.settings.floor_offset = 0.1f;
    records.settings.body_fit.enabled = c.enabled;
    for (auto [role, id] : kSquatIds) scenario::calibrated(records, id, role);
    // Tracker 9, a calibrated wrist, is the one that will be active at the reset.
    scenario::calibrated(records, 9, R::left_wrist);
    auto e = engine_from(std::move(records), &dir);
    const model::BodyProportions before = e->settings().body;
    feed_squat(*e, c.report);
    // The only active tracker at the reset: a wrist whose mounting is found.
    scenario::give_sample(*e, 9, leaning(0.5f, 0.0f), t0 - seconds(0.1));
    // The headset's age here decides whether fit_body runs: 0.1 s is fresh, 0.5 s is not.
    e->update_headset_pose({true, {0.0f, 1.7f, 0.0f}, Quat::identity()}, t0 - seconds(c.headset_age));
    e->take_state_changed();
    e->take_notices();

    reset(*e, ResetKind::mounting, t0);

    EXPECT_THAT(e->take_notices(), ElementsAreArray(c.notices));
    // The state-changed flag rises exactly when proportions were fitted.
    EXPECT_EQ(e->take_state_changed(), c.fitted);
    if (!c.fitted) {
      EXPECT_EQ(e->settings().body, before);
      EXPECT_FALSE(e->settings().body_fit.last);
      EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
    }
    // A fit that ran used up the ring: a second reset finds nothing recorded.
    const bool ran = c.enabled && c.headset_age < 0.5;
    if (ran) {
      e->update_headset_pose({true, {0.0f, 1.7f, 0.0f}, Quat::identity()}, t0);
      // With the ring emptied, no proportion notice follows the mounting success.
      reset(*e, ResetKind::mounting, t0);
      EXPECT_THAT(e->take_notices(), ElementsAre(detected));
    }
    if (!c.fitted) continue;
    const auto& report = *e->settings().body_fit.last;
    EXPECT_EQ(report.previous, before);
    EXPECT_EQ(report.samples, 80u);
    // The residual stays under 5 mm, and the settings saved to disk carry the fitted body.
    EXPECT_LT(report.rms, 0.005f);
    EXPECT_EQ(model::load_settings(dir.path()).body, e->settings().body);

    // Undoing the fit restores the five fitted lengths and leaves the others as they are now.
    model::Settings changed = e->settings();
    // A change made after the fit, which the undo must keep.
    changed.body.head = 0.2f;
    ASSERT_TRUE(undo_body_fit(changed));
    model::BodyProportions restored = before;
    restored.head = 0.2f;
    EXPECT_EQ(changed.body, restored);
    EXPECT_FALSE(changed.body_fit.last);
    // A second undo finds no report left and fails.
    EXPECT_FALSE(undo_body_fit(changed));
    e->apply_command(model::cmd::UndoBodyFit{}, t0);
    // The engine's own settings never had the head change, so its undo restores the pre-fit body
    // exactly.
    restored.head = before.head;
    EXPECT_EQ(e->settings().body, restored);
    EXPECT_FALSE(e->settings().body_fit.last);
    EXPECT_THAT(e->take_notices(), ElementsAre(info("Proporciones restauradas")));
    EXPECT_EQ(model::load_settings(dir.path()).body, restored);
    e->apply_command(model::cmd::UndoBodyFit{}, t0);
    // With the report gone, another undo command changes nothing and gives no notice.
    EXPECT_THAT(e->take_notices(), IsEmpty());
  }
}

}  // namespace
}  // namespace korvane::engine
