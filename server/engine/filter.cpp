/*
 * Rotation filter for one tracker. `push_filter_sample` records each arriving sample: it appends
 * its step to a window of at most six steps, or restarts everything at the sample after a gap.
 * `predict_rotation`, run once per tick, measures the time since the previous tick and moves
 * `smoothed` by the chosen mode: a copy of the newest sample, a constant-speed slerp from the
 * stored base towards it, or a blend towards the newest sample turned on by the window's mean
 * rate. Calls on the same `FilterState` share all state, and ticks before the first sample do
 * nothing.
 */
#include "server/engine/filter.h"

#include <algorithm>
#include <cmath>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

// Smoothing speed k per second at amount 0 is 53, falling linearly to 11 at amount 1.
constexpr float kSmoothingSpan = 42.0f;
// Example: amount 0.2 gives k = 0.8·42 + 11 = 44.6 per second, so the sample is reached about 22
// ms after it arrives.
constexpr float kSmoothingFloor = 11.0f;
// Prediction: used in full while the newest sample is younger than this...
constexpr float kPredictFull = 0.03f;
// ...and faded out linearly over this much more age.
constexpr float kPredictFade = 0.07f;
// Horizon added per window entry (seconds).
constexpr float kPredictPerStep = 0.006f;
// Windows shorter than this have no meaningful rate: s = 1.
constexpr float kPredictMinSpan = 0.0001f;
// Blend rate towards the prediction: 15·amount + 10 per second.
constexpr float kBlendSpan = 15.0f;
// Example: amount 1 gives 25 per second, so a 5 ms tick closes 12.5% of the remaining angle.
constexpr float kBlendFloor = 10.0f;

// amount clamped to [0, 1]; a value that is not a number counts as 0.
float clamp_amount(float amount) {
  // Written as a negated comparison so that NaN also fails and maps to 0.
  if (!(amount >= 0.0f)) return 0.0f;
  return amount <= 1.0f ? amount : 1.0f;
}

void smooth(FilterState& filter, float amount, float dt) {
  float k = (1.0f - amount) * kSmoothingSpan + kSmoothingFloor;
  Quat from;
  float acc;
  // The base is absent after a tick restart; it is then rebuilt from the current output, which
  // `predict_rotation` has already checked is present.
  if (filter.base) {
    from = filter.base->rotation;
    acc = filter.base->age + dt;
  } else {
    filter.base = FilterBase{*filter.smoothed, 0.0f};
    from = *filter.smoothed;
    acc = dt;
  }
  filter.base->age = acc;
  // The fraction is measured from the base, not from the previous output, so the move keeps a
  // constant speed. Example with k = 53 and 5 ms ticks: t = 0.265, 0.53, 0.795, then 1.06 clamped
  // to 1 on the fourth tick.
  float t = std::min(k * acc, 1.0f);
  filter.smoothed = slerp_sqrt_divided(from, filter.newest, t);
}

void predict(FilterState& filter, float amount, float dt, Instant now) {
  float age = seconds_since(now, *filter.newest_at);
  // Example: at 65 ms of age, fade = (0.065 − 0.03) / 0.07 = 0.5.
  float fade = std::clamp((age - kPredictFull) / kPredictFade, 0.0f, 1.0f);
  Quat r = compose_deltas(filter.window);
  float n = static_cast<float>(filter.window.size());
  float span = 0.0f;
  for (const FilterDelta& d : filter.window) span += d.dt;
  // Converts the window's total turn into the horizon. Example: six 10 ms steps and age 20 ms give
  // (0.02 + 0.036) / 0.06 ≈ 0.933, so 6 degrees of steps predict 5.6 degrees ahead. An empty
  // window has the identity as its turn, so it predicts nothing.
  float scale = span > kPredictMinSpan ? (std::min(age, kPredictFull) + kPredictPerStep * n) / span : 1.0f;
  Vec3 omega = rotation_vector(r);
  float keep = 1.0f - fade;
  Vec3 half{omega.x * keep * scale / 2.0f, omega.y * keep * scale / 2.0f, omega.z * keep * scale / 2.0f};
  // Multiplying on the right applies the turn in the tracker's own frame, like the deltas.
  Quat predicted = filter.newest * turn_from_half_vector(half);
  float t = std::min(dt * (kBlendSpan * amount + kBlendFloor), 1.0f);
  filter.smoothed = slerp_sqrt_divided(*filter.smoothed, predicted, t);
}

}  // namespace

std::optional<Quat> FilterState::output() const {
  if (smoothed) return smoothed;
  if (newest_at) return newest;
  return std::nullopt;
}

void push_filter_sample(FilterState& filter, Quat q, Instant now) {
  if (filter.newest_at) {
    float dt = seconds_since(now, *filter.newest_at);
    if (dt <= kFilterGapSeconds) {
      // Step in the tracker's frame; the ring keeps only the last six.
      filter.window.push_back({filter.newest.conj() * q, dt});
      filter.newest = q;
      filter.newest_at = now;
      // Each new sample starts a fresh smoothing move from wherever the output stands now.
      if (filter.smoothed) {
        filter.base = FilterBase{*filter.smoothed, 0.0f};
      } else {
        filter.base.reset();
      }
      return;
    }
  }
  // Reached on the first sample or after a gap: the output jumps straight to q.
  filter.window.clear();
  filter.smoothed = q;
  filter.newest = q;
  filter.newest_at = now;
  filter.base = FilterBase{q, 0.0f};
}

void predict_rotation(FilterState& filter, const model::FilteringSettings& settings, Instant now) {
  if (!filter.newest_at) return;
  OptInstant previous = filter.last_predict_at;
  // The tick time is stored before any early return, so the next tick measures from this one.
  filter.last_predict_at = now;
  float dt = previous ? seconds_since(now, *previous) : 0.0f;
  // The negated comparison also catches a NaN dt.
  if (!previous || !filter.smoothed || !(dt <= kFilterTickGapSeconds)) {
    filter.smoothed = filter.newest;
    filter.base.reset();
    return;
  }
  float amount = clamp_amount(settings.amount);
  switch (settings.mode) {
    case model::FilterMode::none:
      filter.smoothed = filter.newest;
      return;
    case model::FilterMode::smoothing:
      smooth(filter, amount, dt);
      return;
    case model::FilterMode::prediction:
      predict(filter, amount, dt, now);
      return;
  }
}

void restart_filter(FilterState& filter) {
  filter.smoothed = filter.newest_at ? std::optional<Quat>(filter.newest) : std::nullopt;
  filter.base.reset();
  filter.window.clear();
}

Quat compose_deltas(const Ring<FilterDelta, kFilterWindow>& window) {
  Quat r = Quat::identity();
  // For consecutive unit samples the product telescopes: conj(p0)·p1 · conj(p1)·p2 … equals
  // conj(p0)·pn.
  for (const FilterDelta& d : window) r = r * d.delta;
  return r;
}

}  // namespace korvane::engine
