// The engine workload of the tick benchmarks: 20 trackers (one per body role) with every feature on,
// and the samples that keep them moving.
#pragma once

#include <cmath>
#include <memory>

#include "common/rotation.h"
#include "server/engine/engine_probe.h"

namespace korvane::engine::bench {

using model::TrackerRole;

inline Quat turn(float x_deg, float y_deg, float z_deg) {
  return Quat::from_axis_angle({0, 1, 0}, y_deg * kDegToRad) * Quat::from_axis_angle({1, 0, 0}, x_deg * kDegToRad) *
         Quat::from_axis_angle({0, 0, 1}, z_deg * kDegToRad);
}

inline std::unique_ptr<Engine> every_feature_on() {
  auto e = std::make_unique<Engine>();
  auto& s = state_of(*e).settings_;
  s.filtering = {.mode = model::FilterMode::prediction, .amount = 0.5f};
  s.latency.compensate = true;
  s.drift = {.enabled = true, .hinge = true};
  s.body_fit.enabled = true;
  s.joint_limits = true;
  s.feet = {.floor_clip = true, .plant = true, .on_foot = true};
  state_of(*e).latency[0].learned = 0.03f;
  for (size_t role = 1; role < model::kRoleCount; ++role) {
    auto id = static_cast<uint8_t>(role - 1);
    s.trackers[id].role = static_cast<TrackerRole>(role);
    auto& c = state_of(*e).calibration.get_or_create(id, static_cast<TrackerRole>(role));
    c.has_full_reset = true;
    c.heading = Quat::from_yaw(0.1f * static_cast<float>(role));
    c.attachment = turn(5, 0, 3);
    state_of(*e).anchor.corrections.set(static_cast<TrackerRole>(role), 0.01f * static_cast<float>(role));
  }
  return e;
}

// Gentle swaying of every segment and a slow walk of the headset; t in seconds.
inline void feed(Engine& e, Instant now, float t) {
  float sway = 10.0f * std::sin(t * 3.0f);
  for (auto& [id, r] : state_of(e).live_trackers) {
    float k = static_cast<float>(id);
    Quat q = turn(sway * 0.3f + k, 0.5f * sway + k, 0.2f * k).normalized();
    r.rotation = q;
    r.last_rotation_at = now;
    EngineProbe::note_activity(r, now);
    update_contact(r.contact, q, Vec3{0.0f, 9.8f, 0.0f}, now);
    r.angular_velocity.update(q, now);
    push_filter_sample(r.filter, q, now);
    if (probe(e).role_of(id) == TrackerRole::head) state_of(e).latency[0].stamp(q, now);
  }
  DriverFeedback feedback{4,
                          {true, {0.02f * sway, 1.6f, -0.8f * t}, turn(-5, sway, 0)},
                          {{{-0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, 5, 0), model::Hand::left},
                           {{0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, -5, 0), model::Hand::right}}};
  e.apply_driver_feedback(feedback, now);
}

}  // namespace korvane::engine::bench
