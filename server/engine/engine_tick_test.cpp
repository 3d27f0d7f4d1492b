/*
 * Tests for the engine's periodic tick: the per-tracker rotation filter, the body-fit sample ring,
 * the timed save of learned data, the drift learner passes, and the notices raised when a
 * one-second statistics window closes (battery, radio slot, sensor calibration, faults, drift).
 * Most tests build an Engine through `Windows`, which ticks once at t0 and then once per second,
 * and read what each window produced with `take_notices`. Receiver events carry their own instant,
 * so a tracker can be made to look silent by stamping its last event seconds before the tick.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using model::NoticeLevel;
using model::TrackerFault;
using model::TrackerRole;
using scenario::at_ms;
using scenario::give_sample;
using scenario::headset_at_height;
using scenario::t0;

using namespace korvane::engine::engine_testing;

// An engine (from `records`) whose statistics window opened at t0; `next_window` closes one a
// second later.
struct Windows {
  std::unique_ptr<Engine> owned;
  Engine& e;
  Instant now = t0;
  // `e` binds to `*owned`, which works only because `owned` is declared first and so is built
  // first. The first `update` at t0 is what opens the first window.
  explicit Windows(StoredRecords records = {}) : owned(engine_from(std::move(records))), e(*owned) { e.update(now); }
  void next_window() {
    now += seconds(1);
    e.update(now);
  }
  // The notices of the window that `next_window` closes.
  std::vector<Notice> window() {
    // Notices already queued are thrown away, so the result holds only what the closing `update`
    // added.
    e.take_notices();
    next_window();
    return e.take_notices();
  }
};

// The tick predicts every filter; with filtering off its output is the newest sample.
TEST(EngineTick, WithoutFilteringTheOutputIsTheNewestSample) {
  TrackerState r(0);
  const model::FilteringSettings off;
  give_sample(r, Quat::from_yaw(0.1f), t0);
  // The first predict only records the tick time and copies the newest sample; the second, 5 ms
  // later, runs the mode from the default-constructed settings and must land exactly on the 8 ms
  // sample.
  predict_rotation(r.filter, off, at_ms(5));
  const Quat newest = Quat::from_axis_angle({1, 0, 0}, 0.4f);
  give_sample(r, newest, at_ms(8));
  predict_rotation(r.filter, off, at_ms(10));
  EXPECT_EQ(r.filter.smoothed, newest);
}

// The SteamVR side as the engine keeps it, built by hand.
struct SteamVr {
  OptInstant headset_at;
  Vec3 headset_position;
  Quat headset_rotation;
  std::array<ControllerSlot, 2> controllers{};
  SteamVrPoses poses() const { return {headset_at, headset_position, headset_rotation, controllers}; }
};

TEST(EngineTick, BodyFitSamplesNeedAFreshHeadset) {
  const LiveTrackers live;
  const SteamVr headset{t0, {0, 1.6f, 0}, Quat::identity()};
  // A headset pose 499 ms old still adds a sample, and one 500 ms old does not, so the freshness
  // limit is strictly below 500 ms.
  for (auto [age_ms, samples] : {std::pair{499, 1u}, std::pair{500, 0u}}) {
    std::deque<BodyFitSample> ring;
    update_body_fit_ring(ring, true, live, headset.poses(), at_ms(age_ms));
    EXPECT_EQ(ring.size(), samples);
  }
  std::deque<BodyFitSample> off;
  // With the enable flag false nothing is added, even with a fresh headset.
  update_body_fit_ring(off, false, live, headset.poses(), t0);
  EXPECT_TRUE(off.empty());
}

TEST(EngineTick, BodyFitRingKeepsOneSampleInEveryTenthOfTheLastFiveSeconds) {
  LiveTrackers live;
  give_sample(live.try_emplace(2, 2).first->second, Quat::from_yaw(0.2f), t0);
  give_sample(live.try_emplace(1, 1).first->second, Quat::from_yaw(0.1f), t0);
  live.try_emplace(5, 5);  // never sent a rotation
  std::deque<BodyFitSample> ring;
  // Ticks every 5 ms for 6 s; only one tick in each 100 ms is kept, and anything older than 5 s is
  // dropped.
  for (int ms = 0; ms <= 6000; ms += 5) {
    Instant now = at_ms(ms);
    const SteamVr headset{now, {0, 1.6f, 0}, Quat::from_yaw(0.3f)};
    // Tracker 1 keeps sending until 2 s, while tracker 2's only sample is the one at t0.
    if (ms < 2000) give_sample(live.at(1), Quat::from_yaw(0.1f), now);
    update_body_fit_ring(ring, true, live, headset.poses(), now);
  }
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring.back().time, at_ms(6000));
  EXPECT_EQ(ring.front().time, at_ms(1000));  // exactly 5 s old stays
  // Samples at 1000, 1100, …, 6000 ms: 51 of them.
  EXPECT_EQ(ring.size(), 51u);
  for (size_t i = 1; i < ring.size(); ++i) EXPECT_EQ(ring[i].time - ring[i - 1].time, millis(100));

  const auto& early = ring.front();
  ASSERT_EQ(early.trackers.size(), 1u);  // tracker 2 went quiet at once, 5 never spoke
  EXPECT_EQ(early.trackers[0], (std::pair<uint8_t, Quat>{1, Quat::from_yaw(0.1f)}));
  EXPECT_EQ(early.headset_position, (Vec3{0, 1.6f, 0}));
  EXPECT_EQ(early.headset_rotation, Quat::from_yaw(0.3f));
  // At 6000 ms tracker 1's last sample, at 1995 ms, is 4 s old and is left out. At 1000 ms tracker
  // 2's sample, only 1 s old, is left out too.
  EXPECT_TRUE(ring.back().trackers.empty());
}

TEST(EngineTick, FirstLearnedSaveComesThirtySecondsAfterTheFirstTick) {
  korvane::testing::TempDir dir;
  const auto folder = dir / "korvane";
  std::filesystem::create_directories(folder);
  auto e = make_engine({}, folder);
  scenario::give_sample(*e, 0, Quat::identity(), t0);
  const auto file = folder / "learned.json";
  // This first tick starts the 30 s save clock; the sample above gives the engine learned data to
  // write.
  e->update(t0);
  EXPECT_FALSE(std::filesystem::exists(file));
  e->update(at_ms(29999));
  EXPECT_FALSE(std::filesystem::exists(file));
  e->update(at_ms(30000));
  EXPECT_TRUE(std::filesystem::exists(file));
  // The next attempt is due 30 s after this one: it finds the folder gone and writes every store.
  std::filesystem::remove_all(folder);
  // The retry is timed from the 30 000 ms save, not from when the folder went missing.
  e->update(at_ms(59999));
  EXPECT_FALSE(std::filesystem::exists(file));
  e->update(at_ms(60000));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(EngineTick, DriftPassesFeedTheAnchorAndTheHingeLearner) {
  auto anchor = std::make_unique<body::AnchorState>();
  auto hinge = std::make_unique<body::HingeLearner>();
  auto walk = std::make_unique<body::WalkDetector>();
  // Holds references to the three heap objects, which the assertions read back directly.
  const DriftLearners learners{*anchor, *hinge, *walk};
  model::RoleRotations rotations;
  rotations.set(TrackerRole::left_ankle, Quat::identity());
  SteamVr steamvr{t0, {0, 1.6f, 0}, Quat::identity()};
  steamvr.controllers[1] = {Quat::identity(), {0.3f, 1, 0}, t0};
  // The poses stamped at t0 are 499 ms old and still fresh. Controller slot 0 has no time, so only
  // the right controller reaches the anchor.
  run_drift_passes(learners, rotations, true, steamvr.poses(), at_ms(499));
  ASSERT_TRUE(anchor->headset.has_value());
  EXPECT_EQ(anchor->headset->position, (Vec3{0, 1.6f, 0}));
  EXPECT_FALSE(anchor->left_controller.has_value());
  ASSERT_TRUE(anchor->right_controller.has_value());
  EXPECT_EQ(anchor->last_update, at_ms(499));
  EXPECT_EQ(hinge->last_update, at_ms(499));
  // At 500 ms the same poses count as stale and the anchor drops both.
  run_drift_passes(learners, rotations, true, steamvr.poses(), at_ms(500));
  EXPECT_FALSE(anchor->headset.has_value());
  EXPECT_FALSE(anchor->right_controller.has_value());

  // With the flag false the hinge learner is skipped (its time stays at 500 ms), while the anchor
  // pass still runs.
  run_drift_passes(learners, rotations, false, steamvr.poses(), at_ms(510));
  EXPECT_EQ(hinge->last_update, at_ms(500));
  EXPECT_EQ(anchor->last_update, at_ms(510));
}

TEST(EngineTick, DriftWarningWithDriftCorrectionOff) {
  // Learned corrections loaded at start-up, drift correction off.
  StoredRecords records;
  records.settings.drift.enabled = false;
  scenario::calibrated(records, 3, TrackerRole::chest);
  scenario::calibrated(records, 4, TrackerRole::waist);
  records.learned.drift = {{TrackerRole::chest, -0.7f},      // 40.1 degrees
                           {TrackerRole::waist, 0.5f},       // 28.6 degrees
                           {TrackerRole::left_foot, 1.0f}};  // no tracker holds it
  learned_just_now(records);
  Windows w(std::move(records));
  scenario::give_sample(w.e, 4, Quat::identity(), w.now);
  for (int ms = 5; ms <= 2500; ms += 5) {
    Instant now = at_ms(ms);
    // Tracker 3's yaw keeps turning at 1 rad per second, which with drift correction on would be
    // learned as drift.
    scenario::give_sample(w.e, 3, Quat::from_yaw(0.001f * static_cast<float>(ms)), now);
    scenario::give_sample(w.e, 4, Quat::identity(), now);
    w.e.update(now);
  }
  // Drift correction off: the anchor learns nothing.
  EXPECT_EQ(view_of(w.e, 3, at_ms(2500)).value().drift_correction, -0.7f * kRadToDeg);
  // Only the chest is warned: the waist's 28.6 degrees draws no warning, and the left foot is held
  // by no tracker.
  EXPECT_EQ(w.e.take_notices(),
            (std::vector<Notice>{{"Chest: deriva mucho (40° corregidos). Haz un reset de yaw; si se repite, recalibra "
                                  "o revisa ese tracker",
                                  NoticeLevel::warning}}));
  // Told once: later windows say nothing more.
  for (int ms = 2505; ms <= 3500; ms += 5) {
    scenario::give_sample(w.e, 3, Quat::identity(), at_ms(ms));
    w.e.update(at_ms(ms));
  }
  EXPECT_TRUE(w.e.take_notices().empty());
}

TEST(EngineTick, BatteryWarnedOncePerDischarge) {
  struct Step {
    uint8_t percent;
    std::optional<bool> charging;
    bool warned;
  };
  Windows w;
  for (const Step& s :
       {Step{15, false, true}, Step{15, false, false}, Step{18, false, false}, Step{14, false, false},
        Step{20, false, false}, Step{15, std::nullopt, true}, Step{10, true, false}, Step{10, false, true}}) {
    SCOPED_TRACE(int{s.percent});
    // Each reading is stamped at the window's start and judged when that window closes.
    w.e.handle_receiver_event(input::Telemetry{.id = 0, .battery = s.percent, .charging = s.charging}, w.now);
    auto notices = w.window();
    if (s.warned) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0], (Notice{fmt::format("Tracker 1: batería baja ({}%)", s.percent), NoticeLevel::warning}));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
  // A silent tracker is not warned, and its arming stays as it was: it is warned once it speaks.
  w.e.handle_receiver_event(input::Telemetry{.id = 2, .battery = 5}, w.now - seconds(5));
  EXPECT_TRUE(w.window().empty());
  // The display number is the id plus one, as in "Tracker 3" for id 2.
  w.e.handle_receiver_event(input::Telemetry{.id = 2, .battery = 5}, w.now);
  EXPECT_EQ(w.window(), (std::vector<Notice>{{"Tracker 3: batería baja (5%)", NoticeLevel::warning}}));
}

TEST(EngineTick, RatesAndWrappingOutOfSlotCounter) {
  Windows w;
  // `count` events spread over the window starting at `from`, and the receiver's out-of-slot count.
  auto events = [&](Instant from, int count, uint16_t late_total) {
    for (int i = 0; i < count; ++i) w.e.handle_receiver_event(input::Telemetry{.id = 0}, from + millis(i * 10));
    // The Link event after the telemetry events reports the receiver's running 16-bit out-of-slot
    // total.
    w.e.handle_receiver_event(input::Link{.id = 0, .late = late_total, .heard = true}, from + millis(count * 10));
  };
  // 65530 sets the baseline, so the next total of 4 has wrapped: (4 − 65530) mod 65536 = 10 late
  // packets in a 1 s window, i.e. 10 per second.
  w.e.handle_receiver_event(input::Link{.id = 0, .late = 65530, .heard = true}, w.now);  // the baseline
  events(w.now, 80, 4);
  w.next_window();
  auto v = view_of(w.e, 0, w.now).value();
  EXPECT_EQ(v.radio.value().late_per_s, 10.0f);
  EXPECT_EQ(v.rate, 80.0f);
  // A window of 1.25 s divides by its length; the counts start again from the last window's.
  events(w.now, 100, 9);
  w.now += millis(1250);
  w.e.update(w.now);
  v = view_of(w.e, 0, w.now).value();
  EXPECT_EQ(v.rate, 80.0f);
  EXPECT_EQ(v.radio.value().late_per_s, 4.0f);
}

TEST(EngineTick, RadioWarningAfterFiveBadWindowsOnly) {
  Windows w;
  uint16_t late_total = 100;
  w.e.handle_receiver_event(input::Link{.id = 0, .late = late_total}, w.now);  // the baseline
  auto window_with = [&](uint16_t late) {
    // The cast lets the running total wrap as the receiver's counter does.
    late_total = static_cast<uint16_t>(late_total + late);
    w.e.handle_receiver_event(input::Link{.id = 0, .late = late_total}, w.now + millis(500));
    return w.window();
  };
  // Six late packets per second counts as a bad window; four bad windows in a row are not enough.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(window_with(6).empty());
  EXPECT_TRUE(window_with(4).empty());  // a good window starts the count again
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(window_with(6).empty());
  auto notices = window_with(6);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{"Tracker 1: no entra en su turno de radio (6 paquetes/s fuera de turno), choca con "
                                "los demás. Actualiza su firmware al del receptor",
                                NoticeLevel::warning}));
  // One good window here does not re-arm the warning: the six bad windows that follow stay silent.
  window_with(1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(window_with(7).empty());
  // Bad windows in a row: the view lists the fault.
  EXPECT_EQ(view_of(w.e, 0, w.now).value().faults, std::vector{TrackerFault::out_of_slot});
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
    StoredRecords records;
    records.settings.trackers[2].name = "Rodilla";
    Windows w(std::move(records));
    // Each tracker's first report is the state found at connection; the next ones are new.
    for (uint8_t id : {0, 1, 2}) {
      // Count 0 with kind unknown stands for the state found at connection, which is never
      // announced.
      w.e.handle_receiver_event(input::Telemetry{.id = id, .sensor_calibration = {{K::unknown, 0, 0}}}, t0);
    }
    for (auto [id, kind] : c.reports) {
      // The new reports arrive 100 ms in. The batch is announced only at the window closing at 3
      // s, 2.9 s later.
      w.e.handle_receiver_event(input::Telemetry{.id = id, .sensor_calibration = {{kind, 1, 0}}}, t0 + millis(100));
    }
    EXPECT_TRUE(w.window().empty());  // 0.9 s
    EXPECT_TRUE(w.window().empty());  // 1.9 s
    // In these cases, a batch of automatic gyro calibrations is info and any other mix is success.
    // Names come from settings when set (id 2 is "Rodilla"), and the list follows the order in
    // which the reports arrived.
    EXPECT_EQ(w.window(), std::vector{c.notice});
    EXPECT_TRUE(w.window().empty());  // told once
  }
}

TEST(EngineTick, FaultsAreReportedOncePerAppearance) {
  StoredRecords records;
  records.settings.trackers[1].name = "Pecho";
  Windows w(std::move(records));
  auto window_with = [&](input::FaultList faults) {
    w.e.handle_receiver_event(input::Telemetry{.id = 1, .faults = faults}, w.now);
    return w.window();
  };
  auto first = window_with({TrackerFault::no_battery, TrackerFault::imu});
  EXPECT_EQ(first, (std::vector<Notice>{
                       {"Pecho: funciona sin batería: se apagará al desenchufarlo", NoticeLevel::error},
                       {"Pecho: no detecta su sensor de movimiento (IMU). Apágalo y enciéndelo; si sigue, revisa la "
                        "soldadura o el sensor",
                        NoticeLevel::error}}));
  // The same set in another order is nothing new.
  EXPECT_TRUE(window_with({TrackerFault::imu, TrackerFault::no_battery}).empty());
  EXPECT_TRUE(window_with({TrackerFault::no_battery}).empty());
  EXPECT_TRUE(window_with({}).empty());
  // `imu` left the list and came back, so it is told again alongside the new `charge_failed`.
  auto back = window_with({TrackerFault::imu, TrackerFault::charge_failed});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].message, "Pecho: la última carga no subió la batería: revisa el cargador o la batería");

  // A silent tracker loses the faults that left its list but reports nothing new; the ones that
  // left are told again once it speaks.
  w.e.handle_receiver_event(input::Telemetry{.id = 1, .faults = input::FaultList{TrackerFault::system}},
                            w.now - seconds(6));
  EXPECT_TRUE(w.window().empty());
  // `charge_failed` left the list while the tracker was silent, so it counts as new once the
  // tracker speaks.
  EXPECT_EQ(window_with({TrackerFault::charge_failed}).size(), 1u);
}

TEST(EngineTick, NoticesOfAWindowComeReportsWarningsThenErrors) {
  Windows w;
  w.e.handle_receiver_event(input::Telemetry{.id = 0, .sensor_calibration = {{model::CalibrationKind::unknown, 0, 0}}},
                            t0 - seconds(3));
  // The calibration is 3 s old when the window closes, so its batch is due in this same window.
  w.e.handle_receiver_event(input::Telemetry{.id = 0, .sensor_calibration = {{model::CalibrationKind::imu, 1, 0}}},
                            t0 - seconds(2));
  w.e.handle_receiver_event(input::Telemetry{.id = 0, .faults = input::FaultList{TrackerFault::system}, .battery = 3},
                            w.now);
  auto notices = w.window();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].level, NoticeLevel::success);
  EXPECT_EQ(notices[1].level, NoticeLevel::warning);
  // Arrival order was calibration, then fault and battery together; the output is sorted success,
  // warning, error.
  EXPECT_EQ(notices[2].level, NoticeLevel::error);
}

TEST(EngineTick, LosingTheDriverLinkRepublishesStateOnce) {
  Windows w;
  w.e.update_headset_pose(headset_at_height(1.6f), t0 + millis(500));
  std::vector<bool> dirty;
  for (int i = 0; i < 4; ++i) {
    // Clearing the flag first makes each entry reflect only the window that follows.
    w.e.take_state_changed();
    w.next_window();  // at 1, 2, 3 and 4 s: the link is lost at 2.5 s
    dirty.push_back(w.e.take_state_changed());
  }
  EXPECT_EQ(dirty, (std::vector{false, false, true, false}));
}

TEST(EngineTick, MeasurementCompletesInTheTick) {
  Engine e;
  e.update_headset_pose(headset_at_height(1.6f), t0);
  e.apply_command(model::cmd::MeasureHeight{}, t0);
  for (int ms = 5; ms <= 700; ms += 5) {
    e.update_headset_pose(headset_at_height(1.6f), at_ms(ms));
    // The headset pose is refreshed every tick; the measurement must finish by 700 ms.
    e.update(at_ms(ms));
  }
  EXPECT_FALSE(e.devices_view(at_ms(700)).measuring.has_value());
  EXPECT_EQ(e.take_notices().back().message, "Altura calibrada: 171 cm");
}

}  // namespace
}  // namespace korvane::engine
