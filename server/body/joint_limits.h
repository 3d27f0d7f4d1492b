// Joint limits: keeps the rotations of neighbouring body parts in anatomically possible relations.
//
// The spine segments may not twist or bend too far against each other (each correction split half
// and half between the pair); each leg is a chain thigh -> shin -> foot with a knee hinge, each arm a
// chain shoulder -> upper arm -> forearm -> hand. A child's relative rotation is conj(parent)·child;
// its long axis is its local Y. Swing-twist limits bound the twist about Y and, per quadrant, the
// lean of the child's Y axis on an ellipse; the hinge bounds the bend about the parent's X axis and
// the remaining off-axis rotation. Rotations change in place; roles are never added or removed.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "common/quat.h"
#include "server/body/inline_list.h"
#include "server/model/role_map.h"

namespace korvane::body {

enum class JointLinkKind : uint8_t { swing_twist, hinge };

// Limits in degrees. Swing-twist: twist (±, about the child's Y), swing toward -Z, +Z, -X, +X.
// Hinge: sign, extension, flexion, off-axis swing (the fifth value is unused).
using JointLimits = std::array<float, 5>;

struct JointLink {
  JointLinkKind kind = JointLinkKind::swing_twist;
  JointLimits limits{};
  model::TrackerRole role = model::TrackerRole::generic;
  // A missing skippable link keeps the parent for the next link; a missing other link breaks the
  // chain, and the next present link starts a new, unclamped one.
  bool skippable = false;
};

struct SpinePosition {
  model::TrackerRole role;
  float position;  // along the spine, hip 0 to upper chest 1
};

// The whole pass: spine pairs, left leg, right leg, left arm, right arm; each step reads what the
// previous ones left.
void apply_joint_limits(model::RoleRotations& rotations);

// One limb chain hung from `root` (absent: the first present link starts the chain unclamped).
void limit_joint_chain(model::RoleRotations& rotations, std::optional<Quat> root, std::span<const JointLink> links);

// `q` with its twist and swing held within the limits.
Quat clamp_swing_twist(Quat q, const JointLimits& limits);

// `rel` with its bend about X held between -extension and flexion (signed by `sign`) and its
// off-axis part within the swing limit.
Quat clamp_hinge(Quat rel, const JointLimits& limits);

// The spine roles (hip, waist, chest, upper_chest) present in `rotations`, in that order.
InlineList<SpinePosition, 4> present_spine_roles(const model::RoleRotations& rotations);

}  // namespace korvane::body
