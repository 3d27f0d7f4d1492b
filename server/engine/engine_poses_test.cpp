#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server/body/proportions.h"
#include "server/engine/engine_probe.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using model::Hand;
using model::MeasureKind;
using model::NoticeLevel;
using scenario::at_ms;
using scenario::controller;
using scenario::headset_at_height;
using scenario::notice_texts;
using scenario::t0;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

DriverFeedback feedback(uint8_t version, HeadsetPose headset = headset_at_height(1.6f),
                        std::vector<ControllerPose> controllers = {}) {
  return {version, headset, std::move(controllers)};
}

TEST(EnginePoses, OutdatedDriverIsReportedOncePerVersion) {
  Engine e;
  e.apply_driver_feedback(feedback(3), t0);
  e.apply_driver_feedback(feedback(3), at_ms(10));
  ASSERT_EQ(notice_texts(e, NoticeLevel::error),
            std::vector<std::string>{
                "El driver de SteamVR está desactualizado: reinstálalo para que aparezcan los trackers"});
  e.apply_driver_feedback(feedback(4), at_ms(20));
  e.apply_driver_feedback(feedback(3), at_ms(30));
  EXPECT_EQ(notice_texts(e, NoticeLevel::error).size(), 2u);
  EXPECT_EQ(state_of(e).driver_version, 3);
  // An old driver's poses are still used.
  EXPECT_EQ(state_of(e).headset_at, at_ms(30));
}

TEST(EnginePoses, InvalidOrNonFiniteHeadsetRenewsOnlyTheLink) {
  const HeadsetPose invalid{false, {0, 1.6f, 0}, Quat::identity()};
  const HeadsetPose nan_position{true, {0, kNaN, 0}, Quat::identity()};
  const HeadsetPose infinite_rotation{true, {0, 1.6f, 0}, {0, 0, std::numeric_limits<float>::infinity(), 1}};
  for (const HeadsetPose& pose : {invalid, nan_position, infinite_rotation}) {
    Engine e;
    e.apply_driver_feedback(feedback(4, headset_at_height(1.5f)), t0);
    e.apply_driver_feedback(feedback(4, pose), at_ms(1000));
    EXPECT_EQ(state_of(e).feedback_at, at_ms(1000));
    EXPECT_EQ(state_of(e).headset_at, t0);
    EXPECT_EQ(state_of(e).headset_position.y, 1.5f);
    EXPECT_TRUE(probe(e).link_alive(at_ms(2999)));
    EXPECT_FALSE(probe(e).headset_fresh(at_ms(1000)));
    // The headset SteamVR reported once stays present while the link lives.
    EXPECT_TRUE(probe(e).headset_present(at_ms(1000)));
  }
}

TEST(EnginePoses, NonFiniteControllersAreDropped) {
  Engine e;
  e.update_controller_poses({controller(Hand::left, {kNaN, 1, 0}), controller(Hand::right, {0.3f, 1.0f, 0.0f})}, t0);
  ASSERT_EQ(state_of(e).controllers.size(), 1u);
  EXPECT_EQ(state_of(e).controllers[0].hand, Hand::right);
  EXPECT_FALSE(state_of(e).controller_slots[0].at.has_value());
  EXPECT_EQ(state_of(e).controller_slots[1].at, t0);
  EXPECT_EQ(state_of(e).controller_slots[1].position.x, 0.3f);
}

TEST(EnginePoses, ControllersFillTheirHandsSlotsAndEstimators) {
  Engine e;
  e.update_controller_poses({controller(Hand::unknown, {0, 2, 0}), controller(Hand::left, {-0.3f, 1, 0})}, t0);
  EXPECT_EQ(state_of(e).controller_slots[0].at, t0);
  EXPECT_FALSE(state_of(e).controller_slots[1].at.has_value());
  EXPECT_EQ(state_of(e).latency[1].origin, t0);
  EXPECT_FALSE(state_of(e).latency[2].origin.has_value());
  EXPECT_EQ(state_of(e).controllers_at, t0);
  EXPECT_EQ(state_of(e).controllers.size(), 2u);
  // Controllers do not renew the link: only the headset block of a feedback does.
  EXPECT_FALSE(state_of(e).feedback_at.has_value());
}

TEST(EnginePoses, HeadsetChangesThatStateShowsSetDirty) {
  Engine e;
  state_of(e).dirty = false;
  e.update_headset_pose(headset_at_height(1.6f), t0);
  EXPECT_TRUE(state_of(e).dirty);  // link and headset appeared
  EXPECT_EQ(state_of(e).latency[0].origin, t0);
  state_of(e).dirty = false;
  e.update_headset_pose(headset_at_height(1.61f), at_ms(10));
  EXPECT_FALSE(state_of(e).dirty);
  e.update_headset_pose(headset_at_height(1.61f), at_ms(600));
  EXPECT_TRUE(state_of(e).dirty);  // the headset had gone stale
}

TEST(EnginePoses, DevicesViewShowsFreshDevicesOnly) {
  Engine e;
  e.apply_driver_feedback(feedback(4, headset_at_height(1.6f), {controller(Hand::right, {0.3f, 1.0f, 0.0f})}), t0);
  state_of(e).marks.hip = 0.9f;
  probe(e).start_measurement(MeasureKind::floor, at_ms(100));

  auto view = e.devices_view(at_ms(499));
  EXPECT_EQ(view.hmd, (Vec3{0, 1.6f, 0}));
  ASSERT_EQ(view.controllers.size(), 1u);
  EXPECT_EQ(view.controllers[0].hand, Hand::right);
  EXPECT_EQ(view.controllers[0].position, (Vec3{0.3f, 1.0f, 0.0f}));
  EXPECT_EQ(view.measuring, MeasureKind::floor);
  EXPECT_EQ(view.marks.hip, 0.9f);

  view = e.devices_view(at_ms(500));
  EXPECT_FALSE(view.hmd.has_value());
  EXPECT_TRUE(view.controllers.empty());
}

struct StartCase {
  const char* what;
  bool headset;
  std::vector<ControllerPose> controllers;
  MeasureKind kind;
  const char* refusal;  // null: accepted
};

TEST(EnginePoses, MeasurementsNeedTheirDevices) {
  const auto left = controller(Hand::left, {-0.3f, 1, 0});
  const auto right = controller(Hand::right, {0.3f, 1, 0});
  const auto other = controller(Hand::unknown, {0, 1, 0});
  const std::vector<StartCase> cases = {
      {"floor without controllers", true, {}, MeasureKind::floor, "No se detecta ningún control de SteamVR"},
      {"floor with one", false, {other}, MeasureKind::floor, nullptr},
      {"height without headset", false, {left, right}, MeasureKind::height, "No se detecta el visor de SteamVR"},
      {"height", true, {}, MeasureKind::height, nullptr},
      {"arms with one", true, {left}, MeasureKind::arms, "Enciende los dos controles de SteamVR"},
      {"arms with two", false, {left, other}, MeasureKind::arms, nullptr},
      {"mark, left and unknown",
       true,
       {left, other},
       MeasureKind::hip_mark,
       "Hacen falta el visor y un control de SteamVR"},
      {"mark without headset", false, {right}, MeasureKind::hip_mark, "Hacen falta el visor y un control de SteamVR"},
      {"mark with a single unknown", true, {other}, MeasureKind::knee_mark, nullptr},
      {"mark with left and right", true, {left, right}, MeasureKind::shoulder_mark, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    if (c.headset) e.update_headset_pose(headset_at_height(1.6f), t0);
    e.update_controller_poses(c.controllers, t0);
    state_of(e).measurement = Measurement{MeasureKind::arms, at_ms(-1000), {1.0f}, {}};  // a running one
    state_of(e).dirty = false;
    probe(e).start_measurement(c.kind, at_ms(100));
    if (c.refusal) {
      EXPECT_EQ(notice_texts(e, NoticeLevel::warning).back(), c.refusal);
      ASSERT_TRUE(state_of(e).measurement.has_value());
      EXPECT_EQ(state_of(e).measurement->started_at, at_ms(-1000));
      EXPECT_EQ(state_of(e).measurement->primary.size(), 1u);
      EXPECT_FALSE(state_of(e).dirty);
    } else {
      ASSERT_TRUE(state_of(e).measurement.has_value());
      EXPECT_EQ(state_of(e).measurement->kind, c.kind);
      EXPECT_EQ(state_of(e).measurement->started_at, at_ms(100));
      EXPECT_TRUE(state_of(e).measurement->primary.empty());
      EXPECT_TRUE(state_of(e).dirty);
    }
  }
}

TEST(EnginePoses, StaleControllerListRefusesTheFloor) {
  Engine e;
  e.update_controller_poses({controller(Hand::left, {0, 0, 0})}, t0);
  probe(e).start_measurement(MeasureKind::floor, at_ms(500));
  EXPECT_FALSE(state_of(e).measurement.has_value());
}

// Runs a measurement: starts it at t0 with fresh devices, then every 10 ms gives the headset at
// `head` and the controllers of `sample(i)`, for `count` samples; completes it at 0.7 s.
template <class Sample>
void run_measurement(Engine& e, MeasureKind kind, int count, float head, Sample sample) {
  e.update_headset_pose(headset_at_height(head), t0);
  e.update_controller_poses(sample(0), t0);
  probe(e).start_measurement(kind, t0);
  ASSERT_TRUE(state_of(e).measurement.has_value()) << state_of(e).notices.back().message;
  for (int i = 0; i < count; ++i) {
    e.update_headset_pose(headset_at_height(head), at_ms(10 * (i + 1)));
    e.update_controller_poses(sample(i), at_ms(10 * (i + 1)));
  }
  probe(e).complete_measurement(at_ms(699));
  ASSERT_TRUE(state_of(e).measurement.has_value());
  probe(e).complete_measurement(at_ms(700));
  EXPECT_FALSE(state_of(e).measurement.has_value());
}

auto constant_pair(float y) {
  return [y](int) {
    return std::vector<ControllerPose>{controller(Hand::left, {-0.5f, y + 0.2f, 0}),
                                       controller(Hand::right, {0.5f, y, 0})};
  };
}

TEST(EnginePoses, FloorMeasurementNotices) {
  struct Case {
    float floor;
    NoticeLevel level;
    const char* text;
  };
  for (const Case& c :
       {Case{-0.03f, NoticeLevel::success, "Suelo medido (-3.0 cm)"},
        Case{0.06f, NoticeLevel::warning, "Suelo medido a +6.0 cm del suelo de SteamVR: revisa el room setup"},
        Case{0.0f, NoticeLevel::success, "Suelo medido (+0.0 cm)"}}) {
    Engine e;
    run_measurement(e, MeasureKind::floor, 10, 1.6f, constant_pair(c.floor));
    EXPECT_EQ(state_of(e).settings_.floor_offset, c.floor);
    ASSERT_EQ(state_of(e).notices.size(), 1u);
    EXPECT_EQ(state_of(e).notices[0], (Notice{c.text, c.level}));
  }
}

TEST(EnginePoses, MeasurementTakesTheUpperMiddleSample) {
  Engine e;
  const float ys[] = {0.05f, 0.01f, 0.04f, 0.02f, 0.06f, 0.03f};
  run_measurement(e, MeasureKind::floor, 6, 1.6f, [&](int i) { return constant_pair(ys[i])(i); });
  EXPECT_EQ(state_of(e).settings_.floor_offset, 0.04f);
}

TEST(EnginePoses, TooFewSamplesCancel) {
  Engine e;
  state_of(e).dirty = false;
  run_measurement(e, MeasureKind::floor, 3, 1.6f, constant_pair(0.0f));  // 4 samples with the start
  EXPECT_EQ(state_of(e).notices.back(),
            (Notice{"Medición cancelada: SteamVR dejó de enviar datos", NoticeLevel::warning}));
  EXPECT_EQ(state_of(e).settings_.floor_offset, 0.0f);
  EXPECT_TRUE(state_of(e).dirty);
}

TEST(EnginePoses, HeightMeasurementScalesTheWholeBody) {
  Engine e;
  state_of(e).settings_.floor_offset = 0.0f;
  state_of(e).settings_.body_fit.last = model::BodyFitReport{};
  run_measurement(e, MeasureKind::height, 10, 1.6f, [](int) { return std::vector<ControllerPose>{}; });
  float h = 1.6f / 0.935f;
  EXPECT_NEAR(state_of(e).settings_.body.height, 1.711f, 5e-4f);
  EXPECT_EQ(state_of(e).settings_.body.height, h);
  EXPECT_EQ(state_of(e).settings_.body.lower_spine, h * 0.115f);
  EXPECT_EQ(state_of(e).settings_.body.lower_arm, h * 0.15f);
  EXPECT_FALSE(state_of(e).settings_.body_fit.last.has_value());
  EXPECT_EQ(state_of(e).notices.back(), (Notice{"Altura calibrada: 171 cm", NoticeLevel::success}));
}

TEST(EnginePoses, HeightIsClampedAndMeasuredFromTheFloor) {
  Engine e;
  state_of(e).settings_.floor_offset = 0.5f;
  run_measurement(e, MeasureKind::height, 10, 1.2f, [](int) { return std::vector<ControllerPose>{}; });
  EXPECT_EQ(state_of(e).settings_.body.height, 1.0f);
  EXPECT_EQ(state_of(e).notices.back().message, "Altura calibrada: 100 cm");
}

auto span_of(float width) {
  return [width](int) {
    return std::vector<ControllerPose>{controller(Hand::left, {-width / 2, 1.4f, 0}),
                                       controller(Hand::right, {width / 2, 1.4f, 0})};
  };
}

TEST(EnginePoses, ArmSpanSetsBothArmLengths) {
  Engine e;
  state_of(e).settings_.body.shoulder_width = 0.374f;
  run_measurement(e, MeasureKind::arms, 10, 1.6f, span_of(1.7f));
  EXPECT_NEAR(state_of(e).settings_.body.upper_arm, 0.3097f, 1e-4f);
  EXPECT_NEAR(state_of(e).settings_.body.lower_arm, 0.2733f, 1e-4f);
  EXPECT_EQ(state_of(e).notices.back(), (Notice{"Brazos calibrados: 58 cm hombro a muñeca", NoticeLevel::success}));
}

TEST(EnginePoses, ShortArmSpanIsRefused) {
  Engine e;
  state_of(e).settings_.body.shoulder_width = 0.374f;
  const auto before = state_of(e).settings_.body;
  run_measurement(e, MeasureKind::arms, 10, 1.6f, span_of(0.8f));
  EXPECT_EQ(state_of(e).settings_.body, before);
  EXPECT_EQ(state_of(e).notices.back(),
            (Notice{"Medición de brazos descartada (80 cm entre controles): extiende bien los brazos en cruz",
                    NoticeLevel::warning}));
}

auto right_hand_at(float y) {
  return [y](int) { return std::vector<ControllerPose>{controller(Hand::right, {0.2f, y, 0})}; };
}

TEST(EnginePoses, ThreeMarksMeasureTheBody) {
  Engine e;
  state_of(e).settings_.floor_offset = 0.01f;
  state_of(e).settings_.body.upper_arm = 0.33f;
  state_of(e).settings_.body_fit.last = model::BodyFitReport{};
  run_measurement(e, MeasureKind::knee_mark, 10, 1.61f, right_hand_at(0.50f));
  EXPECT_EQ(state_of(e).notices.back(), (Notice{"Rodilla: 49 cm del suelo", NoticeLevel::info}));
  EXPECT_EQ(state_of(e).marks.knee, 0.50f - 0.01f);
  run_measurement(e, MeasureKind::shoulder_mark, 10, 1.61f, right_hand_at(1.46f));
  EXPECT_EQ(state_of(e).notices.back().message, "Hombro: 145 cm del suelo");
  EXPECT_EQ(state_of(e).head_heights.size(), 2u);
  run_measurement(e, MeasureKind::hip_mark, 10, 1.61f, right_hand_at(0.92f));

  auto expected = body::proportions_from_height(1.61f - 0.01f, 0.50f - 0.01f, 0.92f - 0.01f, 1.46f - 0.01f);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(state_of(e).settings_.body.upper_leg, expected->upper_leg);
  EXPECT_EQ(state_of(e).settings_.body.shoulder_width, expected->shoulder_width);
  EXPECT_EQ(state_of(e).settings_.body.upper_arm, 0.33f);
  EXPECT_EQ(state_of(e).settings_.body.lower_arm, model::BodyProportions{}.lower_arm);
  EXPECT_FALSE(state_of(e).settings_.body_fit.last.has_value());
  EXPECT_EQ(state_of(e).notices.back(),
            (Notice{"Cuerpo medido: muslo 42 cm, pierna 42 cm, torso 59 cm", NoticeLevel::success}));
  EXPECT_EQ(state_of(e).marks, model::BodyMarks{});
  EXPECT_TRUE(state_of(e).head_heights.empty());
}

TEST(EnginePoses, MarksThatDoNotFitAreRefused) {
  Engine e;
  const auto before = state_of(e).settings_.body;
  run_measurement(e, MeasureKind::knee_mark, 10, 1.6f, right_hand_at(0.2f));
  run_measurement(e, MeasureKind::hip_mark, 10, 1.6f, right_hand_at(0.9f));
  run_measurement(e, MeasureKind::shoulder_mark, 10, 1.6f, right_hand_at(1.45f));
  EXPECT_EQ(state_of(e).settings_.body, before);
  EXPECT_EQ(state_of(e).notices.back(),
            (Notice{"Medidas descartadas: no cuadran con tu altura. Mide el suelo y repite tocando "
                    "bien cada punto, de pie y derecho",
                    NoticeLevel::warning}));
  EXPECT_EQ(state_of(e).marks, model::BodyMarks{});
}

TEST(EnginePoses, MarksWithoutHeadsetSamplesClearSilently) {
  Engine e;
  const auto before = state_of(e).settings_.body;
  for (auto [kind, y] : {std::pair{MeasureKind::knee_mark, 0.49f}, std::pair{MeasureKind::hip_mark, 0.91f},
                         std::pair{MeasureKind::shoulder_mark, 1.45f}}) {
    // The headset is seen at the start only: the samples come from the controller alone.
    e.update_headset_pose(headset_at_height(1.6f), t0);
    e.update_controller_poses(right_hand_at(y)(0), t0);
    probe(e).start_measurement(kind, t0);
    for (int i = 1; i <= 10; ++i) e.update_controller_poses(right_hand_at(y)(i), at_ms(10 * i));
    probe(e).complete_measurement(at_ms(700));
  }
  EXPECT_EQ(state_of(e).notices.size(), 3u);  // the three marks, nothing more
  EXPECT_EQ(state_of(e).marks, model::BodyMarks{});
  EXPECT_EQ(state_of(e).settings_.body, before);
}

}  // namespace
}  // namespace korvane::engine
