// The engine's work per tick: filters, the body-fit ring, the latency estimators, the learned-state
// save, the drift and hinge passes, the measurement, and once per second the radio statistics and
// the user warnings.
//
// Warnings are one-shot: a warned tracker, fault or role goes into a set and is warned again only
// once its condition re-arms (charging or 20 % for the battery, the fault leaving the list, an
// anchor reset for drift; a radio warning stays for the whole run).
#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "common/rotation.h"
#include "server/engine/engine.h"
#include "server/engine/engine_limits.h"
#include "server/engine/engine_steps.h"
#include "server/engine/notice_text.h"

namespace korvane::engine {
namespace {

using model::NoticeLevel;
using model::TrackerRole;

// The body fit looks at the last 5 s, one sample per 100 ms at most.
constexpr Duration kBodyFitSpan = std::chrono::seconds(5);
constexpr Duration kBodyFitStep = std::chrono::milliseconds(100);
constexpr Duration kStatsWindow = std::chrono::seconds(1);
// Sensor calibrations reported within this time are told in one notice.
constexpr Duration kSensorReportBatch = std::chrono::seconds(2);
constexpr uint8_t kBatteryLow = 16;
constexpr uint8_t kBatteryRearm = 20;
constexpr float kLatePerSecondHigh = 5.0f;
constexpr float kDriftWarnDegrees = 30.0f;

constexpr auto kRoleDisplayNames = enum_names<TrackerRole::right_wrist>(
    {"Generic",    "Hip",         "Chest",       "Left Foot",     "Right Foot",     "Left Knee",  "Right Knee",
     "Left Elbow", "Right Elbow", "Left Ankle",  "Right Ankle",   "Head",           "Left Hand",  "Right Hand",
     "Neck",       "Upper Chest", "Hip (lower)", "Left Shoulder", "Right Shoulder", "Left Wrist", "Right Wrist"});

constexpr auto kFaultTexts = enum_names<model::TrackerFault::out_of_slot>({
    "no detecta su sensor de movimiento (IMU). Apágalo y enciéndelo; si sigue, revisa la soldadura o el sensor",
    "error de sistema (lectura de batería anómala o cargador fuera de temperatura)",
    "funciona sin batería: se apagará al desenchufarlo",
    "enchufado pero la batería no sube: revisa el cable, el cargador o la batería",
    "la última carga no subió la batería: revisa el cargador o la batería",
    "no entra en su turno de radio, choca con los demás",
});

constexpr auto kSensorCalibrationTexts = enum_names<model::CalibrationKind::unknown>({
    "giroscopio calibrado automáticamente",
    "sensor calibrado (acelerómetro y giroscopio)",
    "acelerómetro calibrado (6 caras)",
    "magnetómetro calibrado",
    "sensor calibrado",
});

std::string_view role_display_name(TrackerRole role) { return kRoleDisplayNames[role]; }
std::string_view fault_text(model::TrackerFault f) { return kFaultTexts[f]; }
std::string_view sensor_calibration_text(model::CalibrationKind k) { return kSensorCalibrationTexts[k]; }

// A duration in seconds as whole seconds plus nanoseconds, in single precision.
float window_seconds(Duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

std::optional<body::DevicePose> fresh_pose(OptInstant at, Instant now, Vec3 position, Quat rotation) {
  if (!younger_than(at, now, kPoseFresh)) return std::nullopt;
  return body::DevicePose{position, rotation};
}

void close_stats_window(std::map<uint8_t, TrackerState>& trackers, Duration elapsed) {
  float seconds = window_seconds(elapsed);
  for (auto& [id, r] : trackers) {
    r.rate = static_cast<float>(r.rate_count) / seconds;
    r.rate_count = 0;
    if (!r.radio) continue;
    // The counter wraps at 65536: the difference modulo 65536 is the count of the window.
    uint16_t late = r.late_baseline ? static_cast<uint16_t>(r.radio->late_total - *r.late_baseline) : 0;
    r.late_per_s = static_cast<float>(late) / seconds;
    r.late_baseline = r.radio->late_total;
    if (r.late_per_s >= kLatePerSecondHigh) {
      if (r.late_windows < UINT8_MAX) ++r.late_windows;
    } else {
      r.late_windows = 0;
    }
  }
}

}  // namespace

void update_body_fit_ring(std::deque<BodyFitSample>& ring, bool enabled, const LiveTrackers& live,
                          const SteamVrPoses& poses, Instant now) {
  while (!ring.empty() && since(now, ring.front().time) > kBodyFitSpan) ring.pop_front();
  if (!enabled) return;
  if (!ring.empty() && since(now, ring.back().time) < kBodyFitStep) return;
  if (!headset_fresh(poses.headset_at, now)) return;
  ring.push_back(body_fit_sample(live, poses.headset_position, poses.headset_rotation, now));
}

void run_drift_passes(const DriftLearners& learners, model::RoleRotations rotations, bool hinge_on,
                      const SteamVrPoses& poses, Instant now) {
  auto& [anchor, hinge, walk] = learners;
  model::RoleRotations working = rotations;
  if (hinge_on) {
    // The hinge learner sees heading-corrected rotations; the anchor sees hinge-corrected ones
    // without the heading corrections it is learning.
    body::apply_heading_corrections(anchor, rotations);
    body::hinge_learn_update(hinge, rotations, now);
    body::apply_hinge_offsets(hinge, working);
  }
  auto headset = fresh_pose(poses.headset_at, now, poses.headset_position, poses.headset_rotation);
  body::WalkResult walking = body::detect_walking(walk, headset, now);
  const ControllerSlot& left = poses.controllers[0];
  const ControllerSlot& right = poses.controllers[1];
  anchor.headset = headset;
  anchor.left_controller = fresh_pose(left.at, now, left.position, left.rotation);
  anchor.right_controller = fresh_pose(right.at, now, right.position, right.rotation);
  std::optional<Quat> headset_rotation;
  if (headset) headset_rotation = headset->rotation;
  body::update_anchor(anchor, working, headset_rotation, walking.walking, walking.heading, now);
}

// The tick's steps that reach into the engine's state.
namespace detail {
struct TickSteps {
  static void report_sensor_calibrations(Engine& e, Instant now);
  static void raise_warnings(Engine& e, Instant now);
};

void TickSteps::report_sensor_calibrations(Engine& e, Instant now) {
  if (!e.sensor_reports_since || since(now, *e.sensor_reports_since) < kSensorReportBatch) return;
  e.sensor_reports_since.reset();
  auto reports = std::exchange(e.sensor_reports, {});
  if (reports.empty()) return;
  bool notable = std::ranges::any_of(
      reports, [](const auto& report) { return report.second != model::CalibrationKind::gyro_auto; });
  NoticeLevel level = notable ? NoticeLevel::success : NoticeLevel::info;
  if (reports.size() == 1) {
    auto [id, kind] = reports.front();
    e.push_notice(level, fmt::format("{}: {}", e.tracker_name(id), sensor_calibration_text(kind)));
    return;
  }
  std::string names;
  for (const auto& [id, kind] : reports) {
    if (!names.empty()) names += ", ";
    names += e.tracker_name(id);
  }
  e.push_notice(level, fmt::format("Sensor calibrado en {} trackers: {}", reports.size(), names));
}

void TickSteps::raise_warnings(Engine& e, Instant now) {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  for (const auto& [id, r] : e.live_trackers) {
    bool recent = younger_than(r.last_activity, now, kActive);

    // Battery: warned once per discharge; charging or a report of 20 % or more re-arms it.
    bool charging = r.charging.value_or(false);
    bool low = recent && !charging && r.battery && *r.battery < kBatteryLow;
    if (low) {
      if (e.battery_warned.insert(id).second)
        warnings.push_back(fmt::format("{}: batería baja ({}%)", e.tracker_name(id), *r.battery));
    } else if (charging || (r.battery && *r.battery >= kBatteryRearm)) {
      e.battery_warned.erase(id);
    }

    // Faults: each reported once per appearance in the tracker's list.
    std::span<const model::TrackerFault> faults;
    if (r.faults) faults = *r.faults;
    auto& warned = e.fault_warned;
    for (auto it = warned.lower_bound({id, model::TrackerFault{}}); it != warned.end() && it->first == id;)
      it = std::ranges::find(faults, it->second) == faults.end() ? warned.erase(it) : std::next(it);
    if (recent) {
      for (model::TrackerFault f : faults) {
        if (warned.insert({id, f}).second) errors.push_back(fmt::format("{}: {}", e.tracker_name(id), fault_text(f)));
      }
    }

    // Radio slot: once per tracker for the whole run.
    if (r.late_windows >= kLateWindowsWarned && e.radio_warned.insert(id).second) {
      warnings.push_back(
          fmt::format("{}: no entra en su turno de radio ({} paquetes/s fuera de turno), choca con los demás. "
                      "Actualiza su firmware "
                      "al del receptor",
                      e.tracker_name(id), whole_text(r.late_per_s)));
    }
  }

  // Drift: once per role until the anchor corrections are reset, whether or not drift correction
  // runs now.
  for (auto [role, rotation] : role_rotations(e.live_trackers, e.settings_, e.calibration, e.latency[0], now)) {
    float degrees = std::fabs(e.anchor.corrections.get(role).value_or(0.0f) * kRadToDeg);
    if (degrees <= kDriftWarnDegrees || e.drift_warned.contains(role)) continue;
    e.drift_warned.insert(role);
    warnings.push_back(fmt::format(
        "{}: deriva mucho ({}° corregidos). Haz un reset de yaw; si se repite, recalibra o revisa ese tracker",
        role_display_name(role), whole_text(degrees)));
  }

  for (auto& text : warnings) e.push_notice(NoticeLevel::warning, std::move(text));
  for (auto& text : errors) e.push_notice(NoticeLevel::error, std::move(text));
}

}  // namespace detail

void Engine::update(Instant now) {
  for (auto& [id, r] : live_trackers) predict_rotation(r.filter, settings_.filtering, now);

  const SteamVrPoses poses{headset_at, headset_position, headset_rotation, controller_slots};
  update_body_fit_ring(body_fit_samples, settings_.body_fit.enabled, live_trackers, poses, now);

  // Only the head estimator is published; the hand estimators run for their own record.
  bool latency_changed = latency[0].estimate(now);
  latency[1].estimate(now);
  latency[2].estimate(now);
  if (latency_changed) dirty = true;

  if (model::learned_save_due(last_learned_save, now)) save_learned(false);

  if (settings_.drift.enabled) {
    run_drift_passes({anchor, hinge, walk}, role_rotations(live_trackers, settings_, calibration, latency[0], now),
                     settings_.drift.hinge, poses, now);
  }

  complete_measurement(now);

  if (!stats_window_start) {
    stats_window_start = now;
    return;
  }
  Duration elapsed = since(now, *stats_window_start);
  if (elapsed < kStatsWindow) return;
  close_stats_window(live_trackers, elapsed);
  stats_window_start = now;

  detail::TickSteps::report_sensor_calibrations(*this, now);
  detail::TickSteps::raise_warnings(*this, now);

  // "state" shows the SteamVR link as connected while the feedback is younger than 2 s: publish
  // once in the window in which it is lost.
  if (feedback_at) {
    Duration quiet = since(now, *feedback_at);
    if (quiet >= kLinkAlive && quiet < elapsed + kLinkAlive) dirty = true;
  }
}

}  // namespace korvane::engine
