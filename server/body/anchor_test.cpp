#include "server/body/anchor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = model::TrackerRole;
using model::RoleRotations;

constexpr float kTick = 0.005f;

struct Anchor {
  AnchorState state;
  std::optional<Quat> headset;
  bool walking = false;
  float walk_heading = 0.0f;

  // Updates every 5 ms from `from` to `to` inclusive.
  void run(int64_t from, int64_t to, const RoleRotations& rot) {
    for (int64_t ms = from; ms <= to; ms += 5) update_anchor(state, rot, headset, walking, walk_heading, at_ms(ms));
  }
  float correction(R r) const { return state.corrections.get(r).value_or(0.0f); }
};

TEST(Anchor, FirstUpdateOnlyRecordsAndStepLimitsGateCorrections) {
  struct Case {
    const char* what;
    int64_t second_ms;
    bool corrects;
  };
  const Case cases[] = {
      {"5 ms", 5, true}, {"exactly 0.1 s", 100, true}, {"above 0.1 s", 101, false}, {"no time", 0, false}};
  for (const Case& c : cases) {
    Anchor a;
    a.walking = true;
    a.walk_heading = 10.0f * kDegToRad;
    RoleRotations rot{{R::chest, Quat::identity()}};
    update_anchor(a.state, rot, std::nullopt, true, a.walk_heading, at_ms(0));
    EXPECT_EQ(a.correction(R::chest), 0.0f) << c.what;
    update_anchor(a.state, rot, std::nullopt, true, a.walk_heading, at_ms(c.second_ms));
    EXPECT_EQ(a.correction(R::chest) != 0.0f, c.corrects) << c.what;
    EXPECT_EQ(a.state.histories.find(R::chest)->samples.size(), c.second_ms >= 20 ? 2u : 1u) << c.what;
  }
}

TEST(Anchor, WalkingTurnsTheTorsoTowardTheWalkHeading) {
  for (float off : {10.0f, 40.0f}) {
    Anchor a;
    a.walking = true;
    a.walk_heading = off * kDegToRad;
    RoleRotations rot{{R::chest, Quat::identity()}};
    a.run(0, 1000, rot);
    // 200 steps of at most 0.5°/s.
    float expected = off > 30.0f ? 0.0f : 200 * 0.008726646f * kTick;
    EXPECT_NEAR(a.correction(R::chest), expected, 1e-6f) << off;
  }

  // A torso tracker tilted 30° or more is left to the other rules.
  Anchor tilted;
  tilted.walking = true;
  tilted.walk_heading = 0.1f;
  RoleRotations rot{{R::chest, rx(35)}};
  tilted.run(0, 200, rot);
  EXPECT_EQ(tilted.correction(R::chest), 0.0f);
}

TEST(Anchor, StillnessAndTheRestAfterMovement) {
  AnchorHistory h;
  for (int64_t ms = 0; ms < 1000; ms += 5) EXPECT_FALSE(record_anchor_sample(h, ry(5), at_ms(ms)));
  EXPECT_TRUE(record_anchor_sample(h, ry(5), at_ms(1000)));
  EXPECT_LE(h.samples.size(), 51u);
  h.hold_heading = 0.1f;

  // Turning by more than 0.5° ends the steady period and forgets the hold heading.
  EXPECT_FALSE(record_anchor_sample(h, ry(5.6f), at_ms(1005)));
  EXPECT_EQ(h.last_moved, at_ms(1005));
  EXPECT_FALSE(h.hold_heading.has_value());
  EXPECT_EQ(h.samples.size(), 1u);
  // The steady period starts again on the next call.
  for (int64_t ms = 1010; ms < 2010; ms += 5) EXPECT_FALSE(record_anchor_sample(h, ry(5.6f), at_ms(ms)));
  EXPECT_TRUE(record_anchor_sample(h, ry(5.6f), at_ms(2010)));

  // A lone resting tracker gets the hold rule only from 3 s after its last turn.
  Anchor a;
  a.run(0, 500, {{R::left_foot, ry(0)}});
  a.run(505, 505, {{R::left_foot, ry(2)}});
  a.run(510, 3500, {{R::left_foot, ry(2)}});
  EXPECT_FALSE(a.state.histories.find(R::left_foot)->hold_heading.has_value());
  a.run(3505, 3510, {{R::left_foot, ry(2)}});
  EXPECT_TRUE(a.state.histories.find(R::left_foot)->hold_heading.has_value());
}

TEST(Anchor, HoldRulePullsBackSmallSlidesAndRestartsOnLargeOnes) {
  Anchor a;
  RoleRotations rot{{R::left_foot, ry(20)}};
  a.run(0, 1100, rot);
  AnchorHistory& h = *a.state.histories.find(R::left_foot);
  float heading = 20.0f * kDegToRad;
  ASSERT_TRUE(h.hold_heading.has_value());
  EXPECT_NEAR(*h.hold_heading, heading, 1e-6f);
  EXPECT_EQ(a.correction(R::left_foot), 0.0f);

  h.hold_heading = heading + 1.0f * kDegToRad;  // the tracker slid 1° below its hold heading
  a.run(1105, 1105, rot);
  EXPECT_NEAR(a.correction(R::left_foot), 0.0008726646f * kTick, 1e-9f);

  float before = a.correction(R::left_foot);
  h.hold_heading = heading + 2.0f * kDegToRad;  // beyond 1.5°: the current heading becomes the hold
  a.run(1110, 1110, rot);
  EXPECT_EQ(a.correction(R::left_foot), before);
  EXPECT_NEAR(*h.hold_heading, wrap_angle(heading + before), 1e-6f);
}

TEST(Anchor, RestingWaistFollowsTheChest) {
  for (float apart : {10.0f, 30.0f}) {
    Anchor a;
    RoleRotations rot{{R::chest, ry(0)}, {R::waist, ry(apart)}};
    a.run(0, 5000, rot);
    // Stable from 1 s on (still for 1 s, never moved): 801 steps of 0.1°/s toward the chest.
    float expected = apart > 25.0f ? 0.0f : -801 * 0.1f * kDegToRad * kTick;
    EXPECT_NEAR(a.correction(R::waist), expected, 1e-5f) << apart;
    EXPECT_EQ(a.correction(R::chest), 0.0f);
  }

  // A leaning lower body is not stable: nothing is pulled.
  Anchor leaning;
  RoleRotations rot{{R::chest, ry(0)}, {R::waist, ry(10)}, {R::hip, rx(25)}};
  leaning.run(0, 2000, rot);
  EXPECT_EQ(leaning.correction(R::waist), 0.0f);
}

TEST(Anchor, DeviceReferencesForHeadAndHands) {
  Anchor a;
  a.state.left_controller = DevicePose{{0, 1, 0}, ry(0)};
  RoleRotations rot{{R::left_hand, ry(0)}};
  a.run(0, 10, rot);  // offset captured: 0
  EXPECT_TRUE(a.state.device_held.contains(R::left_hand));

  a.state.left_controller->rotation = ry(10);
  a.run(15, 15, rot);
  // Base rate 0.02°/s with a still headset.
  EXPECT_NEAR(a.correction(R::left_hand), 0.02f * kDegToRad * kTick, 1e-10f);

  // More than 20° off the captured offset: a zero step, and the hold heading is cleared each time.
  float before = a.correction(R::left_hand);
  a.state.left_controller->rotation = ry(30);
  a.state.histories.find(R::left_hand)->hold_heading = 0.0f;
  a.run(20, 20, rot);
  EXPECT_EQ(a.correction(R::left_hand), before);
  EXPECT_FALSE(a.state.histories.find(R::left_hand)->hold_heading.has_value());
  EXPECT_TRUE(a.state.device_held.contains(R::left_hand));

  // A headset looking down more than 50° is no reference: the head falls back to the hold rule.
  Anchor head;
  head.headset = rx(-60);
  head.state.headset = DevicePose{{0, 1.6f, 0}, rx(-60)};
  EXPECT_FALSE(reference_correction(head.state, R::head, 0.0f, kTick).has_value());
  head.run(0, 1100, {{R::head, ry(0)}});
  EXPECT_FALSE(head.state.reference_offsets.contains(R::head));
  EXPECT_FALSE(head.state.device_held.contains(R::head));
  EXPECT_TRUE(head.state.histories.find(R::head)->hold_heading.has_value());
}

TEST(Anchor, HeadsetSpeedRaisesTheHeadRate) {
  AnchorState s;
  s.headset = DevicePose{{0, 1.6f, 0}, ry(0)};
  update_headset_motion(s, kTick);  // no previous pose yet
  EXPECT_EQ(s.headset_angular_speed, 0.0f);
  s.headset = DevicePose{{0.01f, 1.6f, 0}, ry(1)};
  update_headset_motion(s, kTick);
  float alpha = kTick / (kTick + 0.15f);
  EXPECT_NEAR(s.headset_angular_speed, alpha * 200.0f, 1e-2f);
  EXPECT_NEAR(s.headset_linear_speed, alpha * 2.0f, 1e-4f);

  // Rate = min(1°/s, 0.1 + 0.01·turn + 0.2·move).
  s.reference_offsets.set(R::head, 0.0f);
  float dev = 10.0f * kDegToRad;
  float rate = std::min(1.0f, 0.1f + 0.01f * s.headset_angular_speed + 0.2f * s.headset_linear_speed);
  std::optional<float> step = reference_correction(s, R::head, twist_angle(ry(1)) - dev, kTick);
  ASSERT_TRUE(step.has_value());
  EXPECT_NEAR(*step, rate * kDegToRad * kTick, 1e-9f);

  s.headset.reset();
  update_headset_motion(s, kTick);
  EXPECT_FALSE(s.previous_headset.has_value());
  EXPECT_GT(s.headset_angular_speed, 0.0f);
}

TEST(Anchor, CorrectionsApplyAsYawAndStayWrapped) {
  AnchorState s;
  s.corrections.set(R::chest, 0.5f);
  RoleRotations rot{{R::chest, rx(20) * ry(10)}, {R::hip, ry(10)}};
  float before = twist_angle(*rot.find(R::chest));
  apply_heading_corrections(s, rot);
  EXPECT_NEAR(twist_angle(*rot.find(R::chest)), before + 0.5f, 1e-5f);
  EXPECT_NEAR(tilt_angle(*rot.find(R::chest)), 20.0f * kDegToRad, 1e-5f);
  EXPECT_EQ(rot.get(R::hip), ry(10));

  Anchor a;
  a.walking = true;
  a.state.corrections.set(R::chest, kPi - 1e-5f);
  a.walk_heading = wrap_angle(kPi - 1e-5f + 0.1f);  // just past the ±pi seam
  a.run(0, 500, {{R::chest, Quat::identity()}});
  float c = a.correction(R::chest);
  EXPECT_TRUE(c > -kPi && c <= kPi);
  EXPECT_LT(c, 0.0f) << "wrapped across the seam";
}

TEST(Anchor, ResetForgetsLearningButKeepsDevicePoses) {
  Anchor a;
  a.state.headset = DevicePose{{0, 1.6f, 0}, ry(0)};
  a.headset = ry(0);
  a.run(0, 50, {{R::head, ry(3)}, {R::chest, ry(0)}});
  a.state.corrections.set(R::chest, 0.2f);
  reset_anchor(a.state);
  EXPECT_TRUE(a.state.corrections.empty());
  EXPECT_TRUE(a.state.histories.empty());
  EXPECT_TRUE(a.state.reference_offsets.empty());
  EXPECT_TRUE(a.state.device_held.empty());
  EXPECT_FALSE(a.state.last_update.has_value());
  EXPECT_FALSE(a.state.previous_headset.has_value());
  EXPECT_FALSE(a.state.headset_history.has_value());
  EXPECT_TRUE(a.state.headset.has_value());

  // A role that leaves the rotations loses its history and its device flag.
  a.run(100, 110, {{R::head, ry(3)}});
  EXPECT_TRUE(a.state.device_held.contains(R::head));
  a.run(115, 115, {{R::chest, ry(0)}});
  EXPECT_FALSE(a.state.device_held.contains(R::head));
  EXPECT_EQ(a.state.histories.find(R::head), nullptr);
}

}  // namespace
}  // namespace korvane::body
