// Latency between a tracker and a SteamVR device on the same body part, and compensation of it.
//
// Method: both sides turn into angular-speed series (degrees per second between consecutive
// samples), which are resampled on a common 100 Hz grid over the last 12 s, smoothed by a 3-point
// moving average, and cross-correlated (Pearson) at lags of -50 to +250 ms in 10 ms steps. The best
// lag is refined by a parabola through its neighbours' scores. A measurement is published once the
// recent measurements agree within 20 ms (or their inner half does), as their median rounded to a
// whole millisecond. A positive latency means the tracker shows a motion after the SteamVR device.
//
// Compensation turns a rotation forward by its world-frame angular velocity, which each tracker
// keeps in an `AngularVelocityTracker` (a first-order low-pass with a 20 ms time constant).
//
// Times are monotonic instants handed in by the caller; nothing reads a clock. Sample times in the
// speed rings are f32 seconds since the estimator's origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/quat.h"
#include "common/time.h"
#include "server/engine/ring.h"

namespace korvane::engine {

// One speed between two consecutive samples: their times (seconds since the origin) and the
// angular speed between them (degrees per second).
struct SpeedEntry {
  float start = 0.0f;
  float end = 0.0f;
  float speed = 0.0f;
  friend bool operator==(const SpeedEntry&, const SpeedEntry&) = default;
};

// The angular speeds of one side over the last 12 s.
struct SpeedRing {
  Ring<SpeedEntry> entries;  // oldest first
  bool has_last = false;
  float last_time = 0.0f;  // seconds since the origin
  Quat last_rotation;
};

// Measurements kept for the stability test: after each run at most this many.
inline constexpr std::size_t kLatencyHistory = 9;

struct LatencyEstimator {
  SpeedRing tracker_ring;
  SpeedRing steamvr_ring;
  Ring<float, kLatencyHistory> history;  // seconds, oldest first
  std::optional<float> learned;          // seconds, from the learned state (estimator 0 only)
  std::optional<float> current;          // seconds, a whole number of milliseconds
  OptInstant origin;                     // time zero of both rings
  float last_run = 0.0f;                 // seconds since the origin

  // `current` when present, else `learned`, else absent (seconds).
  std::optional<float> latency() const;

  // Takes a tracker rotation sample q that arrived at `now` (sets the origin on the first sample
  // of either side).
  void stamp(Quat q, Instant now);
  // Takes a SteamVR device rotation q received at `now`.
  void stamp_steamvr(Quat q, Instant now);

  // Runs the estimation when at least 2 s have passed since the last run and 8 s since the origin.
  // True when `current` changed: appeared, disappeared or took another value.
  bool estimate(Instant now);

  // Steps after a lag was measured: appends `seconds` to the history and decides `current` by the
  // stability of the history. True when `current` changed.
  bool record_measurement(float seconds);

  // Appends the speed between the ring's previous sample and q at t (seconds since the origin) when
  // they lie more than 0.1 ms and at most 0.15 s apart; q becomes the previous sample in any case;
  // entries that ended more than 12 s before t are dropped.
  static void push_sample(SpeedRing& ring, float t, Quat q);

  // n speeds on the 100 Hz grid start + i·0.01, smoothed by a centred 3-point average; not a
  // number where no entry covers a grid point (or a neighbour used in its average). `out` is
  // resized to n; its buffer is reused.
  static void resample(const SpeedRing& ring, float start, std::size_t n, std::vector<float>& out);
  static std::vector<float> resample(const SpeedRing& ring, float start, std::size_t n);

 private:
  // Seconds from the origin to `now`, setting the origin when absent. Keeps the f32 times precise
  // over long runs by moving the origin forward in whole steps (see the definition).
  float seconds_since_origin(Instant now);

  std::vector<float> steamvr_speeds_;  // reused by estimate()
  std::vector<float> tracker_speeds_;
};

// Steps of the lag search over two resampled series of equal length: the refined lag in seconds
// (positive: `tracker` follows `steamvr`), or absent when no lag scores, the best score is below
// 0.7, or the best lag lies on the edge of the searched range.
std::optional<float> measure_lag(std::span<const float> steamvr, std::span<const float> tracker);

// A latency in whole milliseconds as published: rounded, halves away from zero, clamped to 0-65535.
uint16_t latency_millis(float seconds);

// World-frame angular velocity of a tracker, from its consecutive rotation samples.
struct AngularVelocityTracker {
  OptInstant last_time;
  Quat last_rotation;
  Vec3 omega;  // radians per second, world frame

  // Takes the rotation q that arrived at `now`: low-passes the step's angular velocity into
  // `omega` (samples 0.1 ms to 0.15 s apart), zeroes it after a longer gap, keeps it for samples
  // closer than 0.1 ms.
  void update(Quat q, Instant now);
};

// q turned forward by the angular velocity omega (radians per second, world frame) for t seconds,
// t clamped to [0, 0.1]. q unchanged when |omega| is below 0.001 or above 25 rad/s (or not a number).
Quat compensate_rotation(Quat q, Vec3 omega, float t);

}  // namespace korvane::engine
