// The tick's solved poses turned into the points the SteamVR link sends, with what the engine
// knows about each point's tracker.
#pragma once

#include <span>
#include <vector>

#include "server/body/skeleton.h"
#include "server/engine/engine.h"
#include "server/protocols/steamvr_link.h"

namespace korvane::app {

// The points to send for one tick, in the order of `joints` (the tick's solved poses), without the
// head point. Battery and charging come from the tracker that holds the point's source role
// (nothing for the points without one); `on_body` moves every point to where its tracker is worn;
// a point is anchored unless it is a foot that the engine is still moving (planted, or with a
// pending correction).
std::vector<protocols::OutputPoint> collect_output_points(std::span<const body::JointPose> joints,
                                                          const engine::Engine& engine, bool on_body);

}  // namespace korvane::app
