// Scenarios for the engine's tests: trackers with roles, calibrations and samples, set directly on
// the engine's records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/engine/engine.h"

namespace korvane::engine::scenario {

inline const Instant t0 = Instant{} + std::chrono::hours(1);

inline Instant at_ms(int64_t ms) { return t0 + millis(ms); }

// Tracker `id` with `role` and a calibration that holds a full reset with identity corrections,
// so its calibrated rotation is its raw one.
inline TrackerState& calibrated_tracker(Engine& e, uint8_t id, model::TrackerRole role) {
  e.settings.trackers[id].role = role;
  auto& c = e.calibration.get_or_create(id, role);
  c.has_full_reset = true;
  return e.tracker_state_mut(id);
}

// A rotation sample of `r` that arrived at `at`, as the intake records it.
inline void give_sample(TrackerState& r, Quat q, Instant at) {
  r.rotation = q;
  r.last_rotation_at = at;
  r.last_activity = at;
  push_filter_sample(r.filter, q, at);
}

inline HeadsetPose headset_at_height(float y) { return {true, {0.0f, y, 0.0f}, Quat::identity()}; }

inline ControllerPose controller(model::Hand hand, Vec3 position) { return {position, Quat::identity(), hand}; }

// The texts of the engine's notices of `level`, oldest first.
inline std::vector<std::string> notice_texts(const Engine& e, model::NoticeLevel level) {
  std::vector<std::string> texts;
  for (const auto& n : e.notices)
    if (n.level == level) texts.push_back(n.message);
  return texts;
}

}  // namespace korvane::engine::scenario
