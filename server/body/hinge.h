// Hinge offset learning for knees and elbows.
//
// A shin turns against its thigh, and a forearm against its upper arm, about one axis only. While a
// joint is bent, pairs of upper and lower rotations are collected; a coordinate pattern search then
// finds a heading offset (about world Y, pre-multiplied) and an around offset (about the segment's
// own Y, post-multiplied) of the lower tracker that make the pairs look most like a pure hinge, with
// a small pull toward the offsets applied now. The applied offsets creep toward the result at 1°/s.
// Angles are radians; arithmetic is 32-bit floating point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/quat.h"
#include "common/ring.h"
#include "common/rotation.h"
#include "common/time.h"
#include "server/model/hinge_offsets.h"
#include "server/model/role_map.h"

namespace korvane::body {

enum class HingeKind : uint8_t { leg, arm };

struct HingeJointDef {
  model::TrackerRole upper;
  model::TrackerRole lower;
  HingeKind kind;
};

// The four hinge joints, known by their lower role (ascending).
inline constexpr std::array<HingeJointDef, 4> kHingeJoints{{
    {model::TrackerRole::left_knee, model::TrackerRole::left_ankle, HingeKind::leg},
    {model::TrackerRole::right_knee, model::TrackerRole::right_ankle, HingeKind::leg},
    {model::TrackerRole::left_elbow, model::TrackerRole::left_hand, HingeKind::arm},
    {model::TrackerRole::right_elbow, model::TrackerRole::right_hand, HingeKind::arm},
}};

// Applied offsets are held within ±30°.
inline constexpr float kHingeOffsetLimit = 0.5235988f;

struct HingeSample {
  Instant time;
  Quat upper;
  Quat lower;  // as the role rotations hold it, without offsets
};

struct HingeJoint {
  // Oldest first; at most one sample per 0.05 s, none older than 30 s (at most 602 while trimming).
  Ring<HingeSample, 608> samples;
  OptInstant last_solve;
  bool has_target = false;
  float target_heading = 0.0f;
  float target_around = 0.0f;
  // The offsets applied now.
  float heading_offset = 0.0f;
  float around_offset = 0.0f;
};

struct HingeLearner {
  // By position in kHingeJoints (so ascending lower role); empty until the joint is first seen.
  std::array<std::optional<HingeJoint>, 4> joints;
  OptInstant last_update;

  // The joint whose lower role is `lower`; null when none exists.
  HingeJoint* joint(model::TrackerRole lower);
  const HingeJoint* joint(model::TrackerRole lower) const;
  // The joint of `lower`, created when missing; null for a role that is no hinge's lower role.
  HingeJoint* joint_or_create(model::TrackerRole lower);
};

// Turns the lower rotation of every existing joint: l := Ry(heading)·l·Ry(around).
void apply_hinge_offsets(const HingeLearner& learner, model::RoleRotations& rotations);

// Samples, solves (at most once per second per joint, from 40 samples) and moves the applied offsets
// (at most 1° per second of elapsed time, the elapsed time capped at 0.1 s per call). `rotations`
// carry the heading corrections.
void hinge_learn_update(HingeLearner& learner, const model::RoleRotations& rotations, Instant now);

// How far `sample` is from a pure hinge when its lower rotation is corrected by (heading, around).
float hinge_residual(const HingeSample& sample, float heading, float around, HingeKind kind);

// The pattern search over the joint's samples from its applied offsets; unclamped.
model::HingeOffsets hinge_search(const HingeJoint& joint, HingeKind kind);

// Removes every joint (samples, targets and applied offsets) and forgets the last update.
void reset_hinge_samples(HingeLearner& learner);

// The solver-state reset: every joint's ring is emptied, its target dropped and its heading offset
// set to 0; around offsets and last-solve times stay.
void reset_hinge_headings(HingeLearner& learner);

// Start-up seeding of one joint's applied offsets, each clamped to ±30°. Roles other than
// left_ankle, right_ankle, left_hand and right_hand are ignored; targets stay unset.
void load_hinge_offset(HingeLearner& learner, model::TrackerRole role, model::HingeOffsets offsets);

// The same for a whole learned hinge map (any map iterated as {role, HingeOffsets} in ascending role
// order: std::map or RoleMap).
template <class Map>
void load_hinge_offsets(HingeLearner& learner, const Map& learned) {
  for (const auto& [role, offsets] : learned) load_hinge_offset(learner, role, offsets);
}

// Every existing joint's applied offsets under its lower role, for the learned state.
model::RoleMap<model::HingeOffsets> hinge_offsets_by_role(const HingeLearner& learner);

}  // namespace korvane::body
