/*
 * Learns two yaw offsets per hinge joint, a heading applied before the lower role's rotation and
 * an around applied after it. hinge_learn_update samples raw upper/lower pairs every 50 ms while
 * the corrected bend is between 30° and 150°, keeping the last 30 s. At most once a second, with
 * at least 40 samples, it runs hinge_search, a compass search over the mean residual plus a pull
 * toward the current offsets. The clamped result becomes a target that the offsets approach at
 * 1°/s. apply_hinge_offsets writes the current offsets into the rotations, so learning must be fed
 * rotations without them applied.
 */
#include "server/body/hinge.h"

#include <algorithm>
#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {

// At 50 ms spacing a 30 s window holds at most 600 samples.
constexpr Duration kSampleSpacing = std::chrono::milliseconds(50);
constexpr Duration kSampleAge = std::chrono::seconds(30);
constexpr Duration kSolveSpacing = std::chrono::seconds(1);
constexpr size_t kMinSamples = 40;
// Only poses bent between these angles are sampled.
constexpr float kMinAngle = 30.0f;              // °
constexpr float kMaxAngle = 150.0f;             // °
// Capping the elapsed time per call bounds each offset step at 0.1°.
constexpr float kMaxElapsed = 0.1f;             // s per call
constexpr float kRatePerSecond = 0.017453292f;  // 1°/s
// Weight of the squared distance from the starting offsets, in rad².
constexpr float kPull = 0.002f;
constexpr float kFirstStep = 0.13962634f;     // 8°
constexpr float kFinestStep = 0.0008726646f;  // 0.05°

// Linear lookup by the lower role; roles outside kHingeJoints give nullopt.
std::optional<size_t> joint_index(model::TrackerRole lower) {
  for (size_t i = 0; i < kHingeJoints.size(); ++i) {
    if (kHingeJoints[i].lower == lower) return i;
  }
  return std::nullopt;
}

// Clamped to ±30°; a NaN offset (never valid) loads as 0 rather than poisoning every rotation.
float clamp_offset(float v) { return std::isnan(v) ? 0.0f : clamp_f(v, -kHingeOffsetLimit, kHingeOffsetLimit); }

// Steps at most max_step toward target and lands on it exactly once it is within reach.
float move_toward(float value, float target, float max_step) {
  float d = target - value;
  if (std::fabs(d) <= max_step) return target;
  return d > 0.0f ? value + max_step : value - max_step;
}

// rel is the corrected lower rotation seen from the upper one. For a leg the cost is the squared
// rotation part about y and z, which is zero for a pure x-axis bend. For an arm it is the squared
// x component of the rotated up axis.
float residual(const HingeSample& s, Quat ry_h, Quat ry_a, HingeKind kind) {
  Quat rel = s.upper.conj() * (ry_h * s.lower * ry_a);
  if (kind == HingeKind::leg) return std::max(0.0f, 1.0f - (rel.x * rel.x + rel.w * rel.w));
  float x = rel.rotate({0.0f, 1.0f, 0.0f}).x;
  return x * x;
}

}  // namespace

// Returns nullptr both for roles outside the table and for joints not yet created.
HingeJoint* HingeLearner::joint(model::TrackerRole lower) {
  std::optional<size_t> i = joint_index(lower);
  return i && joints[*i] ? &*joints[*i] : nullptr;
}

const HingeJoint* HingeLearner::joint(model::TrackerRole lower) const {
  std::optional<size_t> i = joint_index(lower);
  return i && joints[*i] ? &*joints[*i] : nullptr;
}

// Creates the joint on demand, with default offsets, only for hinge roles.
HingeJoint* HingeLearner::joint_or_create(model::TrackerRole lower) {
  std::optional<size_t> i = joint_index(lower);
  if (!i) return nullptr;
  if (!joints[*i]) joints[*i].emplace();
  return &*joints[*i];
}

float hinge_residual(const HingeSample& sample, float heading, float around, HingeKind kind) {
  return residual(sample, yaw_rotation(heading), yaw_rotation(around), kind);
}

// Starts at the joint's current offsets and tries ±s on each searched axis, halving s after a
// round without improvement. Starting from 8° the tested steps are 8, 4, … down to 0.0625°, after
// which the step falls under 0.05° and the search stops.
model::HingeOffsets hinge_search(const HingeJoint& joint, HingeKind kind) {
  const float h0 = joint.heading_offset, a0 = joint.around_offset;
  const auto n = static_cast<float>(joint.samples.size());
  auto cost = [&](float h, float a) {
    Quat ry_h = yaw_rotation(h), ry_a = yaw_rotation(a);
    float sum = 0.0f;
    for (size_t i = 0; i < joint.samples.size(); ++i) sum += residual(joint.samples[i], ry_h, ry_a, kind);
    float dh = h - h0, da = a - a0;
    // The pull keeps the result near the current offsets when the samples leave the cost flat.
    return kPull * (dh * dh + da * da) + sum / n;
  };

  float best_h = h0, best_a = a0;
  float best = cost(best_h, best_a);
  float s = kFirstStep;
  do {
    const std::array<std::array<float, 2>, 4> directions{{{s, 0.0f}, {-s, 0.0f}, {0.0f, s}, {0.0f, -s}}};
    // The around offset of an arm is never searched.
    size_t count = kind == HingeKind::leg ? 4 : 2;
    bool improved = false;
    for (size_t i = 0; i < count; ++i) {
      float h = best_h + directions[i][0], a = best_a + directions[i][1];
      float c = cost(h, a);
      if (c < best) {
        best_h = h;
        best_a = a;
        best = c;
        improved = true;
      }
    }
    if (!improved) s /= 2.0f;
  } while (s > kFinestStep);
  return {best_h, best_a};
}

void apply_hinge_offsets(const HingeLearner& learner, model::RoleRotations& rotations) {
  for (size_t i = 0; i < kHingeJoints.size(); ++i) {
    const std::optional<HingeJoint>& j = learner.joints[i];
    Quat* l = rotations.find(kHingeJoints[i].lower);
    if (!j || !l) continue;
    *l = yaw_rotation(j->heading_offset) * *l * yaw_rotation(j->around_offset);
  }
}

void hinge_learn_update(HingeLearner& learner, const model::RoleRotations& rotations, Instant now) {
  // The first call gets dt 0, so offsets do not move until a second call.
  float dt = learner.last_update ? seconds_since(now, *learner.last_update) : 0.0f;
  learner.last_update = now;
  // For example, a 10 ms tick allows a step of 0.01° per offset.
  float m = std::min(dt, kMaxElapsed) * kRatePerSecond;
  // The time is recorded even when there are no rotations.
  if (rotations.empty()) return;

  for (size_t i = 0; i < kHingeJoints.size(); ++i) {
    const HingeJointDef& def = kHingeJoints[i];
    const Quat* u = rotations.find(def.upper);
    const Quat* l = rotations.find(def.lower);
    if (!u || !l) continue;
    // A joint is created the first time both of its roles are present.
    if (!learner.joints[i]) learner.joints[i].emplace();
    HingeJoint& j = *learner.joints[i];

    Quat corrected = yaw_rotation(j.heading_offset) * *l * yaw_rotation(j.around_offset);
    float angle = rad_to_deg(angle_atan2_between(*u, corrected));
    // The first sample is always spaced; later ones need 50 ms since the newest.
    bool spaced = j.samples.empty() || since(now, j.samples.back().time) >= kSampleSpacing;
    if (spaced && angle >= kMinAngle && angle <= kMaxAngle) j.samples.push_back({now, *u, *l});
    while (!j.samples.empty() && since(now, j.samples.front().time) > kSampleAge) j.samples.pop_front();

    // Solving is rate-limited per joint and waits for 40 samples.
    if ((!j.last_solve || since(now, *j.last_solve) >= kSolveSpacing) && j.samples.size() >= kMinSamples) {
      j.last_solve = now;
      model::HingeOffsets found = hinge_search(j, def.kind);
      j.target_heading = clamp_f(found.heading, -kHingeOffsetLimit, kHingeOffsetLimit);
      j.target_around = clamp_f(found.around, -kHingeOffsetLimit, kHingeOffsetLimit);
      j.has_target = true;
    }
    if (j.has_target) {
      // Offsets move only after a first target exists, so loaded offsets stay put until then.
      j.heading_offset = move_toward(j.heading_offset, j.target_heading, m);
      j.around_offset = move_toward(j.around_offset, j.target_around, m);
    }
  }
}

void reset_hinge_samples(HingeLearner& learner) {
  // Drops whole joints, offsets included, and the last time, so the next update starts from dt 0.
  for (auto& j : learner.joints) j.reset();
  learner.last_update.reset();
}

void reset_hinge_headings(HingeLearner& learner) {
  for (auto& j : learner.joints) {
    if (!j) continue;
    // Keeps the joint and its around offset, but clears the samples, target and heading, so a new
    // target needs 40 fresh samples.
    j->samples.clear();
    j->has_target = false;
    j->heading_offset = 0.0f;
  }
}

void load_hinge_offset(HingeLearner& learner, model::TrackerRole role, model::HingeOffsets offsets) {
  HingeJoint* j = learner.joint_or_create(role);
  // Roles that are not hinge lower roles are ignored.
  if (!j) return;
  j->heading_offset = clamp_offset(offsets.heading);
  j->around_offset = clamp_offset(offsets.around);
}

// Only joints that exist appear, keyed by their lower role.
model::RoleMap<model::HingeOffsets> hinge_offsets_by_role(const HingeLearner& learner) {
  model::RoleMap<model::HingeOffsets> out;
  for (size_t i = 0; i < kHingeJoints.size(); ++i) {
    if (const auto& j = learner.joints[i]) out.set(kHingeJoints[i].lower, {j->heading_offset, j->around_offset});
  }
  return out;
}

}  // namespace korvane::body
