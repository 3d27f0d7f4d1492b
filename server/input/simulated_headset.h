// The simulated headset and its two controllers, for running without SteamVR: beside the simulated
// receiver, fed to the engine by the main loop on every tick while the headset is simulated.
//
// The tick counter, not the clock, drives the motion: the headset stands 1.63625 m high and bobs
// 5 mm (a period of 2 pi / 0.7 s), the right controller moves 2 cm around 1 m, and the left one
// stays at 0.02 m. Every rotation is the identity.
#pragma once

#include <cstdint>

#include "common/quat.h"

namespace korvane::input {

struct SimulatedHeadset {
  Vec3 headset;
  Vec3 left_controller;
  Vec3 right_controller;
};

// The positions at tick number `tick` (5 ms each).
SimulatedHeadset simulate_headset(uint64_t tick);

}  // namespace korvane::input
