// The engine workload of the tick benchmarks: 20 trackers (one per body role) with every feature on,
// and the samples that keep them moving.
#pragma once

#include <cmath>
#include <memory>

#include "common/rotation.h"
#include "common/time.h"
#include "server/engine/engine.h"
#include "server/model/learned.h"

namespace korvane::engine::bench {

using model::TrackerRole;

inline Quat turn(float x_deg, float y_deg, float z_deg) {
  return Quat::from_axis_angle({0, 1, 0}, y_deg * kDegToRad) * Quat::from_axis_angle({1, 0, 0}, x_deg * kDegToRad) *
         Quat::from_axis_angle({0, 0, 1}, z_deg * kDegToRad);
}

// The stores of that set-up, as the server would load them: every tracker fully reset, and a
// learned state saved just now with a drift correction per role and a measured latency.
inline StoredRecords every_feature_records() {
  StoredRecords records;
  auto& s = records.settings;
  s.filtering = {.mode = model::FilterMode::prediction, .amount = 0.5f};
  s.latency.compensate = true;
  s.drift = {.enabled = true, .hinge = true};
  s.body_fit.enabled = true;
  s.joint_limits = true;
  s.feet = {.floor_clip = true, .plant = true, .on_foot = true};
  records.learned.latency = 0.03f;
  for (size_t role = 1; role < model::kRoleCount; ++role) {
    auto id = static_cast<uint8_t>(role - 1);
    s.trackers[id].role = static_cast<TrackerRole>(role);
    auto& c = records.calibration.get_or_create(id, static_cast<TrackerRole>(role));
    c.has_full_reset = true;
    c.heading = Quat::from_yaw(0.1f * static_cast<float>(role));
    c.attachment = turn(5, 0, 3);
    records.learned.drift[static_cast<TrackerRole>(role)] = 0.01f * static_cast<float>(role);
  }
  records.learned.saved_at = unix_seconds_now();
  records.learned.fingerprint = model::learned_fingerprint(records.calibration, records.settings);
  return records;
}

inline std::unique_ptr<Engine> every_feature_on() { return make_engine(every_feature_records(), std::nullopt); }

// Gentle swaying of every segment and a slow walk of the headset; t in seconds. The samples arrive
// as a receiver delivers them.
inline void feed(Engine& e, Instant now, float t) {
  float sway = 10.0f * std::sin(t * 3.0f);
  for (const auto& [id, ts] : e.settings().trackers) {
    float k = static_cast<float>(id);
    Quat q = turn(sway * 0.3f + k, 0.5f * sway + k, 0.2f * k).normalized();
    e.handle_receiver_event(input::Rotation{id, q, Vec3{0.0f, 9.8f, 0.0f}}, now);
  }
  DriverFeedback feedback{4,
                          {true, {0.02f * sway, 1.6f, -0.8f * t}, turn(-5, sway, 0)},
                          {{{-0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, 5, 0), model::Hand::left},
                           {{0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, -5, 0), model::Hand::right}}};
  e.apply_driver_feedback(feedback, now);
}

// The body roles that have a fresh calibrated rotation at `now`.
inline size_t roles_tracked(const Engine& e, Instant now) {
  size_t count = 0;
  for (const auto& v : e.tracker_views(now)) count += v.active && v.calibrated && v.role != TrackerRole::generic;
  return count;
}

}  // namespace korvane::engine::bench
