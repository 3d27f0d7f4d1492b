// Body-proportion fitting from the squat of a reset countdown.
//
// While the user lowers the body from standing into a squat with both feet still on the floor, the
// chain from the head down the torso, thigh and shin must end at an ankle that stays at one place on
// the floor. For every recorded moment and leg that gives three linear equations in the torso, thigh
// and shin lengths and the two foot positions on the floor; a weighted, regularised least-squares
// fit (normal equations solved by LU decomposition with partial pivoting) estimates them, the worst
// observation beyond 5 cm is dropped and the fit repeated, and the result is checked against what
// the body height makes plausible.
//
// World Y is up and y = 0 is the floor; down(q) is q applied to (0, -1, 0); lengths are metres;
// arithmetic is 32-bit floating point.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "common/quat.h"
#include "server/body/inline_list.h"
#include "server/model/role_map.h"
#include "server/model/settings.h"

namespace korvane::body {

// One recorded moment, as the fit takes it (the engine's ring entry of the same name becomes one).
struct BodyFitSample {
  Quat headset_rotation;
  model::RoleRotations rotations;
  // Metres, y above the floor.
  Vec3 headset_position;
};

// One leg at one moment.
struct LegObservation {
  uint8_t side = 0;  // 0 left, 1 right
  Vec3 p;            // top of the leg's chain: the head point moved sideways to that leg's hip
  Vec3 d1;           // the torso's mean down direction
  Vec3 d2;           // the thigh's down axis
  Vec3 d3;           // the shin's down axis
};

// Torso length (upper_spine + lower_spine + pelvis), thigh, shin, left foot x, z, right foot x, z.
using BodyFitVariables = std::array<float, 7>;

struct BodyFitSuccess {
  model::BodyProportions body;
  uint32_t samples = 0;  // leg observations used
  float rms = 0.0f;      // metres
};

enum class BodyFitFailure : uint8_t {
  no_observation = 0,     // no leg observation at all
  too_little_motion = 1,  // fewer than 4 observations, or too little knee bend
  unreliable = 2,         // singular system, too few observations left, rms above 3 cm, not finite
  implausible = 3,        // the lengths do not match the body height (or the current lengths are unusable)
};

using BodyFitOutcome = std::expected<BodyFitSuccess, BodyFitFailure>;

// Fits torso, thigh and shin lengths. On success the new proportions equal `current` except the
// three spine pieces (scaled together) and upper_leg and lower_leg. Changes nothing itself.
BodyFitOutcome fit_body_segments(const model::BodyProportions& current, std::span<const BodyFitSample> samples);

// The zero, one or two leg observations of one sample (left first). None when no torso role is
// present or the torso lengths do not sum to a positive finite length.
InlineList<LegObservation, 2> collect_body_fit_sample(const BodyFitSample& sample, const model::BodyProportions& body);

// One leg (0 left, 1 right) of a sample; absent when its thigh (knee role) or shin (ankle role)
// rotation is missing.
std::optional<LegObservation> leg_observation(Vec3 head_point, Quat pelvis, Vec3 torso_direction,
                                              const model::BodyProportions& body, uint8_t side,
                                              const model::RoleRotations& rotations);

// The distance (metres) between the end of the observation's chain and its foot target.
float body_fit_residual(const LegObservation& obs, const BodyFitVariables& x, float ankle);

}  // namespace korvane::body
