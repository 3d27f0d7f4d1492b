// Walking detection from the headset's horizontal track alone.
//
// Over a window of the last 0.8 s (at least 0.6 s long) the headset must move at 0.35-2.5 m/s along
// its own forward direction (within 25°), and the direction must hold within 12° for 1.5 s before
// walking is reported. The heading anchor turns the torso trackers toward the walking direction.
#pragma once

#include <optional>

#include "common/quat.h"
#include "common/ring.h"
#include "common/time.h"
#include "server/body/anchor.h"

namespace korvane::body {

struct WalkSample {
  Instant time;
  Vec3 position;  // headset position, metres
};

struct WalkDetector {
  // Oldest first; at most one sample per 0.02 s, none older than 0.8 s (at most 42 while trimming).
  Ring<WalkSample, 48> samples;
  // The walking direction being followed (radians).
  float tracked_heading = 0.0f;
  // When the tracked heading was last (re)started; absent while no walk is followed.
  OptInstant steady_since;
};

struct WalkResult {
  bool walking = false;
  // Radians; meaningful only while walking.
  float heading = 0.0f;
};

// One step of the detector. `headset` is given only while the headset pose is younger than 0.5 s;
// without it the detector empties and reports no walk.
WalkResult detect_walking(WalkDetector& detector, const std::optional<DevicePose>& headset, Instant now);

}  // namespace korvane::body
