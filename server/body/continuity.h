// Continuity blending: no snap when a role switches between its live and its held rotation.
//
// At each switch the difference between what was last published for the role and the new rotation
// is remembered and faded out exponentially (time constant 0.12 s), so the published rotation
// starts exactly where it was. Roles that come back live more than 60° away are reported, so the
// engine can flag their trackers.
#pragma once

#include "common/quat.h"
#include "common/time.h"
#include "server/model/role_map.h"

namespace korvane::body {

struct ContinuityEntry {
  // The rotation written for the role on its previous tick.
  Quat last_output;
  // The rotation still to fade out; meaningful only while a blend runs.
  Quat offset;
  // When the running blend started; absent when none runs.
  OptInstant blend_start;
  // Whether the role was live (not stale) on its previous tick.
  bool fresh = true;
};

struct ContinuityState {
  model::RoleMap<ContinuityEntry> entries;
};

// Blends the role rotations in place and returns the roles that came back live with a jump of more
// than 60°, in ascending role order. `stale` holds the roles whose rotation is a held one. Never
// fails; a time that runs backwards counts as no time passed.
model::RoleSet blend_continuity(ContinuityState& state, model::RoleRotations& rotations, const model::RoleSet& stale,
                                Instant now);

}  // namespace korvane::body
