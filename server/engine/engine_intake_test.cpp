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

Instant ms(int n) { return t0 + millis(n); }

input::Rotation rotation(uint8_t id, Quat q = Quat::identity(), std::optional<Vec3> accel = std::nullopt) {
  return {id, q, accel};
}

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
      EXPECT_TRUE(state_of(*e).live_trackers.empty());
      EXPECT_EQ(logs.count_containing("Tracker 3 sent an invalid rotation (norm "), 1u);
      continue;
    }
    const TrackerState& r = state_of(*e).live_trackers.at(3);
    expect_quat_near(r.rotation, c.q.normalized(), 1e-7f);
    EXPECT_EQ(r.last_rotation_at, t0);
    EXPECT_EQ(r.last_activity, t0);
    EXPECT_EQ(r.filter.newest, r.rotation);
    EXPECT_EQ(r.angular_velocity.last_time, t0);
    EXPECT_EQ(r.contact.last_at, t0);
  }
  LogCapture logs;
  load_stores(std::nullopt)->handle_receiver_event(rotation(3, {0, 0, 0, 1.1001f}), t0);
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Tracker 3 sent an invalid rotation (norm 1.1001)"));
}

TEST(Intake, RecentRotationsKeepOnePer50MsOverTheLast400Ms) {
  auto e = load_stores(std::nullopt);
  const Quat a = Quat::from_yaw(0.1f), b = Quat::from_yaw(0.2f), c = Quat::from_yaw(0.3f), d = Quat::from_yaw(0.4f);
  e->handle_receiver_event(rotation(1, a), ms(0));
  e->handle_receiver_event(rotation(1, b), ms(30));
  auto& recent = state_of(*e).live_trackers.at(1).recent_rotations;
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].first, ms(0));
  EXPECT_EQ(recent[0].second, b);
  e->handle_receiver_event(rotation(1, c), ms(60));
  e->handle_receiver_event(rotation(1, d), ms(460));
  // The entry of 0 ms is gone; the one exactly 0.4 s old stays.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].first, ms(60));
  EXPECT_EQ(recent[0].second, c);
  EXPECT_EQ(recent[1].first, ms(460));
}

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
    auto e = load_stores(std::nullopt);
    if (c.calibrated) state_of(*e).calibration.trackers[2] = pass_through();
    e->handle_receiver_event(rotation(2), t0);
    const Instant later = t0 + seconds(c.silence);
    if (c.telemetry) {
      e->handle_receiver_event(input::Telemetry{.id = 2, .battery = 50}, later);
    } else {
      e->handle_receiver_event(rotation(2), later);
    }
    EXPECT_EQ(state_of(*e).live_trackers.at(2).needs_full_reset, c.needs_reset) << c.silence << " " << c.calibrated;
  }
}

TEST(Intake, RotationsOfHeadAndHandsFeedTheirLatencyEstimator) {
  const struct {
    std::optional<R> role;
    int estimator;  // -1: none
  } cases[] = {
      {R::head, 0},        {R::left_hand, 1},   {R::left_wrist, 1}, {R::right_hand, 2},
      {R::right_wrist, 2}, {R::left_elbow, -1}, {std::nullopt, -1},
  };
  for (const auto& c : cases) {
    auto e = load_stores(std::nullopt);
    if (c.role) state_of(*e).settings_.trackers[4].role = *c.role;
    e->handle_receiver_event(rotation(4), t0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(state_of(*e).latency[i].origin.has_value(), i == c.estimator)
          << (c.role ? model::name(*c.role) : "none");
    }
  }
}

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
    auto e = load_stores(std::nullopt);
    state_of(*e).settings_.trackers[2].role = R::chest;
    state_of(*e).settings_.tap.enabled = c.enabled;
    if (c.legs_moving) {
      // A knee that is known to move for the whole series.
      state_of(*e).settings_.trackers[6].role = R::left_knee;
      auto& knee = probe(*e).tracker_state_mut(6).contact;
      knee.last_at = ms(2000);
      knee.contact = false;
    }
    // Gravity every 10 ms, with spikes at 0, 300 and 600 ms.
    for (int t = -500; t <= 700; t += 10) {
      const float g = (t == 0 || t == 300 || t == 600) ? 19.8f : 9.8f;
      e->handle_receiver_event(rotation(2, Quat::identity(), c.accel ? std::optional<Vec3>({0, g, 0}) : std::nullopt),
                               ms(t));
    }
    if (c.fires) {
      EXPECT_THAT(state_of(*e).notices, ElementsAre(Notice{"Orientación (yaw) realineada", NoticeLevel::success}));
      EXPECT_TRUE(logs.has(spdlog::level::info, "Chest tracker 2 tapped 3 times: yaw reset"));
      EXPECT_TRUE(state_of(*e).calibration.trackers.at(2).has_full_reset);
    } else {
      EXPECT_THAT(state_of(*e).notices, IsEmpty());
      EXPECT_TRUE(state_of(*e).calibration.trackers.empty());
    }
  }
}

TEST(Intake, TelemetryReplacesOnlyTheFieldsItCarries) {
  auto e = load_stores(std::nullopt);
  state_of(*e).dirty = false;
  e->handle_receiver_event(input::Telemetry{.id = 1,
                                            .firmware = "1.2.3",
                                            .faults = input::FaultList{model::TrackerFault::imu},
                                            .voltage = 3.9f,
                                            .temperature = 31.0f,
                                            .rssi = -60,
                                            .battery = 80,
                                            .charging = false},
                           t0);
  e->handle_receiver_event(input::Telemetry{.id = 1, .faults = input::FaultList{}, .battery = 70}, t0 + seconds(1));
  const TrackerState& r = state_of(*e).live_trackers.at(1);
  EXPECT_EQ(r.battery, 70);
  EXPECT_EQ(r.charging, false);
  EXPECT_EQ(r.voltage, 3.9f);
  EXPECT_EQ(r.temperature, 31.0f);
  EXPECT_EQ(r.rssi, -60);
  EXPECT_EQ(r.firmware, "1.2.3");
  EXPECT_EQ(r.faults, std::vector<model::TrackerFault>{});
  EXPECT_EQ(r.last_activity, t0 + seconds(1));
  EXPECT_EQ(r.rate_count, 2u);
  EXPECT_FALSE(r.sensor_reports_seen);
  EXPECT_FALSE(state_of(*e).dirty);
}

TEST(Intake, SensorCalibrationsAreAnnouncedOnlyWhenNew) {
  using K = model::CalibrationKind;
  LogCapture logs;
  auto e = load_stores(std::nullopt);
  const struct Step {
    int at_s;
    K kind;
    uint8_t count, age_min;
    bool announced;
    uint8_t stored_count;
  } steps[] = {
      {0, K::six_side, 3, 5, false, 3},    // the state found at connection: stored, not announced
      {10, K::mag, 4, 0, true, 4},         // a new calibration
      {70, K::mag, 4, 1, false, 4},        // the same one, its age now a minute: within 90 s
      {200, K::gyro_auto, 4, 0, true, 4},  // the same count, much later: a new one
      {210, K::gyro_auto, 4, 255, false, 4}, {220, K::imu, 0, 0, false, 4},  // no calibration count: nothing stored
  };
  size_t announced = 0;
  for (const Step& s : steps) {
    logs.clear();
    e->handle_receiver_event(input::Telemetry{.id = 1, .sensor_calibration = {{s.kind, s.count, s.age_min}}},
                             t0 + seconds(s.at_s));
    SCOPED_TRACE(s.at_s);
    EXPECT_EQ(state_of(*e).live_trackers.at(1).sensor_calibration->count, s.stored_count);
    EXPECT_EQ(logs.count_containing("calibrated its sensor"), s.announced ? 1u : 0u);
    announced += s.announced;
    EXPECT_EQ(state_of(*e).sensor_reports.size(), announced);
  }
  EXPECT_EQ(state_of(*e).live_trackers.at(1).sensor_calibration->time, t0 + seconds(200));
  using Report = std::pair<uint8_t, K>;
  EXPECT_THAT(state_of(*e).sensor_reports, ElementsAre(Report{1, K::mag}, Report{1, K::gyro_auto}));
  EXPECT_EQ(state_of(*e).sensor_reports_since, t0 + seconds(10));

  logs.clear();
  e->handle_receiver_event(input::Telemetry{.id = 1, .sensor_calibration = {{K::six_side, 9, 0}}}, t0 + seconds(300));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker 1 calibrated its sensor (SixSide)"));
}

TEST(Intake, LinkReportsUpdateTheRadioStatistics) {
  auto e = load_stores(std::nullopt);
  state_of(*e).dirty = false;
  e->handle_receiver_event(input::Link{7, 100, 65530, -120, 8, 3, true}, t0);
  e->handle_receiver_event(input::Link{7, 120, 4, 40, 8, 3, false}, t0 + seconds(1));
  const TrackerState& r = state_of(*e).live_trackers.at(7);
  EXPECT_EQ(r.late_baseline, 65530);  // later windows move it on the tick
  ASSERT_TRUE(r.radio);
  EXPECT_EQ(r.radio->packets, 120);
  EXPECT_EQ(r.radio->late_total, 4);
  EXPECT_EQ(r.radio->slot_error_us, 40);
  EXPECT_FALSE(r.radio->heard);
  EXPECT_EQ(r.last_link_at, t0 + seconds(1));
  EXPECT_EQ(state_of(*e).last_link_event, t0 + seconds(1));
  EXPECT_FALSE(r.last_activity);
  EXPECT_FALSE(state_of(*e).dirty);
}

const std::array<uint8_t, 6> kA{0xA0, 0x01, 0x02, 0x03, 0x04, 0x0A}, kB{0xB0, 0x01, 0x02, 0x03, 0x04, 0x0B};
const std::string kAText = "A0:01:02:03:04:0A", kBText = "B0:01:02:03:04:0B";

model::TrackerCalibration calibration_with(model::MountingOrientation side) {
  auto c = pass_through();
  c.mounting = side;
  return c;
}

TEST(Intake, SettingsFollowATrackerToItsNewIdAndParkTheOneItDisplaces) {
  using model::MountingOrientation;
  using model::TrackerSettings;
  LogCapture logs;
  TempDir dir;
  auto e = engine_in(dir);
  state_of(*e).dirty = false;
  // Tracker B's settings hold id 5; tracker A's are on id 2.
  state_of(*e).settings_.trackers[5] = {R::chest, std::nullopt, kBText};
  state_of(*e).calibration.trackers[5] = calibration_with(MountingOrientation::left);
  state_of(*e).settings_.trackers[2] = {R::left_knee, "Rodilla", kAText};
  state_of(*e).calibration.trackers[2] = calibration_with(MountingOrientation::front);
  state_of(*e).drift_warned.insert(R::chest);

  e->handle_receiver_event(input::Registration{5, kA}, t0);

  EXPECT_EQ(state_of(*e).settings_.trackers,
            (std::map<uint8_t, TrackerSettings>{{5, {R::left_knee, "Rodilla", kAText}}}));
  EXPECT_EQ(state_of(*e).settings_.parked,
            (std::map<std::string, TrackerSettings>{{kBText, {R::chest, std::nullopt, kBText}}}));
  EXPECT_EQ(state_of(*e).calibration.trackers.at(5).mounting, MountingOrientation::front);
  EXPECT_EQ(state_of(*e).calibration.trackers.size(), 1u);
  EXPECT_EQ(state_of(*e).calibration.parked.at(kBText).mounting, MountingOrientation::left);
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(Notice{"Otro tracker (" + kAText + ") ocupa el lugar 6: los ajustes de " + kBText +
                                     " quedan guardados hasta que vuelva",
                                 NoticeLevel::info},
                          Notice{"Rodilla (" + kAText + ") cambió de lugar en el receptor: sus ajustes lo siguen",
                                 NoticeLevel::info}));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Tracker " + kAText + " is now on id 5: its settings follow it"));
  const TrackerState& r = state_of(*e).live_trackers.at(5);
  EXPECT_EQ(r.address, kA);
  EXPECT_EQ(r.last_link_at, t0);
  EXPECT_EQ(state_of(*e).last_link_event, t0);
  EXPECT_TRUE(state_of(*e).drift_warned.empty());
  EXPECT_TRUE(state_of(*e).dirty);
  EXPECT_EQ(model::load_settings(dir.path()), state_of(*e).settings_);
  EXPECT_EQ(model::load_calibration(dir.path()), state_of(*e).calibration);

  // B comes back on a free id and gets its settings and calibration back.
  state_of(*e).notices.clear();
  e->handle_receiver_event(input::Registration{7, kB}, t0 + seconds(1));
  EXPECT_EQ(state_of(*e).settings_.trackers.at(7), (TrackerSettings{R::chest, std::nullopt, kBText}));
  EXPECT_EQ(state_of(*e).calibration.trackers.at(7).mounting, MountingOrientation::left);
  EXPECT_TRUE(state_of(*e).settings_.parked.empty());
  EXPECT_TRUE(state_of(*e).calibration.parked.empty());
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(Notice{"Tracker 8 (" + kBText + ") cambió de lugar en el receptor: sus ajustes lo siguen",
                                 NoticeLevel::info}));
}

TEST(Intake, AReturningTrackerWhoseRoleIsTakenArrivesGeneric) {
  auto e = load_stores(std::nullopt);
  state_of(*e).settings_.parked[kAText] = {R::chest, "Pecho", kAText};
  state_of(*e).calibration.parked[kAText] = pass_through();
  state_of(*e).settings_.trackers[1] = {R::chest, std::nullopt, kBText};
  e->handle_receiver_event(input::Registration{4, kA}, t0);
  EXPECT_EQ(state_of(*e).settings_.trackers.at(4), (model::TrackerSettings{R::generic, "Pecho", kAText}));
  EXPECT_EQ(state_of(*e).settings_.trackers.at(1).role, R::chest);
  EXPECT_TRUE(state_of(*e).calibration.trackers.at(4).has_full_reset);
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(Notice{"Pecho (" + kAText +
                                     ") cambió de lugar en el receptor: sus ajustes lo siguen, sin su "
                                     "parte del cuerpo (ya la usa otro tracker)",
                                 NoticeLevel::info}));
}

TEST(Intake, RegistrationsThatMoveNothingOrLittle) {
  const struct Case {
    const char* what;
    std::function<void(Engine&)> setup;
    std::set<std::string> written;
    bool dirty;
    std::function<void(const Engine&)> check;
  } cases[] = {
      {"a new tracker on a free id",
       [](Engine&) {},
       {},
       false,
       [](const Engine& e) {
         EXPECT_TRUE(state_of(e).settings_.trackers.empty());
         EXPECT_EQ(state_of(e).live_trackers.at(3).address, kA);
       }},
      {"settings without an address take it",
       [](Engine& e) { state_of(e).settings_.trackers[3].role = R::hip; },
       {"settings.json"},
       true,
       [](const Engine& e) {
         EXPECT_EQ(state_of(e).settings_.trackers.at(3), (model::TrackerSettings{R::hip, std::nullopt, kAText}));
       }},
      {"the same tracker again",
       [](Engine& e) {
         state_of(e).settings_.trackers[3] = {R::hip, std::nullopt, kAText};
       },
       {},
       false,
       [](const Engine& e) { EXPECT_EQ(state_of(e).settings_.trackers.at(3).role, R::hip); }},
      {"an unknown tracker displaces a plain one quietly",
       [](Engine& e) {
         state_of(e).settings_.trackers[3] = {R::generic, std::nullopt, kBText};
         state_of(e).calibration.trackers[3] = pass_through();
       },
       {"settings.json", "calibration.json"},
       true,
       [](const Engine& e) {
         EXPECT_TRUE(state_of(e).settings_.trackers.empty());
         EXPECT_TRUE(state_of(e).calibration.trackers.empty());
         EXPECT_TRUE(state_of(e).settings_.parked.contains(kBText));
         EXPECT_TRUE(state_of(e).calibration.parked.contains(kBText));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto e = engine_in(dir);
    c.setup(*e);
    state_of(*e).dirty = false;
    e->handle_receiver_event(input::Registration{3, kA}, t0);
    EXPECT_EQ(stores_written(dir), c.written);
    EXPECT_EQ(state_of(*e).dirty, c.dirty);
    EXPECT_THAT(state_of(*e).notices, IsEmpty());
    EXPECT_EQ(state_of(*e).live_trackers.at(3).last_link_at, t0);
    c.check(*e);
  }
}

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
    state_of(*e).dirty = false;
    e->handle_receiver_event(s.event, t0);
    EXPECT_EQ(state_of(*e).source.pairing, s.pairing);
    EXPECT_EQ(state_of(*e).source.pairing_left, s.left);
    EXPECT_EQ(state_of(*e).source.stored, s.event.stored);
    EXPECT_EQ(state_of(*e).dirty, s.dirty);
  }
}

TEST(Intake, ReceiverStatus) {
  auto e = load_stores(std::nullopt);
  e->handle_receiver_event(input::SourceMessage{"Conecta un receptor"}, t0);
  EXPECT_THAT(state_of(*e).notices, IsEmpty());
  EXPECT_EQ(state_of(*e).source.message, "Conecta un receptor");
  EXPECT_FALSE(state_of(*e).source.connected);

  e->handle_receiver_event(input::PairingStatus{true, 3, 20}, t0);
  e->handle_receiver_event(input::Receivers{"Receptor USB"}, t0);
  e->handle_receiver_event(input::Receivers{"Receptor USB + Dock"}, t0);
  model::SourceStatus connected;
  connected.connected = true;
  connected.name = "Receptor USB + Dock";
  EXPECT_EQ(state_of(*e).source, connected);

  state_of(*e).dirty = false;
  e->handle_receiver_event(input::SourceMessage{"Sin receptor"}, t0);
  model::SourceStatus gone;
  gone.message = "Sin receptor";
  EXPECT_EQ(state_of(*e).source, gone);
  EXPECT_TRUE(state_of(*e).dirty);
  EXPECT_THAT(state_of(*e).notices,
              ElementsAre(Notice{"Receptor conectado: Receptor USB", NoticeLevel::success},
                          Notice{"Receptores conectados: Receptor USB + Dock", NoticeLevel::success},
                          Notice{"Receptor desconectado", NoticeLevel::warning}));
}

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
    auto e = load_stores(std::nullopt);
    EXPECT_TRUE(probe(*e).legs_still(t0));
    if (c.role) state_of(*e).settings_.trackers[1].role = *c.role;
    auto& contact = probe(*e).tracker_state_mut(1).contact;
    contact.last_at = t0 - seconds(c.age);
    contact.contact = c.contact;
    EXPECT_EQ(probe(*e).legs_still(t0), c.still) << (c.role ? model::name(*c.role) : "none") << " " << c.age;
  }
}

}  // namespace
}  // namespace korvane::engine
