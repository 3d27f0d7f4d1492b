/*
 * Drives blend_continuity through a Fixture that keeps one ContinuityState and turns millisecond
 * times into instants. The tests cover new roles passing unchanged, held-to-live comebacks fading
 * out, the strict 60° report threshold, live-to-held blending without a report, dropping entries
 * of missing roles, and time running backwards.
 */
#include "server/body/continuity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/rotation.h"
#include "server/body/test_support.h"

namespace korvane::body {
namespace {

using namespace korvane::body::testing;
using R = model::TrackerRole;
using model::RoleRotations;
using model::RoleSet;

struct Fixture {
  ContinuityState state;
  RoleSet tick(RoleRotations& rot, RoleSet stale, int64_t ms) { return blend_continuity(state, rot, stale, at_ms(ms)); }
};

TEST(Continuity, NewRolesAndLiveJumpsPassUnchanged) {
  Fixture f;
  RoleRotations rot{{R::chest, ry(10)}};
  EXPECT_TRUE(f.tick(rot, {}, 0).empty());
  EXPECT_EQ(rot.get(R::chest), ry(10));

  // A 90° change with no live/held switch is published as is and not reported.
  rot = {{R::chest, ry(100)}};
  EXPECT_TRUE(f.tick(rot, {}, 5).empty());
  EXPECT_EQ(rot.get(R::chest), ry(100));

  // A role that appears already held is new as well: no blend.
  rot = {{R::chest, ry(100)}, {R::hip, ry(50)}};
  EXPECT_TRUE(f.tick(rot, {R::hip}, 10).empty());
  EXPECT_EQ(rot.get(R::hip), ry(50));
}

TEST(Continuity, ComebackFadesTheJumpOut) {
  Fixture f;
  Quat held = ry(0), live = ry(90);
  RoleRotations rot{{R::waist, held}};
  f.tick(rot, {R::waist}, 0);

  rot = {{R::waist, live}};
  // At the comeback tick k is 1, so the output is still the held rotation; the 90° gap exceeds 60°
  // and is reported.
  RoleSet jumped = f.tick(rot, {}, 10);
  EXPECT_TRUE(jumped.contains(R::waist));
  expect_same_rotation(*rot.find(R::waist), held, 1e-6f);

  Quat offset = held * live.conj();
  rot = {{R::waist, live}};
  // 60 ms after the blend start the weight is exp(−0.5) ≈ 0.61 of the 90° offset.
  EXPECT_TRUE(f.tick(rot, {}, 70).empty());
  EXPECT_EQ(rot.get(R::waist), (slerp_sin_weights(Quat::identity(), offset, std::exp(-0.06f / 0.12f)) * live));

  rot = {{R::waist, live}};
  // 1000 ms after the start the weight is exp(−8.3) ≈ 2.4e-4, leaving about 4e-4 rad, under the
  // 0.002 rad done angle, so the blend ends.
  f.tick(rot, {}, 1010);
  EXPECT_EQ(rot.get(R::waist), live);
  EXPECT_FALSE(f.state.entries.find(R::waist)->blend_start.has_value());
}

TEST(Continuity, OnlyComebacksBeyondSixtyDegreesAreReported) {
  // The values straddle the threshold; exactly 60° would not be reported, since the check is
  // strictly greater.
  for (float degrees : {59.9f, 60.1f}) {
    Fixture f;
    RoleRotations rot{{R::left_knee, Quat::identity()}};
    f.tick(rot, {R::left_knee}, 0);
    rot = {{R::left_knee, rx(degrees)}};
    RoleSet jumped = f.tick(rot, {}, 5);
    EXPECT_EQ(jumped.contains(R::left_knee), degrees > 60.0f) << degrees;
    expect_same_rotation(*rot.find(R::left_knee), Quat::identity(), 1e-6f);
  }

  // Live to held blends as well, silently.
  Fixture f;
  RoleRotations rot{{R::left_knee, Quat::identity()}};
  f.tick(rot, {}, 0);
  rot = {{R::left_knee, rx(120)}};
  // A 120° switch from live to held still blends from the last output but is never reported.
  EXPECT_TRUE(f.tick(rot, {R::left_knee}, 5).empty());
  expect_same_rotation(*rot.find(R::left_knee), Quat::identity(), 1e-6f);
}

TEST(Continuity, MissingRoleLosesItsEntryAndTimeBackwardsHoldsTheBlend) {
  Fixture f;
  RoleRotations rot{{R::chest, ry(0)}, {R::hip, ry(0)}};
  f.tick(rot, {R::hip}, 100);
  rot = {{R::chest, ry(0)}};
  f.tick(rot, {}, 105);
  // The hip was absent on the tick at 105 ms, so its entry is gone.
  EXPECT_EQ(f.state.entries.find(R::hip), nullptr);

  rot = {{R::chest, ry(0)}};
  f.tick(rot, {R::chest}, 110);  // held, same rotation: a zero blend
  rot = {{R::chest, ry(80)}};
  f.tick(rot, {}, 120);  // comeback at 120 ms
  rot = {{R::chest, ry(80)}};
  // The whole ry(0)→ry(80) offset is still applied, so the output stays at ry(0).
  f.tick(rot, {}, 50);  // earlier than the blend start: nothing has faded yet
  expect_same_rotation(*rot.find(R::chest), ry(0), 1e-6f);
}

}  // namespace
}  // namespace korvane::body
