/*
 * Keeps one ContinuityEntry per role across ticks. Entries of roles absent from this tick are
 * dropped first. Each role is then either passed through, started as a new entry, or blended: when
 * its live/held state flips, the offset from the last output to the new rotation is captured and
 * fed through slerp with weight exp(−t/0.12 s) until it falls under 0.002 rad.
 */
#include "server/body/continuity.h"

#include <cmath>

#include "common/rotation.h"

namespace korvane::body {

namespace {
constexpr float kTimeConstant = 0.12f;  // s
constexpr float kJumpDegrees = 60.0f;
constexpr float kDoneAngle = 0.002f;  // rad
}  // namespace

model::RoleSet blend_continuity(ContinuityState& state, model::RoleRotations& rotations, const model::RoleSet& stale,
                                Instant now) {
  model::RoleSet jumped;
  for (size_t i = 0; i < model::kRoleCount; ++i) {
    auto role = static_cast<model::TrackerRole>(i);
    // Dropping the entry means a role that returns after an absence is treated as new, with no
    // blend.
    if (!rotations.contains(role)) state.entries.erase(role);
  }

  for (auto [role, c] : rotations) {
    bool fresh = !stale.contains(role);
    ContinuityEntry* e = state.entries.find(role);
    if (!e) {
      // A role seen for the first time never blends.
      state.entries.set(role, ContinuityEntry{c, Quat::identity(), std::nullopt, fresh});
      e = state.entries.find(role);
    }

    if (fresh != e->fresh) {
      // Because offset × c equals last_output, the blended output on the switching tick is exactly
      // the previous one.
      e->offset = e->last_output * c.conj();
      // Only a held-to-live switch can report a jump.
      if (fresh && rad_to_deg(angle_atan2(e->offset)) > kJumpDegrees) jumped.insert(role);
      e->blend_start = now;
      e->fresh = fresh;
    } else if (!e->blend_start) {
      e->last_output = c;
      continue;
    }

    // A negative elapsed time gives k of at least 1, so nothing has faded.
    float k = std::exp(-seconds_since(now, *e->blend_start) / kTimeConstant);
    Quat b = slerp_sin_weights(Quat::identity(), e->offset, k);
    // Once the remaining offset is under 0.002 rad the blend ends and this tick passes c
    // unchanged.
    if (angle_atan2(b) < kDoneAngle) {
      e->blend_start.reset();
      e->offset = Quat::identity();
    } else {
      c = b * c;
    }
    e->last_output = c;
  }
  return jumped;
}

}  // namespace korvane::body
