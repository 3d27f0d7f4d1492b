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

Notice success(std::string m) { return {std::move(m), NoticeLevel::success}; }
Notice info(std::string m) { return {std::move(m), NoticeLevel::info}; }
Notice warning(std::string m) { return {std::move(m), NoticeLevel::warning}; }

TEST(Resets, ActiveTrackersAndHeadsetFreshness) {
  const struct {
    double activity_age, headset_age;
    bool takes_part;
    float reference_yaw;
  } cases[] = {
      {4.9, 0.49, true, 0.7f},
      {4.9, 0.5, true, 0.0f},  // a stale headset: the identity stands in
      {5.0, 0.1, false, 0.0f},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto e = engine_in(dir);
    state_of(*e).headset_rotation = Quat::from_yaw(0.7f) * Quat::from_axis_angle({1, 0, 0}, 0.3f);
    state_of(*e).headset_at = t0 - seconds(c.headset_age);
    const Quat raw = leaning(0.4f, 2.0f) * Quat::from_yaw(-1.0f);
    heard(*e, 3, R::chest, raw, t0 - seconds(c.activity_age));
    probe(*e).apply_reset(ResetKind::full, t0);

    SCOPED_TRACE(c.activity_age);
    if (!c.takes_part) {
      EXPECT_THAT(state_of(*e).notices, ElementsAre(warning("No hay trackers activos para calibrar")));
      EXPECT_TRUE(state_of(*e).calibration.trackers.empty());
      EXPECT_THAT(stores_written(dir), IsEmpty());
      continue;
    }
    EXPECT_THAT(state_of(*e).notices, ElementsAre(success("Reset completo aplicado a 1 trackers")));
    expect_quat_near(correct(state_of(*e).calibration.trackers.at(3), raw), Quat::from_yaw(c.reference_yaw));
  }
}

TEST(Resets, FullResetCalibratesEveryActiveTrackerAndRestartsTheStates) {
  TempDir dir;
  auto e = engine_in(dir);
  state_of(*e).dirty = false;
  state_of(*e).headset_rotation = Quat::from_yaw(-0.4f) * Quat::from_axis_angle({0, 0, 1}, 0.2f);
  state_of(*e).headset_at = t0;
  const Quat raws[] = {leaning(0.3f, 1.0f), leaning(2.9f, -0.5f), Quat::from_yaw(2.5f)};
  for (uint8_t id = 0; id < 3; ++id) {
    TrackerState& r = heard(*e, id, id == 1 ? R::generic : R::left_knee, raws[id], t0 - seconds(1));
    r.needs_full_reset = true;
    push_filter_sample(r.filter, raws[id], t0 - seconds(1));
    r.filter.smoothed = Quat::identity();
  }
  TrackerState& quiet = heard(*e, 8, R::waist, leaning(0.2f, 0.0f), t0 - seconds(30));
  push_filter_sample(quiet.filter, quiet.rotation, t0 - seconds(30));
  state_of(*e).planter.last_time = t0;
  state_of(*e).drift_warned.insert(R::chest);
  state_of(*e).anchor.corrections.set(R::chest, 0.3f);

  probe(*e).apply_reset(ResetKind::full, t0);

  EXPECT_THAT(state_of(*e).notices, ElementsAre(success("Reset completo aplicado a 3 trackers")));
  for (uint8_t id = 0; id < 3; ++id) {
    expect_quat_near(correct(state_of(*e).calibration.trackers.at(id), raws[id]), Quat::from_yaw(-0.4f));
    EXPECT_FALSE(state_of(*e).live_trackers.at(id).needs_full_reset);
    EXPECT_EQ(state_of(*e).live_trackers.at(id).filter.smoothed, raws[id]);
  }
  // Knees are worn on the front; a tracker without settings counts as generic (back).
  EXPECT_EQ(state_of(*e).calibration.trackers.at(0).mounting, model::MountingOrientation::front);
  EXPECT_EQ(state_of(*e).calibration.trackers.at(1).mounting, model::MountingOrientation::back);
  // The quiet tracker keeps no calibration but its filter restarts too.
  EXPECT_FALSE(state_of(*e).calibration.trackers.contains(8));
  EXPECT_EQ(quiet.filter.smoothed, quiet.rotation);
  EXPECT_FALSE(state_of(*e).planter.last_time);
  EXPECT_TRUE(state_of(*e).drift_warned.empty());
  EXPECT_TRUE(state_of(*e).anchor.corrections.empty());
  EXPECT_FALSE(state_of(*e).dirty);
  EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
  EXPECT_EQ(model::load_calibration(dir.path()), state_of(*e).calibration);
}

TEST(Resets, YawResetOfAnUncalibratedTrackerIsAFullReset) {
  TempDir dir;
  auto e = engine_in(dir);
  const Quat raw = leaning(0.5f, 1.2f);
  heard(*e, 4, R::left_ankle, raw, t0);
  probe(*e).apply_reset(ResetKind::yaw, t0);
  EXPECT_THAT(state_of(*e).notices, ElementsAre(success("Orientación (yaw) realineada")));
  ASSERT_TRUE(state_of(*e).calibration.trackers.at(4).has_full_reset);
  expect_quat_near(correct(state_of(*e).calibration.trackers.at(4), raw), Quat::identity());
}

TEST(Resets, MountingWaitsForTheFullResetOfATrackerThatLostItsSignal) {
  TempDir dir;
  auto e = engine_in(dir);
  for (uint8_t id : {1, 2}) {
    state_of(*e).calibration.trackers[id] = pass_through();
    heard(*e, id, id == 1 ? R::left_wrist : R::chest, leaning(0.5f, id == 1 ? 0.0f : kPi), t0).needs_full_reset = true;
  }
  state_of(*e).settings_.trackers[2].name = "Pecho";
  probe(*e).apply_reset(ResetKind::mounting, t0);
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(warning("Primero haz un reset completo: Tracker 2, Pecho volvió tras perder la señal")));
  EXPECT_FALSE(state_of(*e).calibration.trackers.at(1).has_mounting_reset);
  EXPECT_THAT(stores_written(dir), IsEmpty());

  // A yaw reset clears the wait; the mounting reset then goes ahead.
  probe(*e).apply_reset(ResetKind::yaw, t0);
  state_of(*e).notices.clear();
  probe(*e).apply_reset(ResetKind::mounting, t0);
  EXPECT_THAT(state_of(*e).notices, ElementsAre(success("Montaje detectado en 2 trackers")));
}

TEST(Resets, MountingOutcomes) {
  struct Tracker {
    uint8_t id;
    R role;
    bool reset;
    Quat rotation;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto e = engine_in(dir);
    state_of(*e).dirty = false;
    for (const Tracker& t : c.trackers) {
      if (t.reset) state_of(*e).calibration.trackers[t.id] = pass_through();
      heard(*e, t.id, t.role, t.rotation, t0 - seconds(0.1));
    }
    probe(*e).apply_reset(c.kind, t0);
    EXPECT_THAT(state_of(*e).notices, ElementsAreArray(c.notices));
    EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
    EXPECT_FALSE(state_of(*e).dirty);
    // Detection creates records only for the roles it accepts.
    for (const Tracker& t : c.trackers) {
      if (t.role == R::generic || t.role == R::head) {
        EXPECT_FALSE(state_of(*e).calibration.trackers.contains(t.id));
      }
    }
  }
}

TEST(Resets, MountingReadsTheLastSamplesOrElseTheNewestRotation) {
  LogCapture logs;
  auto e = load_stores(std::nullopt);
  const Quat toward_x = leaning(0.5f, kPi / 2), toward_minus_x = leaning(0.5f, -kPi / 2);
  // Tracker 1's samples are all older than 0.4 s: its newest rotation alone counts.
  state_of(*e).calibration.trackers[1] = pass_through();
  heard(*e, 1, R::left_wrist, toward_x, t0).recent_rotations = {{t0 - seconds(0.5), toward_minus_x},
                                                                {t0 - seconds(0.41), toward_minus_x}};
  // Tracker 2's recent samples are taken over its newest rotation.
  state_of(*e).calibration.trackers[2] = pass_through();
  heard(*e, 2, R::chest, toward_minus_x, t0).recent_rotations = {{t0 - seconds(0.4), leaning(0.2f, 0.0f)},
                                                                 {t0 - seconds(0.1), leaning(0.2f, 0.0f)}};
  probe(*e).apply_reset(ResetKind::mounting, t0);
  EXPECT_NEAR(state_of(*e).calibration.trackers.at(1).last_mounting->first, 90.0f, 1e-3f);
  EXPECT_NEAR(state_of(*e).calibration.trackers.at(2).last_mounting->first, 180.0f, 1e-3f);
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 1 mounting corrected by 90°"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 2 mounting corrected by 180° (shallow tilt)"));
  for (const auto& record : logs.records()) {
    if (record.text.starts_with("Tracker 2 mounting")) {
      EXPECT_EQ(record.target, "motion_tracker_server::engine");
    }
  }
}

// The engine's ring entries for a squat of a body with a 0.45 m thigh, 0.40 m shin and 0.60 m
// torso, whose trackers are ids 1 to 7 and whose floor lies at `floor`.
std::deque<BodyFitSample> squat_ring(body::testing::Truth truth, body::testing::SquatOptions options, float floor) {
  const std::pair<R, uint8_t> ids[] = {{R::chest, 1},      {R::waist, 2},      {R::hip, 3},        {R::left_knee, 4},
                                       {R::right_knee, 5}, {R::left_ankle, 6}, {R::right_ankle, 7}};
  std::deque<BodyFitSample> ring;
  for (const auto& s : body::testing::squat(truth, model::BodyProportions{}, options)) {
    BodyFitSample entry;
    for (auto [role, id] : ids) {
      if (auto q = s.rotations.get(role)) entry.trackers.emplace_back(id, *q);
    }
    entry.time = t0 - seconds(2);
    entry.headset_position = s.headset_position;
    entry.headset_position.y += floor;
    entry.headset_rotation = s.headset_rotation;
    ring.push_back(std::move(entry));
  }
  return ring;
}

TEST(Resets, BodyFitAfterAMountingReset) {
  const auto squat = squat_ring({}, {}, 0.1f);
  auto not_finite = squat;
  not_finite[3].headset_position.y = NAN;
  const Notice detected = success("Montaje detectado en 1 trackers");
  const struct Case {
    const char* what;
    std::deque<BodyFitSample> ring;
    double headset_age = 0.1;
    bool enabled = true;
    std::vector<Notice> notices;
    bool fitted = false;
  } cases[] = {
      {.what = "squat",
       .ring = squat,
       .notices = {detected, success("Proporciones ajustadas: muslo 45 cm, pierna 40 cm, torso 60 cm")},
       .fitted = true},
      {.what = "standing still",
       .ring = squat_ring({}, {.depth = 0.02f}, 0.1f),
       .notices = {detected,
                   info("Proporciones sin cambios: baja a la pose de esquí durante la cuenta regresiva, partiendo de "
                        "pie")}},
      {.what = "not finite",
       .ring = not_finite,
       .notices = {detected, info("Proporciones sin cambios: mantén los pies quietos en el suelo mientras bajas")}},
      {.what = "thigh too long",
       .ring = squat_ring({.thigh = 0.53f}, {}, 0.1f),
       .notices = {detected, warning("Proporciones sin cambios: no cuadran con tu altura. Revisa el suelo y la "
                                     "altura en Cuerpo")}},
      {.what = "nothing recorded", .ring = {}, .notices = {detected}},
      {.what = "headset stale", .ring = squat, .headset_age = 0.5, .notices = {detected}},
      {.what = "fit switched off", .ring = squat, .enabled = false, .notices = {detected}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto e = engine_in(dir);
    state_of(*e).dirty = false;
    state_of(*e).settings_.floor_offset = 0.1f;
    state_of(*e).settings_.body_fit.enabled = c.enabled;
    for (uint8_t id = 1; id <= 7; ++id) state_of(*e).calibration.trackers[id] = pass_through();
    const R roles[] = {R::chest, R::waist, R::hip, R::left_knee, R::right_knee, R::left_ankle, R::right_ankle};
    for (uint8_t id = 1; id <= 7; ++id) state_of(*e).settings_.trackers[id].role = roles[id - 1];
    // The only active tracker: a wrist whose mounting is found.
    state_of(*e).calibration.trackers[9] = pass_through();
    heard(*e, 9, R::left_wrist, leaning(0.5f, 0.0f), t0 - seconds(0.1));
    state_of(*e).headset_at = t0 - seconds(c.headset_age);
    state_of(*e).body_fit_samples = c.ring;
    const model::BodyProportions before = state_of(*e).settings_.body;

    probe(*e).apply_reset(ResetKind::mounting, t0);

    EXPECT_THAT(state_of(*e).notices, ElementsAreArray(c.notices));
    const bool ran = c.enabled && c.headset_age < 0.5;
    EXPECT_EQ(state_of(*e).body_fit_samples.empty(), ran);
    EXPECT_EQ(state_of(*e).dirty, c.fitted);
    if (!c.fitted) {
      EXPECT_EQ(state_of(*e).settings_.body, before);
      EXPECT_FALSE(state_of(*e).settings_.body_fit.last);
      EXPECT_EQ(stores_written(dir), std::set<std::string>{"calibration.json"});
      continue;
    }
    const auto& report = *state_of(*e).settings_.body_fit.last;
    EXPECT_EQ(report.previous, before);
    EXPECT_EQ(report.samples, 80u);
    EXPECT_LT(report.rms, 0.005f);
    EXPECT_EQ(model::load_settings(dir.path()).body, state_of(*e).settings_.body);

    // Undoing the fit restores the five fitted lengths and leaves the others as they are now.
    state_of(*e).settings_.body.head = 0.2f;
    state_of(*e).notices.clear();
    e->apply_command(model::cmd::UndoBodyFit{}, t0);
    model::BodyProportions restored = before;
    restored.head = 0.2f;
    EXPECT_EQ(state_of(*e).settings_.body, restored);
    EXPECT_FALSE(state_of(*e).settings_.body_fit.last);
    EXPECT_THAT(state_of(*e).notices, ElementsAre(info("Proporciones restauradas")));
    EXPECT_EQ(model::load_settings(dir.path()).body, restored);
    e->apply_command(model::cmd::UndoBodyFit{}, t0);
    EXPECT_EQ(state_of(*e).notices.size(), 1u);
  }
}

}  // namespace
}  // namespace korvane::engine
