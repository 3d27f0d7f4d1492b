// The output of a tick: the calibrated rotations by role, the solver's input and the solved body,
// the head point of the SteamVR output, and the per-tracker views of the "frame" message.
#include <algorithm>
#include <cmath>

#include "common/rotation.h"
#include "server/body/joint_limits.h"
#include "server/engine/engine.h"
#include "server/engine/engine_limits.h"
#include "server/engine/engine_steps.h"

namespace korvane::engine {
namespace {

using model::TrackerRole;

// Controller slots feed the solver while younger than this (and the driver link is alive).
constexpr Duration kControllerPresent = std::chrono::seconds(2);
// The carry-forward of a tracker sample without filtering: up to 12 ms, fading out between 50 and
// 150 ms of age; latency compensation only for samples younger than 50 ms.
constexpr float kCarryMax = 0.012f;
// Age in seconds at which the carry starts to fade and past which no latency lead is added. With
// kCarryFadeLength the carry reaches zero at 150 ms. For example, at 100 ms the fade is (0.1 −
// 0.05) / 0.1 = 0.5, so the carry is 0.5 × 12 ms = 6 ms.
constexpr float kCarryFadeStart = 0.05f;
constexpr float kCarryFadeLength = 0.1f;
// A head latency estimate below 5 ms gives no lead. For example, 4 ms is ignored while 20 ms is
// added in full.
constexpr float kLatencyMin = 0.005f;
// A foot's pending correction shorter than this leaves the foot point anchored.
constexpr float kFootOffsetNegligible = 0.001f;

// The tilt of a device's up axis from the vertical, in degrees.
float tilt_degrees(Quat q) {
  // For a unit quaternion, 1 − 2(x² + z²) is the y component of the rotated up axis, which is the
  // cosine of its angle from vertical. The clamp keeps rounding outside [−1, 1] from making acos
  // return NaN.
  float c = std::clamp(1.0f - 2.0f * (q.x * q.x + q.z * q.z), -1.0f, 1.0f);
  return std::acos(c) * kRadToDeg;
}

// The mounting side and angle a tracker view shows.
std::pair<model::MountingOrientation, float> shown_mounting(const model::TrackerCalibration* c, TrackerRole role) {
  using M = model::MountingOrientation;
  // Without a calibration, knees show front at 180° and every other role shows back at 0°.
  if (!c) {
    bool knee = role == TrackerRole::left_knee || role == TrackerRole::right_knee;
    return knee ? std::pair{M::front, 180.0f} : std::pair{M::back, 0.0f};
  }
  // With no detected angle, the stored side is shown. Its angle falls back to the side's default
  // degrees when none is stored.
  if (!c->detected_angle) return {c->mounting, c->mounting_angle.value_or(model::mounting_degrees(c->mounting))};
  // Only the side is chosen from the wrapped angle. The returned angle stays as detected, so 405°
  // wraps to 45° and shows back, yet still reports 405.
  float a = wrap_angle(*c->detected_angle * kDegToRad);
  M side;
  // Quadrants: up to 45° either way (inclusive) is back, from 135° on is front, and what lies
  // between is left when positive and right when negative.
  if (std::fabs(a) <= kPi / 4.0f) {
    side = M::back;
  } else if (std::fabs(a) >= 3.0f * kPi / 4.0f) {
    side = M::front;
  } else {
    side = a > 0.0f ? M::left : M::right;
  }
  return {side, *c->detected_angle};
}

// The device a role's heading is held against, when the anchor holds it there and the device is
// upright enough to give a heading.
std::optional<model::ReferenceDevice> reference_device(const body::AnchorState& anchor, TrackerRole role) {
  // Points at the optional pose inside the anchor, so the pose is read in place rather than
  // copied.
  const std::optional<body::DevicePose>* device;
  float max_tilt;
  model::ReferenceDevice kind;
  switch (role) {
    case TrackerRole::head:
      device = &anchor.headset;
      max_tilt = 50.0f;
      kind = model::ReferenceDevice::headset;
      break;
    case TrackerRole::left_hand:
    case TrackerRole::left_wrist:
      device = &anchor.left_controller;
      max_tilt = 60.0f;
      kind = model::ReferenceDevice::controller;
      break;
    case TrackerRole::right_hand:
    case TrackerRole::right_wrist:
      device = &anchor.right_controller;
      max_tilt = 60.0f;
      kind = model::ReferenceDevice::controller;
      break;
    default:
      return std::nullopt;
  }
  // The empty-pose test comes first so the dereference for the tilt is only reached when a pose
  // exists. The head allows 50° of tilt and the hands 60°.
  if (!*device || tilt_degrees((*device)->rotation) > max_tilt || !anchor.device_held.contains(role))
    return std::nullopt;
  return kind;
}

}  // namespace

// Index into the three-entry latency array: 0 for the head, 1 for the left hand or wrist, 2 for
// the right. Other roles get −1, which callers must check before indexing.
int latency_estimator_for(TrackerRole role) {
  switch (role) {
    case TrackerRole::head:
      return 0;
    case TrackerRole::left_hand:
    case TrackerRole::left_wrist:
      return 1;
    case TrackerRole::right_hand:
    case TrackerRole::right_wrist:
      return 2;
    default:
      return -1;
  }
}

// Builds the calibrated rotation of each role for this tick. A tracker is skipped when it has no
// settings entry or a generic role, has never given a rotation or has been quiet for 300 ms, or
// lacks a full reset. Only the head estimator's latency is used, for every role.
model::RoleRotations role_rotations(const LiveTrackers& live, const model::Settings& settings,
                                    const model::CalibrationStore& calibration, const LatencyEstimator& head_latency,
                                    Instant now) {
  model::RoleRotations map;
  const auto mode = settings.filtering.mode;
  const std::optional<float> latency_s = head_latency.latency();
  for (const auto& [id, r] : live) {
    auto ts = settings.trackers.find(id);
    if (ts == settings.trackers.end() || ts->second.role == TrackerRole::generic) continue;
    // Freshness is judged by last activity, while the carry below is timed from the rotation
    // sample itself.
    if (!r.last_rotation_at || !younger_than(r.last_activity, now, kRotationFresh)) continue;
    auto c = calibration.trackers.find(id);
    if (c == calibration.trackers.end() || !c->second.has_full_reset) continue;

    float age = seconds_since(now, *r.last_rotation_at);
    float lead = 0.0f;
    // A lead is added only when compensation is on, the estimate is at least 5 ms and the sample
    // is under 50 ms old.
    if (latency_s && settings.latency.compensate && *latency_s >= kLatencyMin && age < kCarryFadeStart)
      lead = *latency_s;
    Quat q;
    // When filtering, the filter's output (or the raw sample if the filter has none yet) is
    // advanced only by the latency lead, with no age-based carry.
    if (mode != model::FilterMode::none) {
      q = compensate_rotation(r.filter.output().value_or(r.rotation), r.angular_velocity.omega, lead);
    } else {
      // Example: a 10 ms old sample carries 10 ms, a 49 ms one 12 ms (capped), a 100 ms one 6 ms,
      // and one at 150 ms or more carries nothing.
      float fade = std::clamp((age - kCarryFadeStart) / kCarryFadeLength, 0.0f, 1.0f);
      q = compensate_rotation(r.rotation, r.angular_velocity.omega, (1.0f - fade) * std::min(age, kCarryMax) + lead);
    }
    // A later tracker with the same role replaces an earlier one.
    map.set(ts->second.role, correct(c->second, q));
  }
  return map;
}

// Collects roles whose calibrated trackers did give rotations but have been quiet for at least 300
// ms. This is the opposite freshness test to role_rotations. A role still supplied by another
// fresh tracker is left out, and duplicates collapse in the set.
model::RoleSet stale_roles(const LiveTrackers& live, const model::Settings& settings,
                           const model::CalibrationStore& calibration, Instant now,
                           const model::RoleRotations& rotations) {
  model::RoleSet stale;
  for (const auto& [id, r] : live) {
    if (!r.last_rotation_at || younger_than(r.last_activity, now, kRotationFresh)) continue;
    auto c = calibration.trackers.find(id);
    if (c == calibration.trackers.end() || !c->second.has_full_reset) continue;
    TrackerRole role = role_of(settings, id);
    if (role != TrackerRole::generic && !rotations.contains(role)) stale.insert(role);
  }
  return stale;
}

body::SkeletonOutput Engine::output_frame(Instant now) {
  // Every filter is predicted to the tick's time before role_rotations reads its output.
  for (auto& [id, r] : live_trackers) predict_rotation(r.filter, settings_.filtering, now);

  body::SkeletonInput in;
  // Headset fields, including the floor height, are filled only while the headset counts as
  // present.
  if (headset_present(now)) {
    in.headset_fresh = true;
    in.headset_position = headset_position;
    in.headset_rotation = headset_rotation;
    in.floor_height = settings_.floor_offset;
  }
  in.rotations = role_rotations(live_trackers, settings_, calibration, latency[0], now);
  in.stale_roles = stale_roles(live_trackers, settings_, calibration, now, in.rotations);

  // Drift corrections act on the fresh rotations before stale roles are held, continuity is
  // blended and joint limits are applied. That order is kept here.
  if (settings_.drift.enabled) {
    if (settings_.drift.hinge) body::apply_hinge_offsets(hinge, in.rotations);
    body::apply_heading_corrections(anchor, in.rotations);
  }
  hold_stale_roles(stale_hold, in.rotations, in.stale_roles);
  // Each tracker holding a role that continuity flags is marked for a full reset, including
  // trackers that sent no samples.
  for (TrackerRole role : body::blend_continuity(continuity, in.rotations, in.stale_roles, now)) {
    for (uint8_t id : trackers_with_role(role)) tracker_state_mut(id).needs_full_reset = true;
  }
  if (settings_.joint_limits) body::apply_joint_limits(in.rotations);

  // Controller poses reach the solver only while the driver link is alive and the slot's pose is
  // under 2 s old.
  if (link_alive(now)) {
    for (size_t i = 0; i < controller_slots.size(); ++i) {
      const ControllerSlot& slot = controller_slots[i];
      if (younger_than(slot.at, now, kControllerPresent)) in.controllers[i] = {true, slot.position, slot.rotation};
    }
  }

  body::SkeletonOutput output = body::solve_skeleton(in, settings_.body);
  // Contacts are handed to the planter before plant_feet, which also receives the tick's time.
  auto contacts = foot_contacts(live_trackers, settings_, now, TrackerRole::left_foot, TrackerRole::right_foot);
  planter.contact = {body::foot_contact_code(contacts[0]), body::foot_contact_code(contacts[1])};
  body::plant_feet(planter, output, settings_.body, in.floor_height, settings_.feet, now);
  return output;
}

// Returns the contacts for the two given roles in that order. Within each role only the first
// tracker found in settings is checked, and if it has no live record the result is unknown without
// trying later trackers.
std::array<std::optional<bool>, 2> foot_contacts(const LiveTrackers& live, const model::Settings& settings, Instant now,
                                                 TrackerRole left, TrackerRole right) {
  auto contact_of = [&](TrackerRole role) -> std::optional<bool> {
    for (const auto& [id, ts] : settings.trackers) {
      if (ts.role != role) continue;
      // Only the first tracker with the role counts.
      auto found = live.find(id);
      return found == live.end() ? std::nullopt : found->second.contact.known_contact(now);
    }
    return std::nullopt;
  };
  return {contact_of(left), contact_of(right)};
}

std::optional<HeadOutput> Engine::head_output(Instant now) const {
  if (!headset_present(now)) return std::nullopt;
  const auto& body = settings_.body;
  // The offset drops by the head length and moves forward by 5% of height. For example, a height
  // of 1.7 m gives 0.085 m.
  return HeadOutput{headset_rotation, headset_position, {0.0f, -body.head, 0.05f * body.height}};
}

bool Engine::foot_offset_negligible(body::BodyPoint point) const {
  return engine::foot_offset_negligible(planter, point);
}

// Points other than the two feet always count as negligible. A foot counts only while unplanted
// with an offset of at most 1 mm. For example, (0.5, 0, 0.5) mm has length ≈ 0.71 mm and counts.
bool foot_offset_negligible(const body::FootPlanter& planter, body::BodyPoint point) {
  const body::FootPlantState* foot = nullptr;
  if (point == body::BodyPoint::left_foot) {
    foot = &planter.feet[0];
  } else if (point == body::BodyPoint::right_foot) {
    foot = &planter.feet[1];
  } else {
    return true;
  }
  return !foot->planted && foot->offset.length() <= kFootOffsetNegligible;
}

std::vector<model::TrackerView> Engine::tracker_views(Instant now) const {
  std::vector<model::TrackerView> views;
  const TrackerViewParts parts{settings_, calibration, anchor, hinge, latency};
  for (const auto& [id, r] : live_trackers) {
    // Only trackers that keep_tracker_view accepts are listed, in live-record order.
    if (!keep_tracker_view(now, id, r, settings_, source, last_link_event)) continue;
    views.push_back(tracker_view(id, r, parts, now));
  }
  return views;
}

model::TrackerView tracker_view(uint8_t id, const TrackerState& r, const TrackerViewParts& parts, Instant now) {
  const auto& [settings, calibration, anchor, hinge, latency] = parts;
  auto found = calibration.trackers.find(id);
  const model::TrackerCalibration* c = found == calibration.trackers.end() ? nullptr : &found->second;
  TrackerRole role = role_of(settings, id);
  // Active means any activity in the last 5 s. That window governs the drift reference and the
  // radio view below.
  bool active = younger_than(r.last_activity, now, kActive);

  model::TrackerView v;
  v.id = id;
  v.name = tracker_name(settings, id);
  v.role = role;
  v.active = active;
  // Any calibration entry corrects the shown rotation, even one without a full reset.
  v.rotation = c ? correct(*c, r.rotation) : r.rotation;
  v.rate = r.rate;
  v.battery = r.battery;
  v.charging = r.charging;
  v.voltage = r.voltage;
  v.temperature = r.temperature;
  v.rssi = r.rssi;
  v.firmware = r.firmware;
  if (r.faults) v.faults = *r.faults;
  // The out-of-slot warning is appended after any reported faults once 5 consecutive late windows
  // are reached.
  if (r.late_windows >= kLateWindowsWarned) v.faults.push_back(model::TrackerFault::out_of_slot);
  if (r.sensor_calibration) {
    std::optional<uint32_t> ago;
    if (r.sensor_calibration->time) {
      // duration_cast truncates toward zero and the result is capped to fit 32 bits. For example,
      // 3.5 s ago shows as 3.
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(since(now, *r.sensor_calibration->time)).count();
      ago = static_cast<uint32_t>(std::min<int64_t>(secs, UINT32_MAX));
    }
    v.sensor_calibration = model::SensorCalibrationView{r.sensor_calibration->kind, ago};
  }
  if (r.address) v.mac = format_address(*r.address);
  v.calibrated = c && c->has_full_reset;
  v.mounting_calibrated = c && c->has_mounting_reset;
  std::tie(v.mounting, v.mounting_angle) = shown_mounting(c, role);
  if (c && c->last_mounting) v.mounting_read = model::MountingRead{c->last_mounting->first, c->last_mounting->second};
  // The stored correction is in radians and is shown in degrees. A role with none shows 0.
  v.drift_correction = anchor.corrections.get(role).value_or(0.0f) * kRadToDeg;
  if (settings.drift.enabled && active) v.reference = reference_device(anchor, role);
  int estimator = latency_estimator_for(role);
  // Only the estimator's current value is shown, never its learned one.
  if (estimator >= 0 && latency[estimator].current) v.latency_ms = latency_millis(*latency[estimator].current);
  v.needs_reset = r.needs_full_reset;
  if (const body::HingeJoint* joint = hinge.joint(role))
    v.learned_mounting = {joint->heading_offset * kRadToDeg, joint->around_offset * kRadToDeg};
  // Radio statistics are shown while the radio is heard or the tracker is active.
  if (r.radio && (r.radio->heard || active)) {
    v.radio = model::RadioView{r.radio->slots, r.radio->slot,       r.radio->slot_error_us,
                               r.late_per_s,   r.radio->late_total, model::slot_synced(r.radio->slot_error_us)};
  }
  return v;
}

}  // namespace korvane::engine
