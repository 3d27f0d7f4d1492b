// One server tick of the engine: `Engine::update` then `Engine::output_frame`, with 20 active
// trackers (one per body role) and every feature on: prediction filter, latency compensation,
// drift correction with hinge learning, body-fit sampling, joint limits, foot planting and the
// foot point on the foot, a headset and two controllers.
//
// Between ticks (outside the measured time) every tracker gets a rotation sample as the intake
// would record it, and the driver feedback brings new headset and controller poses. Each tick is
// timed on its own; the counters give the median and the 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/engine_workload.h"
#include "common/log.h"
#include "server/engine/engine.h"

namespace korvane::engine {
namespace {

using bench::every_feature_on;
using bench::feed;

void BM_EngineTick20Trackers(benchmark::State& state) {
  log::set_level(spdlog::level::warn);  // "Tracker N is sending data" is no part of the measure
  auto engine = every_feature_on();
  Engine& e = *engine;
  Instant now = Instant{} + std::chrono::hours(1);
  int tick = 0;
  // Warm-up: fill the rings (filters, anchor and hinge histories, body-fit ring).
  for (; tick < 2000; ++tick) {
    now += std::chrono::milliseconds(5);
    feed(e, now, static_cast<float>(tick) * 0.005f);
    e.update(now);
    benchmark::DoNotOptimize(e.output_frame(now));
  }

  std::vector<double> micros;
  for (auto _ : state) {
    now += std::chrono::milliseconds(5);
    feed(e, now, static_cast<float>(tick++) * 0.005f);
    e.take_notices();
    auto start = std::chrono::steady_clock::now();
    e.update(now);
    body::SkeletonOutput out = e.output_frame(now);
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out);
    double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  if (!micros.empty()) {
    std::ranges::sort(micros);
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.counters["roles"] = static_cast<double>(bench::roles_tracked(e, now));
}
BENCHMARK(BM_EngineTick20Trackers)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::engine
