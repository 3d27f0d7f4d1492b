#include <filesystem>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "server/engine/engine_probe.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using model::NoticeLevel;
using model::TrackerFault;
using model::TrackerRole;
using scenario::at_ms;
using scenario::calibrated_tracker;
using scenario::give_sample;
using scenario::headset_at_height;
using scenario::t0;

// An engine whose statistics window opened at t0; `next_window` closes one a second later.
struct Windows {
  Engine e;
  Instant now = t0;
  Windows() { e.update(now); }
  void next_window() {
    now += seconds(1);
    e.update(now);
  }
  // The notices of the window that `next_window` closes.
  std::vector<Notice> window() {
    state_of(e).notices.clear();
    next_window();
    return state_of(e).notices;
  }
};

TEST(EngineTick, WithoutFilteringTheOutputIsTheNewestSample) {
  Engine e;
  auto& r = probe(e).tracker_state_mut(0);
  give_sample(r, Quat::from_yaw(0.1f), t0);
  e.update(at_ms(5));
  const Quat newest = Quat::from_axis_angle({1, 0, 0}, 0.4f);
  give_sample(r, newest, at_ms(8));
  e.update(at_ms(10));
  EXPECT_EQ(r.filter.smoothed, newest);
}

TEST(EngineTick, BodyFitSamplesNeedAFreshHeadset) {
  for (auto [age_ms, samples] : {std::pair{499, 1u}, std::pair{500, 0u}}) {
    Engine e;
    e.update_headset_pose(headset_at_height(1.6f), t0);
    e.update(at_ms(age_ms));
    EXPECT_EQ(state_of(e).body_fit_samples.size(), samples);
  }
  Engine off;
  state_of(off).settings_.body_fit.enabled = false;
  off.update_headset_pose(headset_at_height(1.6f), t0);
  off.update(t0);
  EXPECT_TRUE(state_of(off).body_fit_samples.empty());
}

TEST(EngineTick, BodyFitRingKeepsOneSampleInEveryTenthOfTheLastFiveSeconds) {
  Engine e;
  give_sample(probe(e).tracker_state_mut(2), Quat::from_yaw(0.2f), t0);
  give_sample(probe(e).tracker_state_mut(1), Quat::from_yaw(0.1f), t0);
  probe(e).tracker_state_mut(5);  // never sent a rotation
  for (int ms = 0; ms <= 6000; ms += 5) {
    Instant now = at_ms(ms);
    e.update_headset_pose({true, {0, 1.6f, 0}, Quat::from_yaw(0.3f)}, now);
    if (ms < 2000) give_sample(state_of(e).live_trackers.at(1), Quat::from_yaw(0.1f), now);
    e.update(now);
  }
  ASSERT_FALSE(state_of(e).body_fit_samples.empty());
  EXPECT_EQ(state_of(e).body_fit_samples.back().time, at_ms(6000));
  EXPECT_EQ(state_of(e).body_fit_samples.front().time, at_ms(1000));  // exactly 5 s old stays
  EXPECT_EQ(state_of(e).body_fit_samples.size(), 51u);
  for (size_t i = 1; i < state_of(e).body_fit_samples.size(); ++i)
    EXPECT_EQ(state_of(e).body_fit_samples[i].time - state_of(e).body_fit_samples[i - 1].time, millis(100));

  const auto& early = state_of(e).body_fit_samples.front();
  ASSERT_EQ(early.trackers.size(), 1u);  // tracker 2 went quiet at once, 5 never spoke
  EXPECT_EQ(early.trackers[0], (std::pair<uint8_t, Quat>{1, Quat::from_yaw(0.1f)}));
  EXPECT_EQ(early.headset_position, (Vec3{0, 1.6f, 0}));
  EXPECT_EQ(early.headset_rotation, Quat::from_yaw(0.3f));
  EXPECT_TRUE(state_of(e).body_fit_samples.back().trackers.empty());
}

TEST(EngineTick, FirstLearnedSaveComesThirtySecondsAfterTheFirstTick) {
  korvane::testing::TempDir dir;
  Engine e;
  state_of(e).store = dir.path();
  give_sample(probe(e).tracker_state_mut(0), Quat::identity(), t0);
  const auto file = dir / "learned.json";
  e.update(t0);
  EXPECT_FALSE(std::filesystem::exists(file));
  e.update(at_ms(29999));
  EXPECT_FALSE(std::filesystem::exists(file));
  e.update(at_ms(30000));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(state_of(e).last_learned_save, at_ms(30000));
}

TEST(EngineTick, DriftPassesFeedTheAnchorAndTheHingeLearner) {
  Engine e;
  state_of(e).settings_.drift = {.enabled = true, .hinge = true};
  give_sample(calibrated_tracker(e, 0, TrackerRole::left_ankle), Quat::identity(), t0);
  e.update_headset_pose(headset_at_height(1.6f), t0);
  e.update_controller_poses({{{0.3f, 1, 0}, Quat::identity(), model::Hand::right}}, t0);
  e.update(at_ms(499));
  ASSERT_TRUE(state_of(e).anchor.headset.has_value());
  EXPECT_EQ(state_of(e).anchor.headset->position, (Vec3{0, 1.6f, 0}));
  EXPECT_FALSE(state_of(e).anchor.left_controller.has_value());
  ASSERT_TRUE(state_of(e).anchor.right_controller.has_value());
  EXPECT_EQ(state_of(e).anchor.last_update, at_ms(499));
  EXPECT_EQ(state_of(e).hinge.last_update, at_ms(499));
  e.update(at_ms(500));
  EXPECT_FALSE(state_of(e).anchor.headset.has_value());
  EXPECT_FALSE(state_of(e).anchor.right_controller.has_value());

  state_of(e).settings_.drift.hinge = false;
  e.update(at_ms(510));
  EXPECT_EQ(state_of(e).hinge.last_update, at_ms(500));
  EXPECT_EQ(state_of(e).anchor.last_update, at_ms(510));
}

TEST(EngineTick, DriftWarningWithDriftCorrectionOff) {
  Windows w;
  state_of(w.e).settings_.drift.enabled = false;
  auto& r = calibrated_tracker(w.e, 3, TrackerRole::chest);
  state_of(w.e).anchor.corrections.set(TrackerRole::chest, -0.7f);     // 40.1 degrees
  state_of(w.e).anchor.corrections.set(TrackerRole::waist, 0.5f);      // 28.6 degrees
  state_of(w.e).anchor.corrections.set(TrackerRole::left_foot, 1.0f);  // no tracker holds it
  give_sample(calibrated_tracker(w.e, 4, TrackerRole::waist), Quat::identity(), w.now);
  std::vector<std::string> warnings;
  for (int ms = 5; ms <= 2500; ms += 5) {
    Instant now = at_ms(ms);
    give_sample(r, Quat::from_yaw(0.001f * static_cast<float>(ms)), now);
    give_sample(state_of(w.e).live_trackers.at(4), Quat::identity(), now);
    w.e.update(now);
  }
  EXPECT_EQ(state_of(w.e).anchor.corrections.get(TrackerRole::chest), -0.7f);
  EXPECT_EQ(state_of(w.e).anchor.last_update, t0);  // the opening tick ran with drift correction on
  EXPECT_EQ(state_of(w.e).notices,
            (std::vector<Notice>{{"Chest: deriva mucho (40° corregidos). Haz un reset de yaw; si se repite, recalibra "
                                  "o revisa ese tracker",
                                  NoticeLevel::warning}}));
  // Armed again once the anchor corrections are reset.
  probe(w.e).reset_solver_states();
  state_of(w.e).anchor.corrections.set(TrackerRole::chest, -0.7f);
  state_of(w.e).notices.clear();
  give_sample(r, Quat::identity(), at_ms(3500));
  w.e.update(at_ms(3500));
  EXPECT_EQ(state_of(w.e).notices.size(), 1u);
}

TEST(EngineTick, BatteryWarnedOncePerDischarge) {
  struct Step {
    uint8_t percent;
    std::optional<bool> charging;
    bool warned;
  };
  Windows w;
  auto& r = probe(w.e).tracker_state_mut(0);
  for (const Step& s :
       {Step{15, false, true}, Step{15, false, false}, Step{18, false, false}, Step{14, false, false},
        Step{20, false, false}, Step{15, std::nullopt, true}, Step{10, true, false}, Step{10, false, true}}) {
    SCOPED_TRACE(int{s.percent});
    r.battery = s.percent;
    r.charging = s.charging;
    r.last_activity = w.now;
    auto notices = w.window();
    if (s.warned) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0], (Notice{fmt::format("Tracker 1: batería baja ({}%)", s.percent), NoticeLevel::warning}));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
  // A silent tracker is not warned, and its arming stays as it was.
  state_of(w.e).battery_warned.clear();
  r.battery = 5;
  r.last_activity = w.now - seconds(5);
  EXPECT_TRUE(w.window().empty());
  EXPECT_TRUE(state_of(w.e).battery_warned.empty());
}

TEST(EngineTick, RatesAndWrappingOutOfSlotCounter) {
  Windows w;
  auto& r = probe(w.e).tracker_state_mut(0);
  r.radio = RadioStats{.late_total = 65530};
  r.late_baseline = 65530;
  r.rate_count = 80;
  r.radio->late_total = 4;
  w.next_window();
  EXPECT_EQ(r.late_per_s, 10.0f);
  EXPECT_EQ(r.late_baseline, 4);
  EXPECT_EQ(r.rate, 80.0f);
  EXPECT_EQ(r.rate_count, 0u);
  // A window of 1.25 s divides by its length.
  r.rate_count = 100;
  r.radio->late_total = 9;
  w.now += millis(1250);
  w.e.update(w.now);
  EXPECT_EQ(r.rate, 80.0f);
  EXPECT_EQ(r.late_per_s, 4.0f);
}

TEST(EngineTick, RadioWarningAfterFiveBadWindowsOnly) {
  Windows w;
  auto& r = probe(w.e).tracker_state_mut(0);
  r.radio = RadioStats{.late_total = 100};
  r.late_baseline = 100;
  auto window_with = [&](uint16_t late) {
    r.radio->late_total = static_cast<uint16_t>(r.radio->late_total + late);
    return w.window();
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(window_with(6).empty());
  EXPECT_TRUE(window_with(4).empty());
  EXPECT_EQ(r.late_windows, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(window_with(6).empty());
  auto notices = window_with(6);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{"Tracker 1: no entra en su turno de radio (6 paquetes/s fuera de turno), choca con "
                                "los demás. Actualiza su firmware al del receptor",
                                NoticeLevel::warning}));
  window_with(1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(window_with(7).empty());
  EXPECT_EQ(r.late_windows, 6);
}

TEST(EngineTick, SensorCalibrationsAreToldInOneBatch) {
  struct Case {
    std::vector<std::pair<uint8_t, model::CalibrationKind>> reports;
    Notice notice;
  };
  using K = model::CalibrationKind;
  const std::vector<Case> cases = {
      {{{0, K::gyro_auto}, {2, K::gyro_auto}, {1, K::gyro_auto}},
       {"Sensor calibrado en 3 trackers: Tracker 1, Rodilla, Tracker 2", NoticeLevel::info}},
      {{{0, K::gyro_auto}, {2, K::mag}}, {"Sensor calibrado en 2 trackers: Tracker 1, Rodilla", NoticeLevel::success}},
      {{{2, K::six_side}}, {"Rodilla: acelerómetro calibrado (6 caras)", NoticeLevel::success}},
      {{{0, K::gyro_auto}}, {"Tracker 1: giroscopio calibrado automáticamente", NoticeLevel::info}},
  };
  for (const Case& c : cases) {
    Windows w;
    state_of(w.e).settings_.trackers[2].name = "Rodilla";
    state_of(w.e).sensor_reports = c.reports;
    state_of(w.e).sensor_reports_since = t0 + millis(100);
    EXPECT_TRUE(w.window().empty());  // 0.9 s
    EXPECT_TRUE(w.window().empty());  // 1.9 s
    EXPECT_EQ(w.window(), std::vector{c.notice});
    EXPECT_TRUE(state_of(w.e).sensor_reports.empty());
    EXPECT_FALSE(state_of(w.e).sensor_reports_since.has_value());
  }
}

TEST(EngineTick, FaultsAreReportedOncePerAppearance) {
  Windows w;
  auto& r = probe(w.e).tracker_state_mut(1);
  state_of(w.e).settings_.trackers[1].name = "Pecho";
  auto window_with = [&](std::optional<std::vector<TrackerFault>> faults) {
    r.faults = std::move(faults);
    r.last_activity = w.now;
    return w.window();
  };
  auto first = window_with(std::vector{TrackerFault::no_battery, TrackerFault::imu});
  EXPECT_EQ(first, (std::vector<Notice>{
                       {"Pecho: funciona sin batería: se apagará al desenchufarlo", NoticeLevel::error},
                       {"Pecho: no detecta su sensor de movimiento (IMU). Apágalo y enciéndelo; si sigue, revisa la "
                        "soldadura o el sensor",
                        NoticeLevel::error}}));
  EXPECT_TRUE(window_with(std::vector{TrackerFault::imu, TrackerFault::no_battery}).empty());
  EXPECT_TRUE(window_with(std::vector{TrackerFault::no_battery}).empty());
  EXPECT_TRUE(window_with(std::nullopt).empty());
  auto back = window_with(std::vector{TrackerFault::imu, TrackerFault::charge_failed});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].message, "Pecho: la última carga no subió la batería: revisa el cargador o la batería");

  // A silent tracker loses the faults that left its list but reports nothing new.
  r.faults = std::vector{TrackerFault::system};
  r.last_activity = w.now - seconds(6);
  EXPECT_TRUE(w.window().empty());
  EXPECT_EQ(state_of(w.e).fault_warned.size(), 0u);
}

TEST(EngineTick, NoticesOfAWindowComeReportsWarningsThenErrors) {
  Windows w;
  auto& r = probe(w.e).tracker_state_mut(0);
  r.faults = std::vector{TrackerFault::system};
  r.battery = 3;
  r.last_activity = w.now;
  state_of(w.e).sensor_reports = {{0, model::CalibrationKind::imu}};
  state_of(w.e).sensor_reports_since = t0 - seconds(2);
  auto notices = w.window();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].level, NoticeLevel::success);
  EXPECT_EQ(notices[1].level, NoticeLevel::warning);
  EXPECT_EQ(notices[2].level, NoticeLevel::error);
}

TEST(EngineTick, LosingTheDriverLinkRepublishesStateOnce) {
  Windows w;
  w.e.update_headset_pose(headset_at_height(1.6f), t0 + millis(500));
  std::vector<bool> dirty;
  for (int i = 0; i < 4; ++i) {
    state_of(w.e).dirty = false;
    w.next_window();  // at 1, 2, 3 and 4 s: the link is lost at 2.5 s
    dirty.push_back(state_of(w.e).dirty);
  }
  EXPECT_EQ(dirty, (std::vector{false, false, true, false}));
}

TEST(EngineTick, MeasurementCompletesInTheTick) {
  Engine e;
  e.update_headset_pose(headset_at_height(1.6f), t0);
  probe(e).start_measurement(model::MeasureKind::height, t0);
  for (int ms = 5; ms <= 700; ms += 5) {
    e.update_headset_pose(headset_at_height(1.6f), at_ms(ms));
    e.update(at_ms(ms));
  }
  EXPECT_FALSE(state_of(e).measurement.has_value());
  EXPECT_EQ(state_of(e).notices.back().message, "Altura calibrada: 171 cm");
}

}  // namespace
}  // namespace korvane::engine
