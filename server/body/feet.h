// Foot planting and floor clip: a post-pass over the solved skeleton.
//
// Keeps the ankles and toes above the floor, optionally locks a foot horizontally while it stands
// still on the floor (so slow tracker drift does not slide it), and optionally moves the published
// foot point from the ankle onto the foot. A foot that is released or replanted glides back with a
// 0.08 s time constant instead of jumping. Only the ankle and toe joints and the two foot points are
// edited.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/quat.h"
#include "common/time.h"
#include "server/body/skeleton.h"
#include "server/model/settings.h"

namespace korvane::body {

// The contact byte the engine hands the planter per foot.
inline constexpr uint8_t kFootNoContact = 0;
inline constexpr uint8_t kFootContact = 1;
inline constexpr uint8_t kFootContactUnknown = 2;

// Contact byte from the engine's per-foot flag (true: the foot's tracker reports it still on the
// floor; false: moving; absent: unknown or older than 0.15 s).
constexpr uint8_t foot_contact_code(std::optional<bool> still) {
  return still ? (*still ? kFootContact : kFootNoContact) : kFootContactUnknown;
}

struct FootPlantState {
  bool planted = false;
  // The ankle position when planted, its y raised to the floor level.
  Vec3 lock;
  bool has_previous = false;
  Vec3 previous_ankle;
  // The correction applied this tick.
  Vec3 offset;
  // The part of the correction that decays.
  Vec3 residual;
};

struct FootPlanter {
  // [0] left, [1] right.
  std::array<FootPlantState, 2> feet{};
  OptInstant last_time;
  // Per foot: kFootNoContact, kFootContact or kFootContactUnknown; written by the engine before each
  // call.
  std::array<uint8_t, 2> contact{kFootContactUnknown, kFootContactUnknown};
};

// Edits the ankle and toe joints and the foot points of `out` in place and advances `planter`.
// `floor_height` is in metres; `now` is the tick's instant. Never fails.
void plant_feet(FootPlanter& planter, SkeletonOutput& out, const model::BodyProportions& body, float floor_height,
                const model::FeetSettings& feet, Instant now);

}  // namespace korvane::body
