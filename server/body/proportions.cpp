#include "server/body/proportions.h"

#include <cmath>

#include "server/body/rotation.h"

namespace korvane::body {

namespace {
constexpr float kHeadsetShare = 0.935f;
constexpr float kLegShare = 0.245f;
constexpr float kAnkleShare = 0.04f;
constexpr float kNeckAboveShoulder = 0.03f;
constexpr float kUpperSpineShare = 0.19f;
constexpr float kLowerSpineShare = 0.115f;
constexpr float kPelvisShare = 0.04f;
constexpr float kTolerance = 0.35f;

// |measured - nominal| <= 0.35·nominal; false for a NaN.
bool near_nominal(float measured, float nominal) { return std::fabs(measured - nominal) <= kTolerance * nominal; }
}  // namespace

std::optional<model::BodyProportions> proportions_from_height(float a, float k, float p, float s) {
  const float e = clamp_f(a / kHeadsetShare, 1.0f, 2.5f);
  const float leg = kLegShare * e;
  const float ankle = kAnkleShare * e;

  const float lower_leg = k - ankle;
  if (!near_nominal(lower_leg, leg)) return std::nullopt;
  const float upper_leg = p - k;
  if (!near_nominal(upper_leg, leg)) return std::nullopt;
  const float neck = s + kNeckAboveShoulder * e;
  const float head = a - neck;
  if (!(head >= 0.03f * e && head <= 0.14f * e)) return std::nullopt;
  const float torso = neck - p;
  const float nominal_torso = (kUpperSpineShare + kLowerSpineShare + kPelvisShare) * e;
  if (!near_nominal(torso, nominal_torso)) return std::nullopt;
  const float q = torso / nominal_torso;

  model::BodyProportions b;
  b.height = e;
  b.head = head;
  b.upper_spine = kUpperSpineShare * e * q;
  b.lower_spine = kLowerSpineShare * e * q;
  b.pelvis = kPelvisShare * e * q;
  b.hip_width = 0.15f * e;
  b.upper_leg = upper_leg;
  b.lower_leg = lower_leg;
  b.foot = 0.14f * e;
  b.ankle = ankle;
  b.shoulder_width = 0.22f * e;
  b.upper_arm = 0.17f * e;
  b.lower_arm = 0.15f * e;
  return b;
}

}  // namespace korvane::body
