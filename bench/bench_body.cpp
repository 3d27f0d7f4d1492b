// The body solver's costs: the per-tick passes of a full body, one hinge search over a full sample
// ring, and one body fit over a 5 s squat recording.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "common/rotation.h"
#include "server/body/anchor.h"
#include "server/body/body_fit.h"
#include "server/body/continuity.h"
#include "server/body/feet.h"
#include "server/body/hinge.h"
#include "server/body/joint_limits.h"
#include "server/body/skeleton.h"
#include "server/body/squat_fixture.h"
#include "server/body/walking.h"

namespace korvane::body {
namespace {

using R = model::TrackerRole;

constexpr int kFrames = 256;

Quat turn(float x_deg, float y_deg, float z_deg) {
  return Quat::from_axis_angle({0, 1, 0}, y_deg * kDegToRad) * Quat::from_axis_angle({1, 0, 0}, x_deg * kDegToRad) *
         Quat::from_axis_angle({0, 0, 1}, z_deg * kDegToRad);
}

// Every body role with a gentle sway, a walking headset and both controllers, frame by frame.
std::vector<SkeletonInput> full_body_frames() {
  std::vector<SkeletonInput> frames(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    float t = static_cast<float>(f) * 0.005f;
    float sway = 10.0f * std::sin(t * 3.0f);
    SkeletonInput& in = frames[f];
    in.headset_fresh = true;
    in.headset_position = {0.02f * sway, 1.6f, -0.8f * t};
    in.headset_rotation = turn(-5, sway, 0);
    in.controllers[0] = {true, {-0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, 5, 0)};
    in.controllers[1] = {true, {0.3f, 1.1f, -0.3f - 0.8f * t}, turn(-60, -5, 0)};
    for (size_t r = 1; r < model::kRoleCount; ++r) {
      float k = static_cast<float>(r);
      in.rotations.set(static_cast<R>(r), turn(sway * 0.3f + k, 0.5f * sway + k, 0.2f * k));
    }
    in.rotations.set(R::left_ankle, turn(-40 + sway, 3, 0));
    in.rotations.set(R::right_ankle, turn(-40 - sway, -3, 0));
    in.rotations.set(R::left_hand, turn(-70, 5, 0));
    in.rotations.set(R::right_hand, turn(-70, -5, 0));
    in.floor_height = 0.0f;
  }
  return frames;
}

// The engine's output step for a full body: hinge offsets, heading corrections, continuity, joint
// limits, the solve and the feet.
void BM_BodyOutputTick(benchmark::State& state) {
  const std::vector<SkeletonInput> frames = full_body_frames();
  const BodyProportions body;
  const model::FeetSettings feet{.floor_clip = true, .plant = true, .on_foot = true};
  AnchorState anchor;
  for (size_t r = 1; r < model::kRoleCount; ++r)
    anchor.corrections.set(static_cast<R>(r), 0.01f * static_cast<float>(r));
  HingeLearner hinge;
  for (const HingeJointDef& j : kHingeJoints) load_hinge_offset(hinge, j.lower, {0.05f, -0.03f});
  ContinuityState continuity;
  FootPlanter planter;
  planter.contact = {kFootContact, kFootContactUnknown};

  Instant now = Instant{} + std::chrono::hours(1);
  SkeletonInput in;
  size_t f = 0;
  for (auto _ : state) {
    in = frames[f];
    // A tracker that goes quiet now and then keeps the continuity blend busy.
    if (f % 64 >= 32) {
      in.stale_roles.insert(R::left_elbow);
    }
    apply_hinge_offsets(hinge, in.rotations);
    apply_heading_corrections(anchor, in.rotations);
    benchmark::DoNotOptimize(blend_continuity(continuity, in.rotations, in.stale_roles, now));
    apply_joint_limits(in.rotations);
    SkeletonOutput out = solve_skeleton(in, body);
    plant_feet(planter, out, body, in.floor_height, feet, now);
    benchmark::DoNotOptimize(out);
    now += std::chrono::milliseconds(5);
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_BodyOutputTick);

// The engine's update step for a full body: heading-corrected copy for the hinge learner, hinge
// offsets, walking detection and the anchor's learning step.
void BM_BodyUpdateTick(benchmark::State& state) {
  const std::vector<SkeletonInput> frames = full_body_frames();
  AnchorState anchor;
  HingeLearner hinge;
  WalkDetector walk;
  Instant now = Instant{} + std::chrono::hours(1);
  size_t f = 0;
  model::RoleRotations rotations, corrected;
  for (auto _ : state) {
    const SkeletonInput& in = frames[f];
    rotations = in.rotations;
    corrected = rotations;
    apply_heading_corrections(anchor, corrected);
    hinge_learn_update(hinge, corrected, now);
    apply_hinge_offsets(hinge, rotations);
    DevicePose headset{in.headset_position, in.headset_rotation};
    WalkResult w = detect_walking(walk, headset, now);
    anchor.headset = headset;
    anchor.left_controller = DevicePose{in.controllers[0].position, in.controllers[0].rotation};
    anchor.right_controller = DevicePose{in.controllers[1].position, in.controllers[1].rotation};
    update_anchor(anchor, rotations, in.headset_rotation, w.walking, w.heading, now);
    benchmark::DoNotOptimize(anchor.corrections);
    now += std::chrono::milliseconds(5);
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_BodyUpdateTick);

// One hinge search over 600 samples of a bent knee whose shin tracker sits turned on the leg.
void BM_HingeSearch600(benchmark::State& state) {
  HingeJoint joint;
  for (int i = 0; i < 600; ++i) {
    float t = static_cast<float>(i);
    Quat upper = turn(40.0f * std::sin(t * 0.21f), 20.0f * std::sin(t * 0.37f), 10.0f * std::sin(t * 0.5f));
    Quat shin = upper * turn(-(40.0f + 40.0f * (1.0f + std::sin(t * 0.13f))), 0, 0);
    Quat lower = yaw_rotation(-0.12f) * shin * yaw_rotation(0.08f);
    joint.samples.push_back({Instant{} + std::chrono::milliseconds(50 * i), upper, lower});
  }
  for (auto _ : state) benchmark::DoNotOptimize(hinge_search(joint, HingeKind::leg));
}
BENCHMARK(BM_HingeSearch600);

// One body fit with 102 observations (51 samples, both legs): 5 s at 0.1 s plus the reset's own.
void BM_BodyFit102(benchmark::State& state) {
  const BodyProportions body;
  const std::vector<BodyFitSample> samples = testing::squat({}, body, {.samples = 51});
  BodyFitOutcome check = fit_body_segments(body, samples);
  if (!check || check->samples != 102) {
    state.SkipWithError("the squat recording did not fit with 102 observations");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fit_body_segments(body, samples));
}
BENCHMARK(BM_BodyFit102);

}  // namespace
}  // namespace korvane::body
