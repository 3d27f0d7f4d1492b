// The arithmetic behind every calibrated tracker rotation.
//
// A tracker calibration holds five quaternions: the attachment A (sensor frame to body segment),
// the heading H (a world-frame yaw making H·raw·A the identity at the reset), the mount fix M (a
// yaw found by mounting detection), the reference F (the headset's yaw at the last reset) and the
// raw rotation of the last full reset. The calibrated rotation is F · conj(M) · H · raw · A · M.
// Everything is single precision; quaternions shorter than 1e-6 count as the identity.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "common/quat.h"
#include "server/model/calibration.h"
#include "server/model/role_map.h"
#include "server/model/roles.h"

namespace korvane::engine {

using CalibrationMap = std::map<uint8_t, model::TrackerCalibration>;

// conj(M) · H · raw · A · M.
Quat compose(const model::TrackerCalibration& c, Quat raw);
// The calibrated rotation; the raw rotation unchanged before the first full reset.
Quat correct(const model::TrackerCalibration& c, Quat raw);

// Rewrites `c` so that, right after, correct(raw) is the headset's yaw for any raw rotation.
// Keeps a learned front direction when the geometry allows.
void full_reset(model::TrackerCalibration& c, Quat raw, Quat headset);

// Re-aims the heading of tracker `id` at the headset's yaw; a full reset for a record without one.
void reset_tracker_yaw(CalibrationMap& trackers, uint8_t id, model::TrackerRole role, Quat raw, Quat headset);

enum class MountingOutcome : uint8_t { corrected, shallow_tilt, needs_full_reset, skipped, not_detected };

struct MountingDetection {
  MountingOutcome outcome = MountingOutcome::skipped;
  float correction_degrees = 0.0f;  // meaningful for corrected and shallow_tilt
};

// Finds the side the tracker is worn on from the direction in which its segment tilts over the
// raw rotation `samples`, and stores the correction in its mount fix.
MountingDetection detect_mounting(CalibrationMap& trackers, bool foot_mode, uint8_t id, model::TrackerRole role,
                                  std::span<const Quat> samples);

// Sets the side (dropping an explicit angle and any learned mounting) and redoes the full reset
// from the stored raw rotation when the record has one.
void set_tracker_mounting(CalibrationMap& trackers, uint8_t id, model::TrackerRole role,
                          model::MountingOrientation side);
// Sets an explicit angle in degrees (kept in (-180, 180]; not finite: 0), the side nearest to it,
// and redoes the full reset as set_tracker_mounting does.
void set_tracker_mounting_angle(CalibrationMap& trackers, uint8_t id, model::TrackerRole role, float degrees);

// Sum over the samples of the calibrated up axis, rotate(compose(sample), (0, 1, 0)).
Vec3 sum_calibrated_up(const model::TrackerCalibration& c, std::span<const Quat> samples);

// The mounting yaw in radians: the explicit angle when present, else the side's.
float mounting_yaw(const model::TrackerCalibration& c);

// The hold of quiet roles: while a role's tracker is quiet, its rotation follows the nearest fresh
// parent role with the relative rotation last seen, or stays at its last fresh rotation.
struct StaleRoleHold {
  struct Relative {
    model::TrackerRole parent = model::TrackerRole::generic;
    Quat rotation;
  };
  model::RoleMap<Relative> relative;
  model::RoleMap<Quat> last;
};

// Fills the stale roles of `rotations` from the hold and learns the hold from the fresh ones,
// parents before children.
void hold_stale_roles(StaleRoleHold& hold, model::RoleRotations& rotations, const model::RoleSet& stale);

// The first candidate that has a rotation and is not stale.
std::optional<model::TrackerRole> first_fresh_parent(std::span<const model::TrackerRole> candidates,
                                                     const model::RoleRotations& rotations,
                                                     const model::RoleSet& stale);

// The parent roles tried for a role, in order.
std::span<const model::TrackerRole> parent_candidates(model::TrackerRole role);

// The vector part of q · (v, 0) · conj(q), multiplied out as written.
Vec3 rotate_vector(Quat q, Vec3 v);

}  // namespace korvane::engine
