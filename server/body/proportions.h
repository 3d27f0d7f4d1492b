// Body proportions from a guided standing measurement.
//
// The user stands upright with the headset on and marks knee, hip and shoulder heights with a
// controller. The body height is estimated from the headset height (the headset sits at 93.5% of it);
// leg and torso lengths come from the marks, each checked against the estimate; the remaining
// lengths are fixed ratios of the estimated height.
#pragma once

#include <optional>

#include "server/model/settings.h"

namespace korvane::body {

// Heights above the floor in metres: standing headset, knee, hip and shoulder. Nothing when a
// measured length is implausible for the estimated height (a NaN fails every test).
std::optional<model::BodyProportions> proportions_from_height(float headset, float knee, float hip, float shoulder);

}  // namespace korvane::body
