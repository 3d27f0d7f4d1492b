// Latency estimation with full rings: 12 s of speeds on both sides at 200 samples per second,
// one estimation run per iteration (the engine runs one at most every 2 s per estimator).
#include <benchmark/benchmark.h>

#include <cmath>

#include "server/engine/latency.h"

namespace {

using korvane::Instant;
using korvane::Quat;
using korvane::engine::LatencyEstimator;

Quat head_at(double t) {
  double yaw = 0.6 * std::sin(2.3 * t) + 0.4 * std::sin(5.7 * t + 1.0);
  return Quat::from_yaw(static_cast<float>(yaw));
}

// An estimator fed for `seconds` with the tracker 40 ms behind the headset; returns the last instant.
Instant fill(LatencyEstimator& e, double seconds) {
  const Instant t0{};
  Instant now = t0;
  for (int k = 0; k * 0.005 <= seconds; ++k) {
    double t = k * 0.005;
    now = t0 + korvane::seconds(t);
    e.stamp_steamvr(head_at(t), now);
    e.stamp(head_at(t - 0.04), now);
  }
  return now;
}

void BM_EstimateFullRings(benchmark::State& state) {
  LatencyEstimator e;
  Instant now = fill(e, 15.0);
  for (auto _ : state) {
    e.last_run = -10.0f;  // due again
    benchmark::DoNotOptimize(e.estimate(now));
  }
  state.counters["entries"] = static_cast<double>(e.tracker_ring.entries.size() + e.steamvr_ring.entries.size());
}
BENCHMARK(BM_EstimateFullRings);

// Per-sample cost on the intake path, rings full (pruning one entry per push).
void BM_StampFullRing(benchmark::State& state) {
  LatencyEstimator e;
  Instant now = fill(e, 15.0);
  double t = 15.0;
  for (auto _ : state) {
    t += 0.005;
    now = Instant{} + korvane::seconds(t);
    e.stamp(head_at(t), now);
  }
}
BENCHMARK(BM_StampFullRing);

}  // namespace
