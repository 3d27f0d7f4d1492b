#include "server/engine/latency.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/rotation.h"

namespace korvane::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Speed rings: steps closer than this carry no usable speed...
constexpr float kMinStep = 1e-4f;
// ...nor steps further apart than this (a gap).
constexpr float kMaxStep = 0.15f;
// Seconds of speeds kept and correlated.
constexpr float kSpan = 12.0f;
constexpr float kGrid = 0.01f;
// Estimation runs at least this far apart, and only with this many seconds of grid.
constexpr float kRunEvery = 2.0f;
constexpr float kMinSpan = 8.0f;
// Lags searched, in grid steps.
constexpr int kMinLag = -5;
constexpr int kMaxLag = 25;
constexpr std::size_t kMinPairs = 200;
constexpr float kMinDeviation = 8.0f;  // degrees per second
constexpr float kMinScore = 0.7f;
constexpr float kStableSpread = 0.02f;

// The f32 seconds since the origin lose precision as a run grows long (one ulp is 1 ms after about
// 2.3 hours and 8 ms after a day, which would quantise the 10 ms grid into nothing). Only
// differences within the last 12 s matter, so the origin moves forward in whole steps of
// kRebaseStep once it lies kRebaseAfter behind, and every stored time moves with it.
constexpr Duration kRebaseAfter = std::chrono::seconds(512);
constexpr Duration kRebaseStep = std::chrono::seconds(256);

void shift_times(SpeedRing& ring, float seconds) {
  for (std::size_t i = 0; i < ring.entries.size(); ++i) {
    ring.entries[i].start -= seconds;
    ring.entries[i].end -= seconds;
  }
  ring.last_time -= seconds;
}

// Pearson correlation of (steamvr[i], tracker[i + lag]) over the pairs where both are numbers;
// absent with fewer than 200 pairs or a side that hardly moves.
std::optional<float> lag_score(std::span<const float> steamvr, std::span<const float> tracker, int lag) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(std::min(steamvr.size(), tracker.size()));
  const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, -lag);
  const std::ptrdiff_t last = std::min<std::ptrdiff_t>(n, n - lag);  // exclusive
  std::size_t count = 0;
  float sum_s = 0.0f, sum_k = 0.0f;
  for (std::ptrdiff_t i = first; i < last; ++i) {
    float s = steamvr[i], k = tracker[i + lag];
    if (std::isnan(s) || std::isnan(k)) continue;
    ++count;
    sum_s += s;
    sum_k += k;
  }
  if (count < kMinPairs) return std::nullopt;
  const float pairs = static_cast<float>(count);
  const float mean_s = sum_s / pairs, mean_k = sum_k / pairs;
  float var_s = 0.0f, var_k = 0.0f, cov = 0.0f;
  for (std::ptrdiff_t i = first; i < last; ++i) {
    float s = steamvr[i], k = tracker[i + lag];
    if (std::isnan(s) || std::isnan(k)) continue;
    float ds = s - mean_s, dk = k - mean_k;
    var_s += ds * ds;
    var_k += dk * dk;
    cov += ds * dk;
  }
  var_s /= pairs;
  var_k /= pairs;
  cov /= pairs;
  if (!(var_s > 0.0f) || !(var_k > 0.0f)) return std::nullopt;
  const float dev_s = std::sqrt(var_s), dev_k = std::sqrt(var_k);
  if (dev_s < kMinDeviation || dev_k < kMinDeviation) return std::nullopt;
  return cov / (dev_s * dev_k);
}

}  // namespace

std::optional<float> LatencyEstimator::latency() const { return current ? current : learned; }

float LatencyEstimator::seconds_since_origin(Instant now) {
  if (!origin) origin = now;
  Duration elapsed = since(now, *origin);
  if (elapsed >= kRebaseAfter) {
    Duration shift = (elapsed / kRebaseStep - 1) * kRebaseStep;
    float shift_seconds = std::chrono::duration<float>(shift).count();
    *origin += shift;
    elapsed -= shift;
    shift_times(tracker_ring, shift_seconds);
    shift_times(steamvr_ring, shift_seconds);
    last_run -= shift_seconds;
  }
  return std::chrono::duration<float>(elapsed).count();
}

void LatencyEstimator::stamp(Quat q, Instant now) { push_sample(tracker_ring, seconds_since_origin(now), q); }

void LatencyEstimator::stamp_steamvr(Quat q, Instant now) { push_sample(steamvr_ring, seconds_since_origin(now), q); }

void LatencyEstimator::push_sample(SpeedRing& ring, float t, Quat q) {
  if (ring.has_last) {
    float dt = t - ring.last_time;
    if (dt > kMinStep && dt <= kMaxStep) {
      float angle = angle_atan2(ring.last_rotation.conj() * q);
      ring.entries.push_back({ring.last_time, t, angle * kRadToDeg / dt});
    }
  }
  ring.has_last = true;
  ring.last_time = t;
  ring.last_rotation = q;
  while (!ring.entries.empty() && t - ring.entries.front().end > kSpan) ring.entries.pop_front();
}

void LatencyEstimator::resample(const SpeedRing& ring, float start, std::size_t n, std::vector<float>& out) {
  out.resize(n);
  const Ring<SpeedEntry>& entries = ring.entries;
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float g = start + static_cast<float>(i) * kGrid;
    while (j < entries.size() && entries[j].end < g) ++j;
    out[i] = j < entries.size() && entries[j].start <= g ? entries[j].speed : kNaN;
  }
  // Centred 3-point average in place; `previous` holds the raw value left of i.
  float previous = kNaN;
  for (std::size_t i = 0; i < n; ++i) {
    float value = out[i];
    float sum = value;
    float count = 1.0f;
    if (i > 0) {
      sum = previous + value;
      count = 2.0f;
    }
    if (i + 1 < n) {
      sum += out[i + 1];
      count += 1.0f;
    }
    previous = value;
    out[i] = sum / count;
  }
}

std::vector<float> LatencyEstimator::resample(const SpeedRing& ring, float start, std::size_t n) {
  std::vector<float> out;
  resample(ring, start, n, out);
  return out;
}

std::optional<float> measure_lag(std::span<const float> steamvr, std::span<const float> tracker) {
  std::array<std::optional<float>, kMaxLag - kMinLag + 1> scores;
  std::optional<int> best;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    std::optional<float> score = lag_score(steamvr, tracker, lag);
    scores[lag - kMinLag] = score;
    // Among equal scores the larger lag wins.
    if (score && (!best || *score >= *scores[*best - kMinLag])) best = lag;
  }
  if (!best) return std::nullopt;
  const int lag = *best;
  const float score = *scores[lag - kMinLag];
  if (score < kMinScore || lag == kMinLag || lag == kMaxLag) return std::nullopt;
  float correction = 0.0f;
  const std::optional<float>& below = scores[lag - 1 - kMinLag];
  const std::optional<float>& above = scores[lag + 1 - kMinLag];
  if (below && above) {
    float curvature = *below - 2.0f * score + *above;
    if (curvature < -1e-6f) correction = (*below - *above) / (2.0f * curvature);
  }
  return (static_cast<float>(lag) + correction) * kGrid;
}

bool LatencyEstimator::estimate(Instant now) {
  float t = seconds_since_origin(now);
  if (t - last_run < kRunEvery) return false;
  last_run = t;
  float start = std::max(t - kSpan, 0.0f);
  float steps = (t - start) / kGrid;
  std::size_t n = steps > 0.0f ? static_cast<std::size_t>(steps) : 0;
  if (static_cast<float>(n) * kGrid < kMinSpan) return false;
  resample(steamvr_ring, start, n, steamvr_speeds_);
  resample(tracker_ring, start, n, tracker_speeds_);
  std::optional<float> lag = measure_lag(steamvr_speeds_, tracker_speeds_);
  if (!lag) return false;
  return record_measurement(*lag);
}

bool LatencyEstimator::record_measurement(float seconds) {
  history.push_back(seconds);  // a full history drops its oldest
  const std::optional<float> before = current;
  const std::size_t n = history.size();
  if (n < 3) {
    current.reset();
    return before.has_value();
  }
  std::array<float, kLatencyHistory> sorted{};
  std::copy(history.begin(), history.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t trim = n / 4;
  const bool stable =
      sorted[n - 1] - sorted[0] <= kStableSpread || sorted[n - 1 - trim] - sorted[trim] <= kStableSpread;
  if (!stable) {
    current.reset();
    return before.has_value();
  }
  current = std::round(sorted[n / 2] * 1000.0f) / 1000.0f;
  return !before || *before != *current;
}

uint16_t latency_millis(float seconds) {
  float ms = std::round(seconds * 1000.0f);
  if (!(ms > 0.0f)) return 0;
  if (ms >= 65535.0f) return 65535;
  return static_cast<uint16_t>(ms);
}

void AngularVelocityTracker::update(Quat q, Instant now) {
  if (last_time) {
    float dt = seconds_since(now, *last_time);
    if (dt > kMinStep && dt <= kMaxStep) {
      Vec3 step = rotation_vector(q * last_rotation.conj());
      step = {step.x / dt, step.y / dt, step.z / dt};
      float gain = dt / (0.02f + dt);
      omega = omega + gain * (step - omega);
    } else if (dt > kMaxStep) {
      omega = {};
    }
  }
  last_rotation = q;
  last_time = now;
}

Quat compensate_rotation(Quat q, Vec3 omega, float t) {
  float speed = omega.length();
  if (!(speed >= 0.001f && speed <= 25.0f)) return q;
  t = t > 0.0f ? std::min(t, 0.1f) : 0.0f;
  Vec3 half{omega.x * t / 2.0f, omega.y * t / 2.0f, omega.z * t / 2.0f};
  return turn_from_half_vector(half) * q;
}

}  // namespace korvane::engine
