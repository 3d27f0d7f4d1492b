// Per-tracker rotation filter: turns an irregular stream of rotation samples, with gaps, into one
// rotation per 5 ms tick.
//
// Three behaviours, chosen by `FilteringSettings::mode`:
//  - none: the output is the newest sample.
//  - smoothing: each new sample starts a straight move (slerp, constant speed in angle) from where
//    the output stood when the sample arrived towards that sample, reaching it 1/k seconds later,
//    with k = (1 - amount)·42 + 11 per second.
//  - prediction: the newest sample is turned further, in its own frame, by the mean angular rate
//    of the last six sample steps over a short horizon (6 ms per step plus the sample's age, at most
//    30 ms); the prediction fades out while the newest sample ages from 30 to 100 ms, and the output
//    follows the predicted rotation with a first-order blend of rate 15·amount + 10 per second.
//
// Quaternions are unit (x, y, z, w) floats; the filter never normalises. Times are monotonic
// instants handed in by the caller (the sample's arrival, the tick's time); nothing reads a clock.
#pragma once

#include <optional>

#include "common/quat.h"
#include "common/rotation.h"
#include "common/time.h"
#include "server/engine/ring.h"
#include "server/model/settings.h"

namespace korvane::engine {

// Samples further apart than this restart the filter at the new sample.
inline constexpr float kFilterGapSeconds = 0.15f;
// Ticks further apart than this restart the output at the newest sample.
inline constexpr float kFilterTickGapSeconds = 0.5f;
// Rotation steps kept for the prediction.
inline constexpr std::size_t kFilterWindow = 6;

// One step between consecutive samples p and q: conj(p) ⊗ q, in the tracker's own frame, and the
// seconds between them.
struct FilterDelta {
  Quat delta;
  float dt = 0.0f;
  friend bool operator==(const FilterDelta&, const FilterDelta&) = default;
};

// Starting point of a smoothing move: the output when the newest sample arrived, and the tick time
// accumulated since (seconds).
struct FilterBase {
  Quat rotation;
  float age = 0.0f;
  friend bool operator==(const FilterBase&, const FilterBase&) = default;
};

struct FilterState {
  Ring<FilterDelta, kFilterWindow> window;  // oldest first
  std::optional<FilterBase> base;           // absent: not valid
  OptInstant last_predict_at;               // the previous predict_rotation call
  Quat newest;                              // the newest sample
  OptInstant newest_at;                     // its arrival; absent until the first sample
  std::optional<Quat> smoothed;             // the filter's result; absent: not valid

  // The rotation the outputs draw: `smoothed` when valid, else the newest sample when there is
  // one, else absent (the caller falls back to the tracker's latest rotation).
  std::optional<Quat> output() const;

  friend bool operator==(const FilterState&, const FilterState&) = default;
};

// Takes the normalised rotation sample q that arrived at `now`.
void push_filter_sample(FilterState& filter, Quat q, Instant now);

// Advances the output to the tick at `now` following `settings` (mode, and amount clamped to
// [0, 1]). Does nothing before the first sample.
void predict_rotation(FilterState& filter, const model::FilteringSettings& settings, Instant now);

// Restarts the filter where its input stands, as a reset needs: `smoothed` := the newest sample
// (valid only when there is one), the smoothing base dropped, the window emptied. The tick time
// and the newest sample are kept.
void restart_filter(FilterState& filter);

// d1 ⊗ d2 ⊗ … ⊗ dn of the window's deltas, oldest first, from the identity.
Quat compose_deltas(const Ring<FilterDelta, kFilterWindow>& window);

}  // namespace korvane::engine
