// Contact detector: whether a tracker is still (a foot on the floor, a leg at rest) or moving.
//
// Method: an exponential average (30 ms time constant) of the angular speed between consecutive
// rotation samples, and the spread (largest minus smallest) of the acceleration magnitudes of the
// last 0.1 s, with hysteresis: still below 35 degrees per second with a spread under 2; moving
// above 80 degrees per second or with a spread over 4; between the bands the last decision stays.
// A gap of 0.15 s or more between samples makes the state unknown and restarts the average.
//
// The acceleration is in the unit the trackers report; times are monotonic instants handed in by
// the caller.
#pragma once

#include <optional>

#include "common/quat.h"
#include "common/time.h"
#include "server/engine/ring.h"

namespace korvane::engine {

// Samples this far apart or more leave the contact unknown; readers take the flag as known only
// while the last sample is younger than this.
inline constexpr Duration kContactGap = std::chrono::milliseconds(150);

struct AccelSample {
  Instant at;
  float magnitude = 0.0f;
  friend bool operator==(const AccelSample&, const AccelSample&) = default;
};

struct ContactState {
  Ring<AccelSample> accel_window;  // magnitudes of the last 0.1 s, oldest first
  OptInstant last_at;              // the previous sample
  Quat previous;                   // its rotation; read only while last_at is present
  float speed = 0.0f;              // smoothed angular speed, degrees per second
  std::optional<bool> contact;     // true: still; false: moving; absent: unknown

  // The flag as its readers take it: `contact` while the last sample is younger than 0.15 s,
  // otherwise unknown.
  std::optional<bool> known_contact(Instant now) const;
};

// Takes the rotation q and, when the sample carries one, the acceleration a of a sample that
// arrived at `now`.
void update_contact(ContactState& state, Quat q, std::optional<Vec3> a, Instant now);

}  // namespace korvane::engine
