/*
 * Computes the simulated poses from the tick counter alone, so the same tick always gives the same
 * positions.
 */
#include "server/input/simulated_headset.h"

#include <cmath>

namespace korvane::input {

SimulatedHeadset simulate_headset(uint64_t tick) {
  const float t = static_cast<float>(tick) * 0.005f;
  return {.headset = Vec3{0.0f, 1.63625f + 0.005f * std::sin(0.7f * t), 0.0f},
          .left_controller = Vec3{-0.4f, 0.02f, -0.3f},
          .right_controller = Vec3{0.3f, 1.0f + 0.02f * std::sin(1.3f * t), -0.3f}};
}

}  // namespace korvane::input
