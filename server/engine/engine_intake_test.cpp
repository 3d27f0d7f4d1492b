/*
 * Tests for the engine's intake of receiver events: each builds an engine from stored records
 * (load_stores, engine_from), feeds events through handle_receiver_event at chosen instants, and
 * reads the outcome through tracker views, notices, captured logs, the settings and calibration
 * stores and the state-changed flag. Most tests are tables of cases run in a loop under
 * SCOPED_TRACE, each case on a fresh engine so that no case sees another's records. Where the
 * state-changed flag matters, take_state_changed is called before the event so the value read
 * afterwards reflects that event alone.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/log_capture.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using korvane::testing::LogCapture;
using model::NoticeLevel;
using R = model::TrackerRole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An instant n milliseconds after t0; n may be negative, as the chest-tap series starts at -500
// ms.
Instant ms(int n) { return t0 + millis(n); }

// By default a rotation event carries the identity and no acceleration, so it can never feed tap
// detection.
input::Rotation rotation(uint8_t id, Quat q = Quat::identity(), std::optional<Vec3> accel = std::nullopt) {
  return {id, q, accel};
}

// The band is inclusive at both ends: 1.1 and 0.9 pass while 1.1001 and 0.8999 fail. The third
// case has norm sqrt(0.36 + 0.52), about 0.938, so it passes. NaN and infinity fail the isfinite
// check.
TEST(Intake, RotationsOutsideTheUnitBandAreDropped) {
  const struct {
    Quat q;
    bool accepted;
  } cases[] = {
      {{0, 0, 0, 1.1f}, true},  {{0, 0, 0, 1.1001f}, false}, {{0, 0.6f, 0, 0.7211103f}, true},
      {{0, 0, 0, 0.9f}, true},  {{0, 0, 0, 0.8999f}, false}, {{kNaN, 0, 0, 1}, false},
      {{0, kInf, 0, 1}, false},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto e = load_stores(std::nullopt);
    e->handle_receiver_event(rotation(3, c.q), t0);
    SCOPED_TRACE(c.q.w);
    if (!c.accepted) {
      // The rejected rotation returns before tracker_state_mut, so no record is ever created for
      // id 3.
      EXPECT_THAT(e->tracker_views(t0), IsEmpty());  // no record, though "sending" now
      EXPECT_EQ(logs.count_containing("Tracker 3 sent an invalid rotation (norm "), 1u);
      continue;
    }
    const auto v = view_of(*e, 3, t0);
    ASSERT_TRUE(v);
    // The intake divides each component by the norm, so {0, 0, 0, 1.1} is stored as the identity.
    expect_quat_near(v->rotation, c.q.normalized(), 1e-7f);
    EXPECT_TRUE(v->active);
    // The view is gone 5 s after the only activity at t0.
    EXPECT_FALSE(view_of(*e, 3, t0 + seconds(5)));  // the activity was at t0
  }
  // The sample reaches every per-sample consumer of the record.
  TrackerState r(3);
  // Calling take_rotation_sample directly on a bare record checks that one sample reaches the
  // rotation, acceleration, timestamp, filter, angular velocity and contact state.
  const Quat q = Quat{0, 0, 0, 1.1f}.normalized();
  take_rotation_sample(r, q, Vec3{0, 9.8f, 0}, t0);
  EXPECT_EQ(r.rotation, q);
  EXPECT_EQ(r.acceleration, std::optional<Vec3>(Vec3{0, 9.8f, 0}));
  EXPECT_EQ(r.last_rotation_at, t0);
  EXPECT_EQ(r.filter.newest, q);
  EXPECT_EQ(r.angular_velocity.last_time, t0);
  EXPECT_EQ(r.contact.last_at, t0);
  LogCapture logs;
  // The logged norm uses fmt's default float formatting, which prints 1.1001 here.
  load_stores(std::nullopt)->handle_receiver_event(rotation(3, {0, 0, 0, 1.1001f}), t0);
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Tracker 3 sent an invalid rotation (norm 1.1001)"));
}

// 30 ms after the first entry is under the 50 ms spacing, so b overwrites that entry's rotation
// but keeps its 0 ms timestamp.
TEST(Intake, RecentRotationsKeepOnePer50MsOverTheLast400Ms) {
  TrackerState r(1);
  const Quat a = Quat::from_yaw(0.1f), b = Quat::from_yaw(0.2f), c = Quat::from_yaw(0.3f), d = Quat::from_yaw(0.4f);
  take_rotation_sample(r, a, std::nullopt, ms(0));
  take_rotation_sample(r, b, std::nullopt, ms(30));
  const auto& recent = r.recent_rotations;
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].first, ms(0));
  EXPECT_EQ(recent[0].second, b);
  // At 60 ms the gap to the 0 ms entry is 60 ms, so a new entry is added. At 460 ms the 0 ms entry
  // is 460 ms old and is dropped, while the 60 ms entry is exactly 400 ms old and, since removal
  // needs more than the span, stays.
  take_rotation_sample(r, c, std::nullopt, ms(60));
  take_rotation_sample(r, d, std::nullopt, ms(460));
  // The entry of 0 ms is gone; the one exactly 0.4 s old stays.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].first, ms(60));
  EXPECT_EQ(recent[0].second, c);
  EXPECT_EQ(recent[1].first, ms(460));
}

// check_silence returns only when the silence is under 5 s, so 5.0 s already asks for a reset and
// 4.9 s does not. A tracker with no calibration record never gets the flag. Telemetry counts as
// activity too, so it runs the same check.
TEST(Intake, ASilenceOf5SecondsAsksForAFullReset) {
  const struct {
    double silence;
    bool calibrated;
    bool telemetry;
    bool needs_reset;
  } cases[] = {
      {6.0, true, false, true},   {4.9, true, false, false}, {5.0, true, false, true},
      {6.0, false, false, false}, {6.0, true, true, true},
  };
  for (const auto& c : cases) {
    StoredRecords records;
    // pass_through has has_full_reset set, which is what makes check_silence mark the tracker.
    if (c.calibrated) records.calibration.trackers[2] = pass_through();
    auto e = engine_from(std::move(records));
    // This first rotation is the activity that the later silence is measured from.
    e->handle_receiver_event(rotation(2), t0);
    const Instant later = t0 + seconds(c.silence);
    if (c.telemetry) {
      e->handle_receiver_event(input::Telemetry{.id = 2, .battery = 50}, later);
    } else {
      e->handle_receiver_event(rotation(2), later);
    }
    EXPECT_EQ(view_of(*e, 2, later).value().needs_reset, c.needs_reset) << c.silence << " " << c.calibrated;
  }
}

// The intake stamps a rotation into this estimator; the views show its latency.
TEST(Intake, RotationsOfHeadAndHandsFeedTheirLatencyEstimator) {
  const struct {
    std::optional<R> role;
    int estimator;  // -1: none
  } cases[] = {
      {R::head, 0},        {R::left_hand, 1},   {R::left_wrist, 1}, {R::right_hand, 2},
      {R::right_wrist, 2}, {R::left_elbow, -1}, {std::nullopt, -1},
  };
  for (const auto& c : cases) {
    // A tracker without settings counts as generic.
    const model::Settings settings;
    // With empty settings role_of yields the generic role, which has no estimator.
    EXPECT_EQ(latency_estimator_for(c.role.value_or(role_of(settings, 4))), c.estimator)
        << (c.role ? model::name(*c.role) : "none");
  }
}

// Each failing case cuts one branch of take_chest_sample: taps disabled returns first, a record
// without acceleration returns next, and a moving knee makes legs_still false so detect_tap is
// told the legs move.
TEST(Intake, ChestTapsRealignTheHeading) {
  const struct {
    const char* what;
    bool accel = true;
    bool enabled = true;
    bool legs_moving = false;
    bool fires = true;
  } cases[] = {
      {.what = "three taps"},
      {.what = "no acceleration", .accel = false, .fires = false},
      {.what = "taps switched off", .enabled = false, .fires = false},
      {.what = "legs moving", .legs_moving = true, .fires = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    StoredRecords records;
    records.settings.trackers[2].role = R::chest;
    records.settings.tap.enabled = c.enabled;
    if (c.legs_moving) records.settings.trackers[6].role = R::left_knee;
    auto e = engine_from(std::move(records));
    // Gravity every 10 ms, with spikes at 0, 300 and 600 ms.
    for (int t = -500; t <= 700; t += 10) {
      // A knee turning at 10 rad/s is known to move for the whole series.
      if (c.legs_moving) e->handle_receiver_event(rotation(6, Quat::from_yaw(0.01f * static_cast<float>(t))), ms(t));
      // Spikes of 19.8 against a plain 9.8 of gravity, at 0, 300 and 600 ms; the samples from -500
      // ms give a stretch of plain gravity before the first spike.
      const float g = (t == 0 || t == 300 || t == 600) ? 19.8f : 9.8f;
      // At each instant the knee rotation is fed before the chest sample, so legs_still already
      // sees the knee's updated contact.
      e->handle_receiver_event(rotation(2, Quat::identity(), c.accel ? std::optional<Vec3>({0, g, 0}) : std::nullopt),
                               ms(t));
    }
    if (c.fires) {
      EXPECT_THAT(e->take_notices(), ElementsAre(Notice{"Orientación (yaw) realineada", NoticeLevel::success}));
      EXPECT_TRUE(logs.has(spdlog::level::info, "Chest tracker 2 tapped 3 times: yaw reset"));
      // apply_reset for the yaw leaves a calibration record for id 2 with a full reset; when no
      // tap fires, no calibration record exists at all.
      EXPECT_TRUE(e->calibration_store().trackers.at(2).has_full_reset);
    } else {
      EXPECT_THAT(e->take_notices(), IsEmpty());
      EXPECT_TRUE(e->calibration_store().trackers.empty());
    }
  }
}

TEST(Intake, TelemetryReplacesOnlyTheFieldsItCarries) {
  LogCapture logs;
  auto e = load_stores(std::nullopt);
  e->take_state_changed();
  e->update(t0);  // the statistics window opens
  e->handle_receiver_event(input::Telemetry{.id = 1,
                                            .firmware = "1.2.3",
                                            .faults = input::FaultList{model::TrackerFault::imu},
                                            .voltage = 3.9f,
                                            .temperature = 31.0f,
                                            .rssi = -60,
                                            .battery = 80,
                                            .charging = false},
                           t0);
  // Fields this event leaves unset keep their earlier values, while the empty fault list replaces
  // the earlier one.
  e->handle_receiver_event(input::Telemetry{.id = 1, .faults = input::FaultList{}, .battery = 70}, t0 + seconds(1));
  // Telemetry never sets the dirty flag, so neither event reports a state change.
  EXPECT_FALSE(e->take_state_changed());
  // The window closes: two events in its second.
  e->update(t0 + seconds(1));
  const auto r = view_of(*e, 1, t0 + seconds(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->battery, 70);
  EXPECT_EQ(r->charging, false);
  EXPECT_EQ(r->voltage, 3.9f);
  EXPECT_EQ(r->temperature, 31.0f);
  EXPECT_EQ(r->rssi, -60);
  EXPECT_EQ(r->firmware, "1.2.3");
  EXPECT_EQ(r->faults, std::vector<model::TrackerFault>{});
  // The view lasts until 5 s after the last activity at 1 s: present at 5.9 s, gone at 6 s.
  EXPECT_TRUE(view_of(*e, 1, t0 + seconds(5.9)));  // the last activity was at 1 s
  EXPECT_FALSE(view_of(*e, 1, t0 + seconds(6)));
  EXPECT_EQ(r->rate, 2.0f);
  // No sensor report came yet: the first one is the state found at connection, not announced.
  e->handle_receiver_event(input::Telemetry{.id = 1, .sensor_calibration = {{model::CalibrationKind::mag, 2, 0}}},
                           t0 + seconds(2));
  EXPECT_EQ(logs.count_containing("calibrated its sensor"), 0u);
}

// Trace of the steps. At 0 s the first report is stored with its 5-minute age, shown as 300 s,
// without announcement. At 10 s the count changes from 3 to 4, so it is new. At 70 s the count is
// again 4 and the age of one minute gives a time of 10 s, within 10 + 90 s of the stored one, so
// nothing changes and the view shows 60 s. At 200 s an age of 0 gives 200 s, past 100 s, so it is
// new. At 210 s the unknown age (255) keeps the stored one. At 220 s a count of 0 returns before
// storing anything.
TEST(Intake, SensorCalibrationsAreAnnouncedOnlyWhenNew) {
  using K = model::CalibrationKind;
  LogCapture logs;
  auto e = load_stores(std::nullopt);
  // `stored`: the calibration the tracker's view shows then, with its age in seconds.
  const struct Step {
    int at_s;
    K kind;
    uint8_t count, age_min;
    bool announced;
    model::SensorCalibrationView stored;
  } steps[] = {
      {0, K::six_side, 3, 5, false, {K::six_side, 300}},   // the state found at connection: stored, not announced
      {10, K::mag, 4, 0, true, {K::mag, 0}},               // a new calibration
      {70, K::mag, 4, 1, false, {K::mag, 60}},             // the same one, its age now a minute: within 90 s
      {200, K::gyro_auto, 4, 0, true, {K::gyro_auto, 0}},  // the same count, much later: a new one
      {210, K::gyro_auto, 4, 255, false, {K::gyro_auto, 10}},
      {220, K::imu, 0, 0, false, {K::gyro_auto, 20}},  // no calibration count: nothing stored
  };
  for (const Step& s : steps) {
    logs.clear();
    const Instant at = t0 + seconds(s.at_s);
    e->handle_receiver_event(input::Telemetry{.id = 1, .sensor_calibration = {{s.kind, s.count, s.age_min}}}, at);
    SCOPED_TRACE(s.at_s);
    EXPECT_EQ(view_of(*e, 1, at).value().sensor_calibration, s.stored);
    EXPECT_EQ(logs.count_containing("calibrated its sensor"), s.announced ? 1u : 0u);
  }
  // The two announced calibrations are told together on the tick, the first one notable.
  e->update(t0 + seconds(220));
  e->update(t0 + seconds(221));
  EXPECT_THAT(e->take_notices(),
              ElementsAre(Notice{"Sensor calibrado en 2 trackers: Tracker 2, Tracker 2", NoticeLevel::success}));

  logs.clear();
  // Sensor reports were already seen for this tracker, so a new count is logged at once, with the
  // kind's capitalised name.
  e->handle_receiver_event(input::Telemetry{.id = 1, .sensor_calibration = {{K::six_side, 9, 0}}}, t0 + seconds(300));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 1 calibrated its sensor (SixSide)"));
}

TEST(Intake, LinkReportsUpdateTheRadioStatistics) {
  auto e = load_stores(std::nullopt);
  e->take_state_changed();
  e->update(t0);  // the statistics window opens
  // This first link report's late count, 65530, becomes the baseline.
  e->handle_receiver_event(input::Link{7, 100, 65530, -120, 8, 3, true}, t0);
  EXPECT_EQ(view_of(*e, 7, t0).value().radio, (model::RadioView{8, 3, -120, 0.0f, 65530, model::slot_synced(-120)}));
  e->handle_receiver_event(input::Link{7, 120, 4, 40, 8, 3, false}, t0 + seconds(1));
  // Listed while its receiver heard it in the last 3 s; a link report is no activity, and a tracker
  // neither heard nor active shows no radio.
  const auto v = view_of(*e, 7, t0 + seconds(1));
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->active);
  EXPECT_FALSE(v->radio);
  EXPECT_TRUE(view_of(*e, 7, t0 + seconds(3.9)));
  EXPECT_FALSE(view_of(*e, 7, t0 + seconds(4)));
  EXPECT_FALSE(e->take_state_changed());
  // The window closes; the first report's count is the baseline (the counter wraps at 65536).
  e->update(t0 + seconds(1));
  // The second report's late count of 4 lies 10 past the baseline of 65530 across the wrap at
  // 65536, the 10.0 the view shows. The telemetry is activity, so the radio is shown again.
  e->handle_receiver_event(input::Telemetry{.id = 7, .battery = 50}, t0 + seconds(1));
  EXPECT_EQ(view_of(*e, 7, t0 + seconds(1)).value().radio,
            (model::RadioView{8, 3, 40, 10.0f, 4, model::slot_synced(40)}));
}

// Two tracker addresses, and the text form that settings and parked maps are keyed by.
const std::array<uint8_t, 6> kA{0xA0, 0x01, 0x02, 0x03, 0x04, 0x0A}, kB{0xB0, 0x01, 0x02, 0x03, 0x04, 0x0B};
const std::string kAText = "A0:01:02:03:04:0A", kBText = "B0:01:02:03:04:0B";

// A pass-through calibration that differs only in mounting, so the tests can tell which tracker's
// calibration ended up where.
model::TrackerCalibration calibration_with(model::MountingOrientation side) {
  auto c = pass_through();
  c.mounting = side;
  return c;
}

// Tracker A registers on id 5, which holds B's settings. B's chest role makes the displacement
// worth a notice, and its settings and calibration are parked under B's address. A's settings and
// calibration then move from id 2 to id 5, and the knee role is free since B's settings already
// left the map. The notice names the slot one-based ("lugar 6" for id 5).
TEST(Intake, SettingsFollowATrackerToItsNewIdAndParkTheOneItDisplaces) {
  using model::MountingOrientation;
  using model::TrackerSettings;
  LogCapture logs;
  TempDir dir;
  // Tracker B's settings hold id 5; tracker A's are on id 2. The knee has a learned drift correction.
  StoredRecords records;
  records.settings.trackers[5] = {R::chest, std::nullopt, kBText};
  records.calibration.trackers[5] = calibration_with(MountingOrientation::left);
  records.settings.trackers[2] = {R::left_knee, "Rodilla", kAText};
  records.calibration.trackers[2] = calibration_with(MountingOrientation::front);
  records.learned.drift[R::left_knee] = 0.5f;
  learned_just_now(records);
  auto e = engine_from(std::move(records), &dir);
  e->take_state_changed();
  // The drift must show before the move, so that reading zero afterwards proves
  // reset_solver_states cleared it.
  ASSERT_NE(drift_shown(*e, 2), 0.0f);

  e->handle_receiver_event(input::Registration{5, kA}, t0);

  EXPECT_EQ(e->settings().trackers, (std::map<uint8_t, TrackerSettings>{{5, {R::left_knee, "Rodilla", kAText}}}));
  EXPECT_EQ(e->settings().parked, (std::map<std::string, TrackerSettings>{{kBText, {R::chest, std::nullopt, kBText}}}));
  EXPECT_EQ(e->calibration_store().trackers.at(5).mounting, MountingOrientation::front);
  EXPECT_EQ(e->calibration_store().trackers.size(), 1u);
  EXPECT_EQ(e->calibration_store().parked.at(kBText).mounting, MountingOrientation::left);
  EXPECT_THAT(e->take_notices(),
              ElementsAre(Notice{"Otro tracker (" + kAText + ") ocupa el lugar 6: los ajustes de " + kBText +
                                     " quedan guardados hasta que vuelva",
                                 NoticeLevel::info},
                          Notice{"Rodilla (" + kAText + ") cambió de lugar en el receptor: sus ajustes lo siguen",
                                 NoticeLevel::info}));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker " + kAText + " is now on id 5: its settings follow it"));
  // Its receiver heard it now (it is listed while a receiver reports, until 3 s later).
  EXPECT_EQ(view_of(*e, 5, t0 + seconds(2.9)).value().mac, kAText);
  EXPECT_FALSE(view_of(*e, 2, t0));
  // The drift corrections (and the warnings given for them) start over.
  EXPECT_EQ(drift_shown(*e, 5), 0.0f);
  EXPECT_TRUE(e->take_state_changed());
  // save_settings and save_calibration leave the files on disk equal to the engine's stores.
  EXPECT_EQ(model::load_settings(dir.path()), e->settings());
  EXPECT_EQ(model::load_calibration(dir.path()), e->calibration_store());

  // B comes back on a free id and gets its settings and calibration back.
  e->handle_receiver_event(input::Registration{7, kB}, t0 + seconds(1));
  EXPECT_EQ(e->settings().trackers.at(7), (TrackerSettings{R::chest, std::nullopt, kBText}));
  EXPECT_EQ(e->calibration_store().trackers.at(7).mounting, MountingOrientation::left);
  EXPECT_TRUE(e->settings().parked.empty());
  EXPECT_TRUE(e->calibration_store().parked.empty());
  EXPECT_THAT(e->take_notices(),
              ElementsAre(Notice{"Tracker 8 (" + kBText + ") cambió de lugar en el receptor: sus ajustes lo siguen",
                                 NoticeLevel::info}));
}

// A returns from the parked maps with the chest role, but id 1 already holds the chest, so A
// arrives as generic while keeping its name; its calibration comes back with its full reset.
TEST(Intake, AReturningTrackerWhoseRoleIsTakenArrivesGeneric) {
  StoredRecords records;
  records.settings.parked[kAText] = {R::chest, "Pecho", kAText};
  records.calibration.parked[kAText] = pass_through();
  records.settings.trackers[1] = {R::chest, std::nullopt, kBText};
  auto e = engine_from(std::move(records));
  e->handle_receiver_event(input::Registration{4, kA}, t0);
  EXPECT_EQ(e->settings().trackers.at(4), (model::TrackerSettings{R::generic, "Pecho", kAText}));
  EXPECT_EQ(e->settings().trackers.at(1).role, R::chest);
  EXPECT_TRUE(e->calibration_store().trackers.at(4).has_full_reset);
  EXPECT_THAT(e->take_notices(),
              ElementsAre(Notice{"Pecho (" + kAText +
                                     ") cambió de lugar en el receptor: sus ajustes lo siguen, sin su "
                                     "parte del cuerpo (ya la usa otro tracker)",
                                 NoticeLevel::info}));
}

// The first three cases return before any reset or save: a new tracker on a free id with nothing
// parked, a slot whose settings lack an address (which takes it and saves only settings), and the
// same address again. Only the last runs the whole path: a generic, unnamed tracker is displaced
// with no notice, and both files are saved. Since A has no settings of its own, id 3 is left
// empty.
TEST(Intake, RegistrationsThatMoveNothingOrLittle) {
  const struct Case {
    const char* what;
    std::function<void(StoredRecords&)> setup;
    std::set<std::string> written;
    bool dirty;
    std::function<void(const Engine&)> check;
  } cases[] = {
      {"a new tracker on a free id",
       [](StoredRecords&) {},
       {},
       false,
       [](const Engine& e) { EXPECT_TRUE(e.settings().trackers.empty()); }},
      {"settings without an address take it",
       [](StoredRecords& r) { r.settings.trackers[3].role = R::hip; },
       {"settings.json"},
       true,
       [](const Engine& e) {
         EXPECT_EQ(e.settings().trackers.at(3), (model::TrackerSettings{R::hip, std::nullopt, kAText}));
       }},
      {"the same tracker again",
       [](StoredRecords& r) {
         r.settings.trackers[3] = {R::hip, std::nullopt, kAText};
       },
       {},
       false,
       [](const Engine& e) { EXPECT_EQ(e.settings().trackers.at(3).role, R::hip); }},
      {"an unknown tracker displaces a plain one quietly",
       [](StoredRecords& r) {
         r.settings.trackers[3] = {R::generic, std::nullopt, kBText};
         r.calibration.trackers[3] = pass_through();
       },
       {"settings.json", "calibration.json"},
       true,
       [](const Engine& e) {
         EXPECT_TRUE(e.settings().trackers.empty());
         EXPECT_TRUE(e.calibration_store().trackers.empty());
         EXPECT_TRUE(e.settings().parked.contains(kBText));
         EXPECT_TRUE(e.calibration_store().parked.contains(kBText));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    StoredRecords records;
    c.setup(records);
    auto e = engine_from(std::move(records), &dir);
    e->take_state_changed();
    e->handle_receiver_event(input::Registration{3, kA}, t0);
    // stores_written lists the store files the engine wrote into the temporary directory.
    EXPECT_EQ(stores_written(dir), c.written);
    EXPECT_EQ(e->take_state_changed(), c.dirty);
    EXPECT_THAT(e->take_notices(), IsEmpty());
    // Its receiver heard it now: listed with its address while the receiver's report is recent.
    EXPECT_EQ(view_of(*e, 3, t0 + seconds(2.9)).value().mac, kAText);
    c.check(*e);
  }
}

// A zero number of seconds left, or pairing being off, gives no remaining time: {true, 2, 0} shows
// none and {false, 2, 30} drops the 30. The first step is dirty only because the stored value was
// unknown before.
TEST(Intake, PairingStatusSetsDirtyOnlyWhenItChanges) {
  auto e = load_stores(std::nullopt);
  const struct {
    input::PairingStatus event;
    bool pairing;
    std::optional<uint16_t> left;
    bool dirty;
  } steps[] = {
      {{false, 0, 0}, false, std::nullopt, true},  // the count of stored trackers becomes known
      {{false, 0, 0}, false, std::nullopt, false},
      {{true, 2, 0}, true, std::nullopt, true},
      {{true, 2, 30}, true, 30, true},
      {{true, 2, 30}, true, 30, false},
      {{false, 2, 30}, false, std::nullopt, true},
  };
  for (const auto& s : steps) {
    e->take_state_changed();
    e->handle_receiver_event(s.event, t0);
    EXPECT_EQ(e->source_status().pairing, s.pairing);
    EXPECT_EQ(e->source_status().pairing_left, s.left);
    EXPECT_EQ(e->source_status().stored, s.event.stored);
    EXPECT_EQ(e->take_state_changed(), s.dirty);
  }
}

TEST(Intake, ReceiverStatus) {
  auto e = load_stores(std::nullopt);
  e->handle_receiver_event(input::SourceMessage{"Conecta un receptor"}, t0);
  EXPECT_THAT(e->take_notices(), IsEmpty());
  EXPECT_EQ(e->source_status().message, "Conecta un receptor");
  EXPECT_FALSE(e->source_status().connected);

  e->handle_receiver_event(input::PairingStatus{true, 3, 20}, t0);
  // The first Receivers event arrives while disconnected and gets the singular notice; the second
  // arrives already connected and gets the plural one, whatever the names say. Each Receivers
  // event clears the pairing state set just before, so the status equals a plain connected one.
  e->handle_receiver_event(input::Receivers{"Receptor USB"}, t0);
  e->handle_receiver_event(input::Receivers{"Receptor USB + Dock"}, t0);
  model::SourceStatus connected;
  connected.connected = true;
  connected.name = "Receptor USB + Dock";
  EXPECT_EQ(e->source_status(), connected);

  e->take_state_changed();
  // A SourceMessage while connected warns of the disconnection; the first one, sent while
  // disconnected, gave no notice.
  e->handle_receiver_event(input::SourceMessage{"Sin receptor"}, t0);
  model::SourceStatus gone;
  gone.message = "Sin receptor";
  EXPECT_EQ(e->source_status(), gone);
  EXPECT_TRUE(e->take_state_changed());
  EXPECT_THAT(e->take_notices(), ElementsAre(Notice{"Receptor conectado: Receptor USB", NoticeLevel::success},
                                             Notice{"Receptores conectados: Receptor USB + Dock", NoticeLevel::success},
                                             Notice{"Receptor desconectado", NoticeLevel::warning}));
}

// Only a leg tracker whose contact is known to be false makes the legs move. Contact that is
// unknown or true, a non-leg role, or no settings at all leave them still. The ages put the point
// where a false contact stops counting between 0.14 and 0.15 s.
TEST(Intake, LegsAreStillUnlessALegTrackerIsKnownToMove) {
  const struct {
    std::optional<R> role;
    std::optional<bool> contact;
    double age;
    bool still;
  } cases[] = {
      {R::left_knee, false, 0.1, false}, {R::right_foot, false, 0.14, false},     {R::left_ankle, false, 0.15, true},
      {R::right_ankle, true, 0.1, true}, {R::left_foot, std::nullopt, 0.1, true}, {R::chest, false, 0.1, true},
      {std::nullopt, false, 0.1, true},
  };
  for (const auto& c : cases) {
    model::Settings settings;
    LiveTrackers live;
    // With no live trackers the loop finds nothing, so the legs count as still.
    EXPECT_TRUE(legs_still(live, settings, t0));
    if (c.role) settings.trackers[1].role = *c.role;
    // try_emplace builds the record for id 1 in place, with 1 as its id.
    auto& contact = live.try_emplace(1, 1).first->second.contact;
    contact.last_at = t0 - seconds(c.age);
    contact.contact = c.contact;
    EXPECT_EQ(legs_still(live, settings, t0), c.still) << (c.role ? model::name(*c.role) : "none") << " " << c.age;
  }
}

}  // namespace
}  // namespace korvane::engine
