// Scenarios for the engine's tests: engines built from the records the stores hold, receiver events
// and headset feedback fed in with chosen instants, an engine saving into a temporary folder, and
// readable notices.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "server/engine/engine.h"
#include "server/engine/engine_steps.h"
#include "server/input/packet.h"
#include "server/model/learned.h"
#include "server/model/stores.h"

namespace korvane::engine {

inline void PrintTo(const Notice& n, std::ostream* os) { *os << model::name(n.level) << " \"" << n.message << "\""; }

namespace scenario {

inline const Instant t0 = Instant{} + std::chrono::hours(1);

inline Instant at_ms(int64_t ms) { return t0 + millis(ms); }

// Records in which tracker `id` holds `role` with a calibration that holds a full reset and
// identity corrections, so its calibrated rotation is its raw one.
inline void calibrated(StoredRecords& records, uint8_t id, model::TrackerRole role) {
  records.settings.trackers[id].role = role;
  records.calibration.get_or_create(id, role).has_full_reset = true;
}

// A rotation sample of tracker `id` arriving from a receiver at `at`.
inline void give_sample(Engine& e, uint8_t id, Quat q, Instant at, std::optional<Vec3> accel = std::nullopt) {
  e.handle_receiver_event(input::Rotation{id, q, accel}, at);
}

// A rotation sample of the plain record `r` that arrived at `at`, as the intake records it (for the
// steps that read records).
inline void give_sample(TrackerState& r, Quat q, Instant at) {
  r.rotation = q;
  r.last_rotation_at = at;
  r.last_activity = at;
  push_filter_sample(r.filter, q, at);
}

inline HeadsetPose headset_at_height(float y) { return {true, {0.0f, y, 0.0f}, Quat::identity()}; }

inline ControllerPose controller(model::Hand hand, Vec3 position) { return {position, Quat::identity(), hand}; }

// The texts of the notices of `level`, oldest first.
inline std::vector<std::string> notice_texts(const std::vector<Notice>& notices, model::NoticeLevel level) {
  std::vector<std::string> texts;
  for (const auto& n : notices)
    if (n.level == level) texts.push_back(n.message);
  return texts;
}

}  // namespace scenario

namespace engine_testing {

using korvane::testing::TempDir;
using scenario::t0;

// A fresh engine whose saves go to `dir`.
inline std::unique_ptr<Engine> engine_in(const TempDir& dir) { return load_stores(dir.path()); }

// An engine started from `records`, saving into `dir` when given.
inline std::unique_ptr<Engine> engine_from(StoredRecords records, const TempDir* dir = nullptr) {
  return make_engine(std::move(records), dir ? std::optional(dir->path()) : std::nullopt);
}

// The view of tracker `id` at `now`, when the engine lists it.
inline std::optional<model::TrackerView> view_of(const Engine& e, uint8_t id, Instant now) {
  for (auto& v : e.tracker_views(now))
    if (v.id == id) return v;
  return std::nullopt;
}

// Makes `records.learned` belong to the records' calibration and roles, saved just now, so the
// engine starts from it as the server does from a fresh learned.json.
inline void learned_just_now(StoredRecords& records) {
  records.learned.saved_at = unix_seconds_now();
  records.learned.fingerprint = model::learned_fingerprint(records.calibration, records.settings);
}

// Two solves 10 ms apart without a headset: the ankles rest at floor level, so with planting on
// both feet are planted.
inline void plant_both_feet(Engine& e, Instant at) {
  e.output_frame(at);
  e.output_frame(at + millis(10));
}

inline bool feet_planted(const Engine& e) {
  return !e.foot_offset_negligible(body::BodyPoint::left_foot) &&
         !e.foot_offset_negligible(body::BodyPoint::right_foot);
}

// Records with a learned state in use: a drift correction of 0.5 rad for `drift_role` and hinge
// offsets for the left ankle, worn by tracker 6. The views show both until the solver states
// that hold them are reset.
inline void add_learned_state(StoredRecords& records, model::TrackerRole drift_role) {
  records.settings.trackers[6].role = model::TrackerRole::left_ankle;
  records.learned.drift[drift_role] = 0.5f;
  records.learned.hinge[model::TrackerRole::left_ankle] = {0.2f, 0.1f};
  learned_just_now(records);
}

// As the views show them once any receiver report has aged, when every tracker with settings is listed.
inline float drift_shown(const Engine& e, uint8_t id) {
  return view_of(e, id, t0 + seconds(10)).value().drift_correction;
}
inline float hinge_heading_shown(const Engine& e) {
  return view_of(e, 6, t0 + seconds(10)).value().learned_mounting[0];
}

// The ids the tracker views list at `now`, ascending.
inline std::vector<uint8_t> listed_ids(const Engine& e, Instant now) {
  std::vector<uint8_t> ids;
  for (const auto& v : e.tracker_views(now)) ids.push_back(v.id);
  return ids;
}

// The store files that exist in `dir`.
inline std::set<std::string> stores_written(const TempDir& dir) {
  std::set<std::string> names;
  for (auto name : {model::kSettingsFile, model::kCalibrationFile, model::kProfilesFile}) {
    if (std::filesystem::exists(dir / name)) names.emplace(name);
  }
  return names;
}

// A calibration record that passes rotations through unchanged but counts as fully reset.
inline model::TrackerCalibration pass_through() {
  model::TrackerCalibration c;
  c.has_full_reset = true;
  return c;
}

inline void expect_quat_near(Quat a, Quat b, float tol = 1e-5f) {
  const float sign = a.dot(b) < 0.0f ? -1.0f : 1.0f;  // q and -q are the same rotation
  EXPECT_NEAR(a.x, sign * b.x, tol);
  EXPECT_NEAR(a.y, sign * b.y, tol);
  EXPECT_NEAR(a.z, sign * b.z, tol);
  EXPECT_NEAR(a.w, sign * b.w, tol);
}

}  // namespace engine_testing
}  // namespace korvane::engine
