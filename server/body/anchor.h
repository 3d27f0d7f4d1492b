// Heading anchor: learns a yaw correction per body role that keeps slowly drifting tracker headings
// consistent with a reference.
//
// References, in order of preference: the headset or a controller (head, hands, wrists); the walking
// direction (torso while the user walks straight); the corrected heading of a neighbouring tracker
// (lower body while it rests); otherwise the heading a resting tracker had when it came to rest (the
// hold rule). Each correction moves by at most fractions of a degree per second and is bounded, so a
// real turn of the body is never pulled back. Corrections are angles about world +Y in radians,
// always wrapped into (-pi, pi]. All arithmetic is 32-bit floating point.
#pragma once

#include <optional>

#include "common/quat.h"
#include "common/ring.h"
#include "common/time.h"
#include "server/model/role_map.h"

namespace korvane::body {

struct DevicePose {
  Vec3 position;  // metres
  Quat rotation;
};

struct AnchorSample {
  Instant time;
  Quat rotation;
};

// The recent rotations of one role (or of the headset).
struct AnchorHistory {
  // Oldest first; at most one sample per 0.02 s, none older than 1 s (at most 52 while trimming).
  Ring<AnchorSample, 64> samples;
  // The heading (radians) at which a resting tracker without a reference is held.
  std::optional<float> hold_heading;
  // When the rotation last became steady.
  OptInstant still_since;
  // When the rotation last left the steady band.
  OptInstant last_moved;
};

struct AnchorState {
  // The headset pose seen by the last update.
  std::optional<DevicePose> previous_headset;
  // Filtered headset speeds: degrees per second and metres per second.
  float headset_angular_speed = 0.0f;
  float headset_linear_speed = 0.0f;
  // Reference poses, written by the engine before every update; each present only while younger
  // than 0.5 s. The left controller is the one the SteamVR link reports as hand 1, the right hand 2.
  std::optional<DevicePose> headset;
  std::optional<DevicePose> left_controller;
  std::optional<DevicePose> right_controller;
  OptInstant last_update;
  // The yaw correction of each role in radians, wrapped into (-pi, pi]; absent means 0.
  model::RoleMap<float> corrections;
  // Offset between a reference device's heading and a tracker's heading, captured on first sight.
  model::RoleMap<float> reference_offsets;
  model::RoleMap<AnchorHistory> histories;
  std::optional<AnchorHistory> headset_history;
  // Roles whose heading the last correcting update held against a tracked device (the device
  // reference gave a step); the tracker views read it.
  model::RoleSet device_held;
};

// Forgets corrections, histories, reference offsets, the device-held roles, the last update and the
// previous headset pose, and zeroes both headset speeds. The three device poses stay (they are
// rewritten before every update).
void reset_anchor(AnchorState& state);

// Turns every rotation that has a correction c about world Y by c (pre-multiplied): the heading of
// the result is the heading of the input plus c. Roles without a correction are untouched.
void apply_heading_corrections(const AnchorState& state, model::RoleRotations& rotations);

// One learning step. `rotations` are the tick's role rotations without heading corrections (with the
// hinge offsets when hinge learning is on); `headset_rotation` is given only while the headset pose
// is younger than 0.5 s; `walking` and `walk_heading` come from detect_walking of the same tick.
// Corrections change only when the previous update lies 0 < dt <= 0.1 s back.
void update_anchor(AnchorState& state, const model::RoleRotations& rotations, std::optional<Quat> headset_rotation,
                   bool walking, float walk_heading, Instant now);

// Adds a sample (at most every 0.02 s, keeping 1 s) and returns whether the rotation has stayed within
// 0.5° of `rotation` for at least 1 s. A larger turn restarts the steady period and forgets the hold
// heading.
bool record_anchor_sample(AnchorHistory& history, Quat rotation, Instant now);

// Updates the filtered headset speeds from `state.headset` over `dt` seconds.
void update_headset_motion(AnchorState& state, float dt);

// The correction step (radians) of `role`, whose corrected heading is `heading`, against its
// reference device; absent when the role has no device reference or the device is absent or tilted
// beyond its limit. A step of 0 means the device is there but disagrees too much to be trusted.
std::optional<float> reference_correction(AnchorState& state, model::TrackerRole role, float heading, float dt);

// The roles of the lower-body set (waist, chest, knees, ankles, upper_chest, hip) present in
// `rotations`, ascending.
model::RoleSet lower_body_roles(const model::RoleRotations& rotations);

}  // namespace korvane::body
