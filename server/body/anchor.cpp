/*
 * Keeps per-role yaw corrections that pull each tracker's heading toward a reference, and applies
 * them to role rotations. Each call of update_anchor records stillness histories and headset
 * speeds, then computes every role's corrected heading. It then walks the roles in a fixed order
 * and takes at most one correction source per role: a headset or controller pose, the walking
 * heading for torso roles, a neighbour's heading while the lower body is stable, or the role's own
 * held heading while it is still. apply_heading_corrections reads the corrections that
 * update_anchor accumulates, and reset_anchor drops all of this state.
 */
#include "server/body/anchor.h"

#include <array>
#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {

using R = model::TrackerRole;
using model::role_index;

// Order of correction within one update. apply writes corrected headings back, so a role later in
// this list that reads an earlier role as its neighbour (waist after chest) sees that role's
// heading as already moved this step.
constexpr std::array<R, 20> kAnchorRoleOrder{
    R::chest,      R::upper_chest, R::neck,        R::head,       R::waist,      R::hip,           R::left_knee,
    R::right_knee, R::left_ankle,  R::right_ankle, R::left_foot,  R::right_foot, R::left_shoulder, R::right_shoulder,
    R::left_elbow, R::right_elbow, R::left_hand,   R::right_hand, R::left_wrist, R::right_wrist};

enum class Device { headset, left_controller, right_controller };

// Per-device pull rate: base_rate + per_turn × |headset angular speed| + per_move × |headset
// linear speed|, capped. For the head turning at 30°/s and moving at 1 m/s this gives 0.1 + 0.3 +
// 0.2 = 0.6°/s, under the cap of 1°/s.
struct DeviceReference {
  Device device;
  float base_rate;      // °/s
  float per_turn;       // °/s per °/s of head turning
  float per_move;       // °/s per m/s of head movement
  float cap;            // °/s
  float time_constant;  // s
  float deviation;      // °
  float tilt_limit;     // °
};

constexpr DeviceReference kHeadReference{Device::headset, 0.1f, 0.01f, 0.2f, 1.0f, 10.0f, 25.0f, 50.0f};
constexpr DeviceReference kLeftHandReference{Device::left_controller, 0.02f, 0.002f, 0.05f, 0.2f, 120.0f, 20.0f, 60.0f};
constexpr DeviceReference kRightHandReference{
    Device::right_controller, 0.02f, 0.002f, 0.05f, 0.2f, 120.0f, 20.0f, 60.0f};

// Only the head, hands and wrists have a device reference; each wrist shares its hand's
// controller.
const DeviceReference* device_reference(R role) {
  switch (role) {
    case R::head:
      return &kHeadReference;
    case R::left_hand:
    case R::left_wrist:
      return &kLeftHandReference;
    case R::right_hand:
    case R::right_wrist:
      return &kRightHandReference;
    default:
      return nullptr;
  }
}

// The first candidate, among the first `count` entries, that has a heading this step becomes the
// reference.
struct NeighbourReference {
  std::array<R, 4> candidates;
  size_t count;
  float time_constant;  // s
  float cap;            // °/s
};

std::optional<NeighbourReference> neighbour_reference(R role) {
  switch (role) {
    case R::waist:
      return NeighbourReference{{R::chest, R::upper_chest}, 2, 60.0f, 0.1f};
    case R::upper_chest:
      return NeighbourReference{{R::chest}, 1, 60.0f, 0.1f};
    case R::hip:
      return NeighbourReference{{R::waist, R::chest, R::upper_chest}, 3, 60.0f, 0.1f};
    case R::left_knee:
    case R::right_knee:
      return NeighbourReference{{R::hip, R::waist, R::chest, R::upper_chest}, 4, 30.0f, 0.15f};
    case R::left_ankle:
      return NeighbourReference{{R::left_knee, R::hip, R::waist, R::chest}, 4, 30.0f, 0.15f};
    case R::right_ankle:
      return NeighbourReference{{R::right_knee, R::hip, R::waist, R::chest}, 4, 30.0f, 0.15f};
    default:
      return std::nullopt;
  }
}

// The roles whose stillness and tilt decide `stable` in update_anchor; feet are not among them.
constexpr std::array<R, 8> kLowerBody{R::waist,      R::chest,       R::left_knee,   R::right_knee,
                                      R::left_ankle, R::right_ankle, R::upper_chest, R::hip};

bool in_torso(R role) { return role == R::waist || role == R::chest || role == R::upper_chest || role == R::hip; }

constexpr Duration kSampleSpacing = std::chrono::milliseconds(20);
constexpr Duration kHistoryLength = std::chrono::seconds(1);
constexpr Duration kSteadyTime = std::chrono::seconds(1);
constexpr Duration kRestAfterMove = std::chrono::seconds(3);
constexpr float kSteadyBand = 0.5f;            // °
constexpr float kSpeedFilterTime = 0.15f;      // s
constexpr float kUprightCos = 0.64278764f;     // cos 50°
constexpr float kLowerBodyTilt = 20.0f;        // °
// Updates spaced further apart than this still record histories but apply no correction.
constexpr float kMaxStep = 0.1f;               // s
constexpr float kWalkTilt = 30.0f;             // °
constexpr float kWalkSpread = 30.0f;           // °
constexpr float kWalkGain = 0.125f;            // per second
constexpr float kWalkRateCap = 0.008726646f;   // rad/s (0.5°/s)
constexpr float kNeighbourSpread = 25.0f;      // °
constexpr float kHoldBand = 1.5f;              // °
constexpr float kHoldRateCap = 0.0008726646f;  // rad/s (0.05°/s)

// The final return is reached only for a value outside the three enumerators.
const std::optional<DevicePose>& device_pose(const AnchorState& s, Device d) {
  switch (d) {
    case Device::headset:
      return s.headset;
    case Device::left_controller:
      return s.left_controller;
    case Device::right_controller:
      return s.right_controller;
  }
  return s.headset;
}

// True for 3 s after the history last saw movement; false when there is no history or it has never
// moved.
bool moved_recently(const AnchorHistory* h, Instant now) {
  return h && h->last_moved && since(now, *h->last_moved) < kRestAfterMove;
}

}  // namespace

// After a reset, the next update_anchor has no last_update, so it only records and corrects
// nothing.
void reset_anchor(AnchorState& state) {
  state.corrections.clear();
  state.histories.clear();
  state.headset_history.reset();
  state.reference_offsets.clear();
  state.device_held.clear();
  state.last_update.reset();
  state.previous_headset.reset();
  state.headset_angular_speed = 0.0f;
  state.headset_linear_speed = 0.0f;
}

void apply_heading_corrections(const AnchorState& state, model::RoleRotations& rotations) {
  for (auto [role, q] : rotations) {
    if (const float* c = state.corrections.find(role)) q = yaw_rotation(*c) * q;
  }
}

// Keeps samples at least 20 ms apart covering the last 1 s; the history is steady if every sample
// lies within 0.5° of `q`. Steadiness must last 1 s before this returns true. A single sample
// outside the band marks movement, drops the hold heading and restarts the history from `q` alone.
bool record_anchor_sample(AnchorHistory& h, Quat q, Instant now) {
  if (h.samples.empty() || since(now, h.samples.back().time) >= kSampleSpacing) h.samples.push_back({now, q});
  while (!h.samples.empty() && since(now, h.samples.front().time) > kHistoryLength) h.samples.pop_front();

  bool steady = true;
  for (size_t i = 0; i < h.samples.size(); ++i) {
    // A NaN angle fails the comparison and counts as outside the band.
    if (!(rad_to_deg(angle_atan2_between(h.samples[i].rotation, q)) < kSteadyBand)) {
      steady = false;
      break;
    }
  }
  if (steady) {
    if (!h.still_since) h.still_since = now;
    return since(now, *h.still_since) >= kSteadyTime;
  }
  h.last_moved = now;
  h.still_since.reset();
  h.hold_heading.reset();
  h.samples.clear();
  h.samples.push_back({now, q});
  return false;
}

// A low-pass filter with alpha = dt / (dt + 0.15 s); at dt = 5 ms, alpha ≈ 0.032. A missing
// headset clears the previous pose, so the first pose after it returns adds no speed jump.
void update_headset_motion(AnchorState& state, float dt) {
  if (!state.headset) {
    state.previous_headset.reset();
    return;
  }
  if (dt > 0.0f && state.previous_headset) {
    float angular =
        std::fabs(rad_to_deg(angle_atan2_between(state.previous_headset->rotation, state.headset->rotation))) / dt;
    float linear = (state.headset->position - state.previous_headset->position).length() / dt;
    float alpha = std::min(1.0f, dt / (dt + kSpeedFilterTime));
    state.headset_angular_speed += alpha * (angular - state.headset_angular_speed);
    state.headset_linear_speed += alpha * (linear - state.headset_linear_speed);
  }
  state.previous_headset = state.headset;
}

// nullopt means the role has no device, the device is absent, or it is tilted past its limit, and
// the caller then tries other sources. The first error seen is stored as an offset and kept until
// reset_anchor, so the role holds its initial angle to the device. Deviation beyond the limit
// returns 0: the role is held but not moved. Head with a 10° deviation at dt = 5 ms: 0.005 ×
// 0.1745 / 10 ≈ 8.7e-5 rad, clamped to 0.1°/s × 0.005 s ≈ 8.7e-6 rad.
std::optional<float> reference_correction(AnchorState& state, R role, float heading, float dt) {
  const DeviceReference* ref = device_reference(role);
  if (!ref) return std::nullopt;
  const std::optional<DevicePose>& pose = device_pose(state, ref->device);
  if (!pose) return std::nullopt;
  if (rad_to_deg(tilt_angle(pose->rotation)) > ref->tilt_limit) return std::nullopt;

  float err = wrap_angle(twist_angle(pose->rotation) - heading);
  if (!state.reference_offsets.contains(role)) state.reference_offsets.set(role, err);
  float dev = wrap_angle(err - *state.reference_offsets.find(role));
  if (rad_to_deg(std::fabs(dev)) > ref->deviation) return 0.0f;

  float rate = ref->base_rate + ref->per_turn * std::fabs(state.headset_angular_speed) +
               ref->per_move * std::fabs(state.headset_linear_speed);
  // Written as a negation so that a NaN rate also falls to the cap.
  if (!(rate <= ref->cap)) rate = ref->cap;
  float m = rate * kDegToRad * dt;
  return clamp_f(dt * dev / ref->time_constant, -m, m);
}

model::RoleSet lower_body_roles(const model::RoleRotations& rotations) {
  model::RoleSet out;
  for (R r : kLowerBody) {
    if (rotations.contains(r)) out.insert(r);
  }
  return out;
}

// On the first call dt is 0, so it only records histories and headset motion.
void update_anchor(AnchorState& state, const model::RoleRotations& rotations, std::optional<Quat> headset_rotation,
                   bool walking, float walk_heading, Instant now) {
  bool had_update = state.last_update.has_value();
  float dt = had_update ? seconds_since(now, *state.last_update) : 0.0f;
  state.last_update = now;

  update_headset_motion(state, dt);

  // A role that disappears loses its history and held flag, so its stillness starts over when it
  // returns.
  for (size_t i = 0; i < model::kRoleCount; ++i) {
    auto role = static_cast<R>(i);
    if (!rotations.contains(role)) {
      state.histories.erase(role);
      state.device_held.erase(role);
    }
  }

  std::array<bool, model::kRoleCount> still{};
  for (auto [role, q] : rotations) still[role_index(role)] = record_anchor_sample(state.histories[role], q, now);

  // The headset's own history keeps its stillness up to date; the headset heading itself is not a
  // reference of any role here (the device references read the headset pose directly).
  if (headset_rotation) {
    if (!state.headset_history) state.headset_history.emplace();
    record_anchor_sample(*state.headset_history, *headset_rotation, now);
  } else {
    state.headset_history.reset();
  }

  std::array<std::optional<float>, model::kRoleCount> heading{};
  for (auto [role, q] : rotations) {
    const float* c = state.corrections.find(role);
    heading[role_index(role)] = twist_angle(c ? yaw_rotation(*c) * q : q);
  }

  // Stable needs at least one lower-body role present, and every present one still for 1 s, tilted
  // under 20°, and not moved within 3 s.
  bool stable = !lower_body_roles(rotations).empty();
  for (R r : kLowerBody) {
    if (!rotations.contains(r)) continue;
    const AnchorHistory* h = state.histories.find(r);
    if (!still[role_index(r)] || !(rad_to_deg(tilt_angle(*rotations.find(r))) < kLowerBodyTilt) ||
        moved_recently(h, now)) {
      stable = false;
      break;
    }
  }

  // Skips correction on the first call and for gaps outside (0, 0.1] s, avoiding one large step
  // after a pause.
  if (!had_update || !(dt > 0.0f && dt <= kMaxStep)) return;

  // Updates the stored correction and this step's heading together, so later roles reading this
  // one as neighbour use the moved value.
  auto apply = [&](R role, float h, float step) {
    const float* c = state.corrections.find(role);
    state.corrections.set(role, wrap_angle((c ? *c : 0.0f) + step));
    heading[role_index(role)] = wrap_angle(h + step);
  };

  for (R role : kAnchorRoleOrder) {
    const std::optional<float> h_opt = heading[role_index(role)];
    if (!h_opt) continue;
    const float h = *h_opt;
    AnchorHistory& history = state.histories[role];

    // The device takes precedence; the role is marked held even when the step is 0.
    if (std::optional<float> step = reference_correction(state, role, h, dt)) {
      if (*step != 0.0f) apply(role, h, *step);
      history.hold_heading.reset();
      state.device_held.insert(role);
      continue;
    }
    state.device_held.erase(role);

    // A walking torso role is pulled at 0.125 of its error per second, capped at 0.5°/s. With a
    // 10° error that is 1.25°/s, so the cap gives 0.0025° per 5 ms step. An error over 30° skips
    // the role entirely this step.
    if (in_torso(role) && walking && rad_to_deg(tilt_angle(*rotations.find(role))) < kWalkTilt) {
      float d = wrap_angle(walk_heading - h);
      if (rad_to_deg(std::fabs(d)) > kWalkSpread) continue;
      apply(role, h, clamp_f(d * dt * kWalkGain, -kWalkRateCap * dt, kWalkRateCap * dt));
      history.hold_heading.reset();
      continue;
    }

    if (moved_recently(&history, now)) continue;

    std::optional<float> reference;
    std::optional<NeighbourReference> row = neighbour_reference(role);
    // Neighbour references are used only while the lower body is stable.
    if (stable && row) {
      for (size_t i = 0; i < row->count; ++i) {
        if (heading[role_index(row->candidates[i])]) {
          reference = heading[role_index(row->candidates[i])];
          break;
        }
      }
    }

    if (reference) {
      history.hold_heading.reset();
      float err = wrap_angle(*reference - h);
      // A neighbour more than 25° away gives no correction; the hold heading has already been
      // cleared.
      if (rad_to_deg(std::fabs(err)) > kNeighbourSpread) continue;
      // A knee 5° off its neighbour at dt = 5 ms: 5 × 0.005 / 30 ≈ 0.00083° per step, that is
      // 0.167°/s, capped at 0.15°/s to 0.00075°.
      float m = row->cap * kDegToRad;
      float step = clamp_f(err * dt / row->time_constant, -m * dt, m * dt);
      if (step != 0.0f) apply(role, h, step);
      continue;
    }

    // A still role keeps the heading it had when holding began and undoes drift under 1.5° at up
    // to 0.05°/s. Beyond 1.5° the hold restarts from the current heading.
    if (!still[role_index(role)]) continue;
    if (!history.hold_heading) history.hold_heading = h;
    float d = wrap_angle(*history.hold_heading - h);
    if (rad_to_deg(std::fabs(d)) > kHoldBand) {
      history.hold_heading = h;
      continue;
    }
    float step = clamp_f(d, -kHoldRateCap * dt, kHoldRateCap * dt);
    if (step != 0.0f) apply(role, h, step);
  }
}

}  // namespace korvane::body
