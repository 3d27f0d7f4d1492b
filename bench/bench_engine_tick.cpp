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

#include "common/log.h"
#include "server/engine/engine.h"

namespace korvane::engine {
namespace {

using model::TrackerRole;

Quat turn(float x_deg, float y_deg, float z_deg) {
  return Quat::from_axis_angle({0, 1, 0}, y_deg * kDegToRad) * Quat::from_axis_angle({1, 0, 0}, x_deg * kDegToRad) *
         Quat::from_axis_angle({0, 0, 1}, z_deg * kDegToRad);
}

std::unique_ptr<Engine> every_feature_on() {
  auto e = std::make_unique<Engine>();
  auto& s = e->settings;
  s.filtering = {.mode = model::FilterMode::prediction, .amount = 0.5f};
  s.latency.compensate = true;
  s.drift = {.enabled = true, .hinge = true};
  s.body_fit.enabled = true;
  s.joint_limits = true;
  s.feet = {.floor_clip = true, .plant = true, .on_foot = true};
  e->latency[0].learned = 0.03f;
  for (size_t role = 1; role < model::kRoleCount; ++role) {
    auto id = static_cast<uint8_t>(role - 1);
    s.trackers[id].role = static_cast<TrackerRole>(role);
    auto& c = e->calibration.get_or_create(id, static_cast<TrackerRole>(role));
    c.has_full_reset = true;
    c.heading = Quat::from_yaw(0.1f * static_cast<float>(role));
    c.attachment = turn(5, 0, 3);
    e->anchor.corrections.set(static_cast<TrackerRole>(role), 0.01f * static_cast<float>(role));
  }
  return e;
}

// Gentle swaying of every segment and a slow walk of the headset; t in seconds.
void feed(Engine& e, Instant now, float t) {
  float sway = 10.0f * std::sin(t * 3.0f);
  for (auto& [id, r] : e.live_trackers) {
    float k = static_cast<float>(id);
    Quat q = turn(sway * 0.3f + k, 0.5f * sway + k, 0.2f * k).normalized();
    r.rotation = q;
    r.last_rotation_at = now;
    Engine::note_activity(r, now);
    update_contact(r.contact, q, Vec3{0.0f, 9.8f, 0.0f}, now);
    r.angular_velocity.update(q, now);
    push_filter_sample(r.filter, q, now);
    if (e.role_of(id) == TrackerRole::head) e.latency[0].stamp(q, now);
  }
  DriverFeedback feedback{4,
                          {true, {0.02f * sway, 1.6f, -0.8f * t}, turn(-5, sway, 0)},
                          {{{-0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, 5, 0), model::Hand::left},
                           {{0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, -5, 0), model::Hand::right}}};
  e.apply_driver_feedback(feedback, now);
}

void BM_EngineTick20Trackers(benchmark::State& state) {
  log::set_level(spdlog::level::warn);  // "Tracker N is sending data" is no part of the measure
  auto engine = every_feature_on();
  Engine& e = *engine;
  for (const auto& [id, ts] : e.settings.trackers) e.tracker_state_mut(id);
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
    e.notices.clear();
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
  state.counters["roles"] = static_cast<double>(e.role_rotations(now).size());
}
BENCHMARK(BM_EngineTick20Trackers)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::engine
