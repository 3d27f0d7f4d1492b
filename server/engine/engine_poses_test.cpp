/*
 * Tests the SteamVR side of the engine through its public calls alone: driver feedback and its
 * version notice, dropping invalid or non-finite poses, the hands' controller slots, when the
 * state is marked changed, how long devices stay in the devices view, which devices each
 * measurement needs, and the result of each measurement kind. Most tests go through
 * run_measurement. It gives fresh devices, starts the measurement with the page's command, feeds
 * samples 10 ms apart and then ticks across the 0.7 s boundary. Each test builds its own Engine,
 * either default or from stored records, and times are offsets from t0.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server/body/proportions.h"
#include "server/engine/engine_test_support.h"

namespace korvane::engine {
namespace {

using namespace korvane::engine::engine_testing;
using model::Hand;
using model::MeasureKind;
using model::NoticeLevel;
using scenario::at_ms;
using scenario::controller;
using scenario::headset_at_height;
using scenario::notice_texts;
using scenario::t0;

// Putting this into a position or rotation makes a pose non-finite, so the engine drops it on
// arrival.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Driver protocol 4 is the oldest the engine accepts without an error notice. The defaults give a
// headset 1.6 m up and no controllers.
DriverFeedback feedback(uint8_t version, HeadsetPose headset = headset_at_height(1.6f),
                        std::vector<ControllerPose> controllers = {}) {
  return {version, headset, std::move(controllers)};
}

// The page's command that starts a measurement of `kind`.
model::Command measure(MeasureKind kind) {
  // The default branch covers the three mark kinds. There measured_mark names the body mark, and
  // the dereference relies on kind being one of them.
  switch (kind) {
    case MeasureKind::floor:
      return model::cmd::MeasureFloor{};
    case MeasureKind::height:
      return model::cmd::MeasureHeight{};
    case MeasureKind::arms:
      return model::cmd::MeasureArms{};
    default:
      return model::cmd::MeasureMark{*model::measured_mark(kind)};
  }
}

// Empty while no measurement is running, because devices_view fills measuring only from a running
// one.
std::optional<MeasureKind> measuring(const Engine& e, Instant now) { return e.devices_view(now).measuring; }

// Runs a measurement: starts it at `start` with fresh devices, then every 10 ms gives the headset
// at `head` and the controllers of `sample(i)`, for `count` samples; the tick completes it 0.7 s
// after the start.
template <class Sample>
void run_measurement(Engine& e, MeasureKind kind, int count, float head, Sample sample, Instant start = t0) {
  // These poses arrive before the command, so no measurement is running yet and they only make the
  // devices fresh. They are not samples: a run with count samples collects exactly count of them.
  e.update_headset_pose(headset_at_height(head), start);
  e.update_controller_poses(sample(0), start);
  e.apply_command(measure(kind), start);
  // A failed ASSERT here returns from this helper only, and the calling test goes on.
  ASSERT_EQ(measuring(e, start), kind);
  // Sample i arrives at start + 10·(i + 1) ms, so 10 samples are all in by 100 ms, well inside the
  // 700 ms window.
  for (int i = 0; i < count; ++i) {
    e.update_headset_pose(headset_at_height(head), start + millis(10 * (i + 1)));
    e.update_controller_poses(sample(i), start + millis(10 * (i + 1)));
  }
  // At 699 ms less than kMeasureTime has passed, so completion returns early. At 700 ms the
  // elapsed time reaches it and the result is applied.
  e.update(start + millis(699));
  ASSERT_EQ(measuring(e, start + millis(699)), kind);
  e.update(start + millis(700));
  EXPECT_FALSE(measuring(e, start + millis(700)));
}

auto right_hand_at(float y) {
  // Only one controller is listed and it is the right hand, so mark_controller picks it for the
  // mark samples.
  return [y](int) { return std::vector<ControllerPose>{controller(Hand::right, {0.2f, y, 0})}; };
}

TEST(EnginePoses, OutdatedDriverIsReportedOncePerVersion) {
  Engine e;
  // The first feedback changes the known version from none to 3, which is below 4 and raises the
  // error. The second, with the same version, raises nothing.
  e.apply_driver_feedback(feedback(3), t0);
  e.apply_driver_feedback(feedback(3), at_ms(10));
  ASSERT_EQ(notice_texts(e.take_notices(), NoticeLevel::error),
            std::vector<std::string>{
                "El driver de SteamVR está desactualizado: reinstálalo para que aparezcan los trackers"});
  // Version 4 replaces the known version without a notice. The 3 that follows is a change again,
  // so exactly one more error comes out.
  e.apply_driver_feedback(feedback(4), at_ms(20));
  e.apply_driver_feedback(feedback(3), at_ms(30));
  EXPECT_EQ(notice_texts(e.take_notices(), NoticeLevel::error).size(), 1u);
  // Version 3 is the one known now: told once.
  e.apply_driver_feedback(feedback(3), at_ms(40));
  EXPECT_TRUE(e.take_notices().empty());
  // An old driver's poses are still used.
  EXPECT_EQ(e.steamvr_link().headset_at, at_ms(40));
}

TEST(EnginePoses, InvalidOrNonFiniteHeadsetRenewsOnlyTheLink) {
  const HeadsetPose invalid{false, {0, 1.6f, 0}, Quat::identity()};
  const HeadsetPose nan_position{true, {0, kNaN, 0}, Quat::identity()};
  const HeadsetPose infinite_rotation{true, {0, 1.6f, 0}, {0, 0, std::numeric_limits<float>::infinity(), 1}};
  // Each pose is either flagged invalid or carries a NaN or an infinity. The engine must treat all
  // three alike: feedback_at moves to 1000 ms while headset_at stays at t0.
  for (const HeadsetPose& pose : {invalid, nan_position, infinite_rotation}) {
    Engine e;
    e.apply_driver_feedback(feedback(4, headset_at_height(1.5f)), t0);
    e.apply_driver_feedback(feedback(4, pose), at_ms(1000));
    const SteamVrLinkView link = e.steamvr_link();
    EXPECT_EQ(link.feedback_at, at_ms(1000));
    EXPECT_EQ(link.headset_at, t0);
    // The test expects the link to stay alive 1999 ms after the last feedback.
    EXPECT_TRUE(link_alive(link.feedback_at, at_ms(2999)));
    // A pose last accepted 1000 ms ago is past kPoseFresh.
    EXPECT_FALSE(headset_fresh(link.headset_at, at_ms(1000)));
    // The headset SteamVR reported once stays present while the link lives, where it was.
    EXPECT_TRUE(headset_present(link.feedback_at, link.headset_at, at_ms(1000)));
    ASSERT_TRUE(e.head_output(at_ms(1000)));
    // The head output keeps the last accepted position (1.5 m), not the 1.6 m of the rejected
    // pose.
    EXPECT_EQ(e.head_output(at_ms(1000))->position.y, 1.5f);
  }
}

// The solved body of an engine that got the headset and then `controllers` at t0: the controllers
// that fill a hand's slot pull that arm towards them.
body::SkeletonOutput body_with(std::vector<ControllerPose> controllers) {
  // The skeleton is solved at the same instant the poses arrive, so every slot filled here is
  // fresh.
  Engine e;
  e.update_headset_pose(headset_at_height(1.6f), t0);
  e.update_controller_poses(std::move(controllers), t0);
  return e.output_frame(t0);
}

TEST(EnginePoses, NonFiniteControllersAreDropped) {
  Engine e;
  e.update_controller_poses({controller(Hand::left, {kNaN, 1, 0}), controller(Hand::right, {0.3f, 1.0f, 0.0f})}, t0);
  const auto listed = e.devices_view(t0).controllers;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].hand, Hand::right);
  // Only the right hand's slot is filled, with the right controller.
  const auto right = controller(Hand::right, {0.3f, 1.0f, 0.0f});
  // The NaN left controller is removed before slots are filled, so the left slot stays empty and
  // the bodies match.
  EXPECT_EQ(body_with({controller(Hand::left, {kNaN, 1, 0}), right}), body_with({right}));
  EXPECT_NE(body_with({right}), body_with({}));
  // A right controller 10 cm closer in gives a different body, so the equality above cannot come
  // from output that ignores controller positions.
  EXPECT_NE(body_with({right}), body_with({controller(Hand::right, {0.2f, 1.0f, 0.0f})}));
}

TEST(EnginePoses, ControllersFillTheirHandsSlotsAndEstimators) {
  const auto left = controller(Hand::left, {-0.3f, 1, 0});
  // Hand::unknown has no slot, so adding such a controller leaves the solved body as the left one
  // alone makes it.
  EXPECT_EQ(body_with({controller(Hand::unknown, {0, 2, 0}), left}), body_with({left}));
  EXPECT_NE(body_with({left}), body_with({}));
  // The hand's slot and its estimator.
  EXPECT_EQ(controller_slot(Hand::left), 0u);
  EXPECT_EQ(controller_slot(Hand::right), 1u);
  EXPECT_FALSE(controller_slot(Hand::unknown));
  Engine e;
  e.update_controller_poses({controller(Hand::unknown, {0, 2, 0}), left}, t0);
  // The unknown-hand controller is still listed in the devices view. The whole list counts as
  // fresh at 499 ms and stale at 500 ms.
  EXPECT_EQ(e.devices_view(t0 + millis(499)).controllers.size(), 2u);
  EXPECT_TRUE(e.devices_view(t0 + millis(500)).controllers.empty());
  // Controllers do not renew the link: only the headset block of a feedback does.
  EXPECT_FALSE(e.steamvr_link().feedback_at.has_value());
}

TEST(EnginePoses, HeadsetChangesThatStateShowsSetDirty) {
  Engine e;
  // This clears the flag left from construction, so only the updates below can set it.
  e.take_state_changed();
  e.update_headset_pose(headset_at_height(1.6f), t0);
  EXPECT_TRUE(e.take_state_changed());  // link and headset appeared
  // 10 ms later link liveness and freshness are unchanged, and the shown latency is too, so dirty
  // stays false.
  e.update_headset_pose(headset_at_height(1.61f), at_ms(10));
  EXPECT_FALSE(e.take_state_changed());
  // 590 ms after the last pose, was_fresh is false before this update and true after it.
  e.update_headset_pose(headset_at_height(1.61f), at_ms(600));
  EXPECT_TRUE(e.take_state_changed());  // the headset had gone stale
}

TEST(EnginePoses, DevicesViewShowsFreshDevicesOnly) {
  Engine e;
  // A hip mark taken before.
  run_measurement(e, MeasureKind::hip_mark, 10, 1.6f, right_hand_at(0.9f), at_ms(-2000));
  e.apply_driver_feedback(feedback(4, headset_at_height(1.6f), {controller(Hand::right, {0.3f, 1.0f, 0.0f})}), t0);
  // Nothing ticks after this, so the floor measurement is still running in both views below.
  e.apply_command(measure(MeasureKind::floor), at_ms(100));

  auto view = e.devices_view(at_ms(499));
  EXPECT_EQ(view.hmd, (Vec3{0, 1.6f, 0}));
  ASSERT_EQ(view.controllers.size(), 1u);
  EXPECT_EQ(view.controllers[0].hand, Hand::right);
  EXPECT_EQ(view.controllers[0].position, (Vec3{0.3f, 1.0f, 0.0f}));
  EXPECT_EQ(view.measuring, MeasureKind::floor);
  // Marks persist between measurements until all three are taken.
  EXPECT_EQ(view.marks.hip, 0.9f);

  // 500 ms after t0 both the headset and the controller list count as stale. The view drops them
  // but keeps measuring and marks.
  view = e.devices_view(at_ms(500));
  EXPECT_FALSE(view.hmd.has_value());
  EXPECT_TRUE(view.controllers.empty());
}

struct StartCase {
  const char* what;
  bool headset;
  std::vector<ControllerPose> controllers;
  MeasureKind kind;
  // The warning text the start must give.
  const char* refusal;  // null: accepted
};

TEST(EnginePoses, MeasurementsNeedTheirDevices) {
  const auto left = controller(Hand::left, {-0.3f, 1, 0});
  const auto right = controller(Hand::right, {0.3f, 1, 0});
  const auto other = controller(Hand::unknown, {0, 1, 0});
  // Floor takes any listed controller, whatever its hand; height needs only a fresh headset. Arms
  // needs exactly two listed controllers, and a mark needs the headset plus a right-hand
  // controller or a sole one. So left plus unknown is refused.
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
    // An arm measurement running since -1 s, with too few samples to complete.
    e.update_controller_poses({controller(Hand::left, {-0.8f, 1, 0}), controller(Hand::right, {0.8f, 1, 0})},
                              at_ms(-1000));
    // The list given at -1000 ms is fresh at that instant, so arms starts. Later only the t0 list
    // can add a sample, which is at most one and far below the five needed.
    e.apply_command(measure(MeasureKind::arms), at_ms(-1000));
    ASSERT_EQ(measuring(e, at_ms(-1000)), MeasureKind::arms);
    if (c.headset) e.update_headset_pose(headset_at_height(1.6f), t0);
    e.update_controller_poses(c.controllers, t0);
    // Clearing the flag and the notices leaves only what the tested command produces.
    e.take_state_changed();
    e.take_notices();
    e.apply_command(measure(c.kind), at_ms(100));
    if (c.refusal) {
      EXPECT_EQ(notice_texts(e.take_notices(), NoticeLevel::warning).back(), c.refusal);
      EXPECT_FALSE(e.take_state_changed());
      // The running one goes on: past its 0.7 s it ends, cut short.
      EXPECT_EQ(measuring(e, at_ms(100)), MeasureKind::arms);
      // 101 ms is 1101 ms after the arms start, past 700 ms, so it completes. With fewer than five
      // samples it is cancelled.
      e.update(at_ms(101));
      EXPECT_EQ(e.take_notices().back().message, "Medición cancelada: SteamVR dejó de enviar datos");
    } else {
      EXPECT_EQ(measuring(e, at_ms(100)), c.kind);
      EXPECT_TRUE(e.take_state_changed());
      // The new one started at 100 ms, from no samples: it runs on.
      e.update(at_ms(799));
      EXPECT_EQ(measuring(e, at_ms(799)), c.kind);
    }
  }
}

TEST(EnginePoses, StaleControllerListRefusesTheFloor) {
  Engine e;
  e.update_controller_poses({controller(Hand::left, {0, 0, 0})}, t0);
  // 500 ms after t0 the list is stale, so count is 0 and the floor is refused like having no
  // controllers.
  e.apply_command(measure(MeasureKind::floor), at_ms(500));
  EXPECT_FALSE(measuring(e, at_ms(500)));
}

auto constant_pair(float y) {
  return [y](int) {
    // The left controller sits 0.2 m above the right, so the floor sample, the lowest y, is always
    // the right one's y.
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
  // |floor| above 0.05 m gives a warning, otherwise success. The text always carries a sign and
  // one decimal in cm, so 0 becomes "+0.0".
  for (const Case& c :
       {Case{-0.03f, NoticeLevel::success, "Suelo medido (-3.0 cm)"},
        Case{0.06f, NoticeLevel::warning, "Suelo medido a +6.0 cm del suelo de SteamVR: revisa el room setup"},
        Case{0.0f, NoticeLevel::success, "Suelo medido (+0.0 cm)"}}) {
    Engine e;
    run_measurement(e, MeasureKind::floor, 10, 1.6f, constant_pair(c.floor));
    EXPECT_EQ(e.settings().floor_offset, c.floor);
    const auto notices = e.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{c.text, c.level}));
  }
}

TEST(EnginePoses, MeasurementTakesTheUpperMiddleSample) {
  Engine e;
  const float ys[] = {0.05f, 0.01f, 0.04f, 0.02f, 0.06f, 0.03f};
  // Sorted, the six samples are 0.01 to 0.06. Index 6 / 2 = 3 holds 0.04, the upper of the two
  // middle values.
  run_measurement(e, MeasureKind::floor, 6, 1.6f, [&](int i) { return constant_pair(ys[i])(i); });
  EXPECT_EQ(e.settings().floor_offset, 0.04f);
}

TEST(EnginePoses, TooFewSamplesCancel) {
  Engine e;
  e.take_state_changed();
  // Three samples are below kMeasureMinSamples (5), so the run is cancelled. The floor offset
  // stays at 0 and dirty is still set.
  run_measurement(e, MeasureKind::floor, 3, 1.6f, constant_pair(0.0f));  // 4 samples with the start
  EXPECT_EQ(e.take_notices().back(),
            (Notice{"Medición cancelada: SteamVR dejó de enviar datos", NoticeLevel::warning}));
  EXPECT_EQ(e.settings().floor_offset, 0.0f);
  EXPECT_TRUE(e.take_state_changed());
}

TEST(EnginePoses, HeightMeasurementScalesTheWholeBody) {
  StoredRecords records;
  records.settings.floor_offset = 0.0f;
  records.settings.body_fit.last = model::BodyFitReport{};
  auto owned = engine_from(std::move(records));
  Engine& e = *owned;
  run_measurement(e, MeasureKind::height, 10, 1.6f, [](int) { return std::vector<ControllerPose>{}; });
  // The height is the headset height over the floor divided by kHeadsetShare. This case expects a
  // share of 0.935: (1.6 - 0) / 0.935 ≈ 1.711 m. The whole proportion set is rebuilt from that
  // height.
  float h = 1.6f / 0.935f;
  EXPECT_NEAR(e.settings().body.height, 1.711f, 5e-4f);
  EXPECT_EQ(e.settings().body.height, h);
  EXPECT_EQ(e.settings().body.lower_spine, h * 0.115f);
  EXPECT_EQ(e.settings().body.lower_arm, h * 0.15f);
  // A new height clears the last body-fit report.
  EXPECT_FALSE(e.settings().body_fit.last.has_value());
  EXPECT_EQ(e.take_notices().back(), (Notice{"Altura calibrada: 171 cm", NoticeLevel::success}));
}

TEST(EnginePoses, HeightIsClampedAndMeasuredFromTheFloor) {
  StoredRecords records;
  records.settings.floor_offset = 0.5f;
  auto owned = engine_from(std::move(records));
  Engine& e = *owned;
  // (1.2 - 0.5) / 0.935 ≈ 0.749 m is below the minimum, and the test expects the clamp to give 1.0
  // m.
  run_measurement(e, MeasureKind::height, 10, 1.2f, [](int) { return std::vector<ControllerPose>{}; });
  EXPECT_EQ(e.settings().body.height, 1.0f);
  EXPECT_EQ(e.take_notices().back().message, "Altura calibrada: 100 cm");
}

auto span_of(float width) {
  return [width](int) {
    // Both controllers are at the same height, so their distance is exactly width.
    return std::vector<ControllerPose>{controller(Hand::left, {-width / 2, 1.4f, 0}),
                                       controller(Hand::right, {width / 2, 1.4f, 0})};
  };
}

std::unique_ptr<Engine> with_shoulders(float width) {
  StoredRecords records;
  records.settings.body.shoulder_width = width;
  return engine_from(std::move(records));
}

TEST(EnginePoses, ArmSpanSetsBothArmLengths) {
  auto owned = with_shoulders(0.374f);
  Engine& e = *owned;
  // arm = (1.7 - 0.374) · 0.5 - 0.08 = 0.583 m. That gives upper 0.583 · 0.53125 ≈ 0.3097 and
  // lower 0.583 · 0.46875 ≈ 0.2733, shown together as 58 cm.
  run_measurement(e, MeasureKind::arms, 10, 1.6f, span_of(1.7f));
  EXPECT_NEAR(e.settings().body.upper_arm, 0.3097f, 1e-4f);
  EXPECT_NEAR(e.settings().body.lower_arm, 0.2733f, 1e-4f);
  EXPECT_EQ(e.take_notices().back(), (Notice{"Brazos calibrados: 58 cm hombro a muñeca", NoticeLevel::success}));
}

TEST(EnginePoses, ShortArmSpanIsRefused) {
  auto owned = with_shoulders(0.374f);
  Engine& e = *owned;
  const auto before = e.settings().body;
  // (0.8 - 0.374) · 0.5 - 0.08 = 0.133 m, below the 0.3 m minimum. The notice shows the raw 80 cm
  // between controllers.
  run_measurement(e, MeasureKind::arms, 10, 1.6f, span_of(0.8f));
  EXPECT_EQ(e.settings().body, before);
  EXPECT_EQ(e.take_notices().back(),
            (Notice{"Medición de brazos descartada (80 cm entre controles): extiende bien los brazos en cruz",
                    NoticeLevel::warning}));
}

TEST(EnginePoses, ThreeMarksMeasureTheBody) {
  StoredRecords records;
  records.settings.floor_offset = 0.01f;
  records.settings.body.upper_arm = 0.33f;
  records.settings.body_fit.last = model::BodyFitReport{};
  auto owned = engine_from(std::move(records));
  Engine& e = *owned;
  // Each mark is the controller height minus the 0.01 m floor: 0.50 becomes 0.49 m, shown as 49
  // cm. The headset samples add a head height of 1.60 m per mark.
  run_measurement(e, MeasureKind::knee_mark, 10, 1.61f, right_hand_at(0.50f));
  EXPECT_EQ(e.take_notices().back(), (Notice{"Rodilla: 49 cm del suelo", NoticeLevel::info}));
  EXPECT_EQ(e.devices_view(t0).marks.knee, 0.50f - 0.01f);
  run_measurement(e, MeasureKind::shoulder_mark, 10, 1.61f, right_hand_at(1.46f), t0 + seconds(1));
  EXPECT_EQ(e.take_notices().back().message, "Hombro: 145 cm del suelo");
  // The third mark completes the set, and the body is measured from the median head height of the
  // three marks.
  run_measurement(e, MeasureKind::hip_mark, 10, 1.61f, right_hand_at(0.92f), t0 + seconds(2));

  // The standing height is the headset's height during the marks.
  auto expected = body::proportions_from_height(1.61f - 0.01f, 0.50f - 0.01f, 0.92f - 0.01f, 1.46f - 0.01f);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(e.settings().body.upper_leg, expected->upper_leg);
  EXPECT_EQ(e.settings().body.shoulder_width, expected->shoulder_width);
  // The marks do not change arm lengths: the stored upper arm stays 0.33 m and the lower arm keeps
  // its default.
  EXPECT_EQ(e.settings().body.upper_arm, 0.33f);
  EXPECT_EQ(e.settings().body.lower_arm, model::BodyProportions{}.lower_arm);
  EXPECT_FALSE(e.settings().body_fit.last.has_value());
  EXPECT_EQ(e.take_notices().back(),
            (Notice{"Cuerpo medido: muslo 42 cm, pierna 42 cm, torso 59 cm", NoticeLevel::success}));
  // After a complete set, marks and head heights are both reset.
  EXPECT_EQ(e.devices_view(t0 + seconds(3)).marks, model::BodyMarks{});
  // The next set starts from nothing: one mark alone measures no body.
  run_measurement(e, MeasureKind::knee_mark, 10, 1.61f, right_hand_at(0.50f), t0 + seconds(3));
  EXPECT_EQ(e.take_notices().back(), (Notice{"Rodilla: 49 cm del suelo", NoticeLevel::info}));
}

TEST(EnginePoses, MarksThatDoNotFitAreRefused) {
  Engine e;
  const auto before = e.settings().body;
  // With this knee height, proportions_from_height rejects the set: the body is unchanged and the
  // marks are still cleared.
  run_measurement(e, MeasureKind::knee_mark, 10, 1.6f, right_hand_at(0.2f));
  run_measurement(e, MeasureKind::hip_mark, 10, 1.6f, right_hand_at(0.9f), t0 + seconds(1));
  run_measurement(e, MeasureKind::shoulder_mark, 10, 1.6f, right_hand_at(1.45f), t0 + seconds(2));
  EXPECT_EQ(e.settings().body, before);
  EXPECT_EQ(e.take_notices().back(),
            (Notice{"Medidas descartadas: no cuadran con tu altura. Mide el suelo y repite tocando "
                    "bien cada punto, de pie y derecho",
                    NoticeLevel::warning}));
  EXPECT_EQ(e.devices_view(t0 + seconds(3)).marks, model::BodyMarks{});
}

TEST(EnginePoses, MarksWithoutHeadsetSamplesClearSilently) {
  Engine e;
  const auto before = e.settings().body;
  Instant start = t0;
  for (auto [kind, y] : {std::pair{MeasureKind::knee_mark, 0.49f}, std::pair{MeasureKind::hip_mark, 0.91f},
                         std::pair{MeasureKind::shoulder_mark, 1.45f}}) {
    // The headset is seen at the start only: the samples come from the controller alone.
    e.update_headset_pose(headset_at_height(1.6f), start);
    e.update_controller_poses(right_hand_at(y)(0), start);
    e.apply_command(measure(kind), start);
    // Each mark gets its ten samples from the controller alone, so head_heights stays empty. When
    // the set completes, the marks are dropped without measuring or warning.
    for (int i = 1; i <= 10; ++i) e.update_controller_poses(right_hand_at(y)(i), start + millis(10 * i));
    e.update(start + millis(700));
    start += seconds(1);
  }
  EXPECT_EQ(e.take_notices().size(), 3u);  // the three marks, nothing more
  EXPECT_EQ(e.devices_view(start).marks, model::BodyMarks{});
  EXPECT_EQ(e.settings().body, before);
}

}  // namespace
}  // namespace korvane::engine
