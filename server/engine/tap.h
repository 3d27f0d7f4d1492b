// Tap gesture: a series of sharp acceleration spikes on the chest tracker while the legs are still.
//
// Method: a low-passed acceleration magnitude (rate 4 per second, twenty times slower while the
// deviation exceeds the threshold, so a spike does not lift it) is the baseline; a sample deviating
// from it by at least `threshold` is a spike. A spike after a pause of at least `debounce_ms` since
// the last sample above the threshold counts; `taps` counted spikes within `window_ms` complete a
// series, which starts a cooldown of `cooldown_ms`. A pause of 0.5 s or more restarts the baseline.
//
// The acceleration is in the unit the trackers report; times are monotonic instants handed in by
// the caller.
#pragma once

#include "common/quat.h"
#include "common/time.h"
#include "server/engine/ring.h"
#include "server/model/settings.h"

namespace korvane::engine {

struct TapState {
  Ring<Instant> spikes;    // counted spikes inside the window, oldest first
  OptInstant last_sample;  // the previous acceleration sample
  float baseline = 0.0f;   // read only while last_sample is present
  OptInstant last_spike;   // the last sample above the threshold
  OptInstant cooldown_until;
};

// Takes the acceleration a of a sample that arrived at `now`; `legs_still` is false while a leg
// tracker is known to move. True when the sample completes a tap series. A non-finite
// acceleration is ignored.
bool detect_tap(TapState& tap, Vec3 a, const model::TapSettings& settings, bool legs_still, Instant now);

}  // namespace korvane::engine
