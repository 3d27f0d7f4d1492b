// The engine's inner steps that read only a few of its parts, as free functions over those parts.
// The engine calls them with its own state; its tests call them with plain values they built.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/time.h"
#include "server/engine/engine.h"

namespace korvane::engine {

using LiveTrackers = std::map<uint8_t, TrackerState>;

// Notes a rotation or telemetry event of `record` at `now`: the silence since its previous activity;
// absent (and logged) on the first one.
std::optional<Duration> note_activity(TrackerState& record, Instant now);

// Takes a rotation sample `q` (normalised) with its acceleration into the record: the newest
// rotation, the contact detector, the angular velocity, the filter history and the recent-rotation
// window (at most one entry per 50 ms over the last 0.4 s).
void take_rotation_sample(TrackerState& record, Quat q, std::optional<Vec3> accel, Instant now);

// The latency estimator of the SteamVR device on the same body part as `role`: 0 the headset
// (head), 1 the left controller (left hand or wrist), 2 the right one; -1 for none.
int latency_estimator_for(TrackerRole role);

// The tracker's name from its settings, else "Tracker <id + 1>".
std::string tracker_name(const model::Settings& settings, uint8_t id);
// The settings role of a tracker, generic when it has no settings entry.
TrackerRole role_of(const model::Settings& settings, uint8_t id);

// Whether the tracker views list the live record `record` of tracker `id`. `last_link_event` is the
// last Link or Registration event of any receiver.
bool keep_tracker_view(Instant now, uint8_t id, const TrackerState& record, const model::Settings& settings,
                       const model::SourceStatus& source, OptInstant last_link_event);
// Whether "forget unpaired" forgets tracker `id`: no live record, or silent for 5 s and not heard
// by its receiver in the last 3 s.
bool forget_unpaired_predicate(Instant now, uint8_t id, const LiveTrackers& live);

// Whether no leg tracker is known to be moving (a chest tap counts only then).
bool legs_still(const LiveTrackers& live, const model::Settings& settings, Instant now);

// The slot (and latency estimator less one) of a controller held in `hand`: 0 left, 1 right; none
// for a controller whose hand is unknown.
std::optional<size_t> controller_slot(model::Hand hand);

// Whether the driver link is alive (feedback in the last 2 s), the headset pose fresh (0.5 s),
// and the headset pose counts for the solver and the head output.
bool link_alive(OptInstant feedback_at, Instant now);
bool headset_fresh(OptInstant headset_at, Instant now);
bool headset_present(OptInstant feedback_at, OptInstant headset_at, Instant now);

// The calibrated rotation of every fresh, fully reset tracker with a body role, carried forward or
// filtered and compensated by `head_latency` (the head tracker's estimator). A later tracker with the
// same role replaces an earlier one.
model::RoleRotations role_rotations(const LiveTrackers& live, const model::Settings& settings,
                                    const model::CalibrationStore& calibration, const LatencyEstimator& head_latency,
                                    Instant now);
// The roles of calibrated trackers that have gone quiet and are missing from `rotations`.
model::RoleSet stale_roles(const LiveTrackers& live, const model::Settings& settings,
                           const model::CalibrationStore& calibration, Instant now,
                           const model::RoleRotations& rotations);
// The known floor contact of the first tracker holding `left` and of the first holding `right`.
std::array<std::optional<bool>, 2> foot_contacts(const LiveTrackers& live, const model::Settings& settings, Instant now,
                                                 TrackerRole left, TrackerRole right);

// Puts back the five lengths the last body fit changed and forgets the fit; false (nothing changed)
// without a fit to undo.
bool undo_body_fit(model::Settings& settings);

// What a tracker's view reads besides its live record.
struct TrackerViewParts {
  const model::Settings& settings;
  const model::CalibrationStore& calibration;
  const body::AnchorState& anchor;
  const body::HingeLearner& hinge;
  const std::array<LatencyEstimator, 3>& latency;
};

// The view of tracker `id` with the live record `record` at `now`.
model::TrackerView tracker_view(uint8_t id, const TrackerState& record, const TrackerViewParts& parts, Instant now);

// One entry of the body-fit ring for `now`: the trackers that have sent a rotation and were active
// in the last 0.3 s, with their newest rotations, and the headset pose as stored. The tick collects
// these; a mounting reset adds one more before the fit.
BodyFitSample body_fit_sample(const LiveTrackers& live, Vec3 headset_position, Quat headset_rotation, Instant now);

// The SteamVR poses as the engine keeps them.
struct SteamVrPoses {
  OptInstant headset_at;
  Vec3 headset_position;
  Quat headset_rotation;
  const std::array<ControllerSlot, 2>& controllers;  // left, right
};

// The body-fit ring's part of a tick: entries older than 5 s leave; while the fit is on and the
// headset pose is fresh, the tick's entry joins, at most one per 100 ms.
void update_body_fit_ring(std::deque<BodyFitSample>& ring, bool enabled, const LiveTrackers& live,
                          const SteamVrPoses& poses, Instant now);

// The solver states the drift passes teach.
struct DriftLearners {
  body::AnchorState& anchor;
  body::HingeLearner& hinge;
  body::WalkDetector& walk;
};

// The drift passes of a tick over the tick's calibrated `rotations`: the hinge learner (when
// `hinge_on`) and the heading anchor, which also takes the SteamVR poses that are fresh.
void run_drift_passes(const DriftLearners& learners, model::RoleRotations rotations, bool hinge_on,
                      const SteamVrPoses& poses, Instant now);

// Whether `point` stays where the solver put it: not a foot, or a foot the planter neither holds
// planted nor still moves by a correction longer than 1 mm.
bool foot_offset_negligible(const body::FootPlanter& planter, body::BodyPoint point);

}  // namespace korvane::engine
