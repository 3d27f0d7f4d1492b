/*
 * Turns the standing marks into body proportions. The height is estimated from the headset and
 * clamped. Each measured length is then derived and checked against its share of that height in
 * turn, and the first implausible one returns nothing. One torso ratio q spreads the measured
 * torso over the three spine parts. Lengths not measured are fixed shares of the estimated height.
 */
#include "server/body/proportions.h"

#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {
using B = model::BodyProportions;
constexpr float kNeckAboveShoulder = 0.03f;
constexpr float kTolerance = 0.35f;

// |measured - nominal| <= 0.35·nominal; false for a NaN.
bool near_nominal(float measured, float nominal) { return std::fabs(measured - nominal) <= kTolerance * nominal; }
}  // namespace

std::optional<model::BodyProportions> proportions_from_height(float a, float k, float p, float s) {
  // The clamp bounds the estimate, but a clamped height can still fail the length checks below.
  const float e = clamp_f(a / B::kHeadsetShare, B::kMinHeight, B::kMaxHeight);
  const float leg = B::kLegShare * e;
  const float ankle = B::kAnkleShare * e;

  // The shin runs from the ankle height up to the knee mark.
  const float lower_leg = k - ankle;
  if (!near_nominal(lower_leg, leg)) return std::nullopt;
  const float upper_leg = p - k;
  if (!near_nominal(upper_leg, leg)) return std::nullopt;
  const float neck = s + kNeckAboveShoulder * e;
  const float head = a - neck;
  // Written as a negated range test so that a NaN head length is rejected.
  if (!(head >= 0.03f * e && head <= 0.14f * e)) return std::nullopt;
  const float torso = neck - p;
  const float nominal_torso = (B::kUpperSpineShare + B::kLowerSpineShare + B::kPelvisShare) * e;
  if (!near_nominal(torso, nominal_torso)) return std::nullopt;
  // Example: a torso 10% longer than nominal makes the upper spine, lower spine and pelvis each
  // 10% longer.
  const float q = torso / nominal_torso;

  model::BodyProportions b;
  b.height = e;
  b.head = head;
  b.upper_spine = B::kUpperSpineShare * e * q;
  b.lower_spine = B::kLowerSpineShare * e * q;
  b.pelvis = B::kPelvisShare * e * q;
  b.hip_width = B::kHipWidthShare * e;
  b.upper_leg = upper_leg;
  b.lower_leg = lower_leg;
  b.foot = B::kFootShare * e;
  b.ankle = ankle;
  b.shoulder_width = B::kShoulderWidthShare * e;
  b.upper_arm = B::kUpperArmShare * e;
  b.lower_arm = B::kLowerArmShare * e;
  return b;
}

}  // namespace korvane::body
