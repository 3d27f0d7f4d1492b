// The four resets the user asks for: full, yaw, mounting and foot mounting.
//
// Each takes the trackers active in the last 5 s with their newest rotations and the headset's
// rotation (the identity when the headset pose is not fresh, which makes the reference heading
// zero yaw), rewrites their calibrations through the calibration arithmetic, restarts the states
// the new calibration invalidates, and saves the calibration store. A mounting reset that corrects
// at least one tracker also fits the body's torso and leg lengths to the squat recorded in the
// body-fit ring during the reset countdown.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "server/body/body_fit.h"
#include "server/engine/engine.h"
#include "server/engine/engine_limits.h"
#include "server/engine/engine_steps.h"

namespace korvane::engine {
namespace {

using model::NoticeLevel;
using model::ResetKind;

// Mounting detection looks at the rotations of this last stretch.
constexpr Duration kMountingSamples = std::chrono::milliseconds(400);

// Runs each reset request as one detail::Reset object. apply_reset builds it and calls begin. Only
// if begin found an active tracker does it go on to full_or_yaw for the full and yaw kinds, or to
// mounting for the other two. begin fills the state the later steps share: the active trackers,
// each with the rotation captured at that moment, and the reference headset rotation. Later sample
// arrivals therefore cannot change what a reset touches. mounting may call fit_body, which drains
// the engine's body-fit ring through fit_sample into body::fit_body_segments. body_fit_sample
// builds one ring entry.
struct ActiveTracker {
  uint8_t id;
  Quat rotation;
};

// Picks the hint added to a failed body mounting detection: torso roles are told to lean and push
// the hips back, other roles that they were barely tilted.
bool torso_role(TrackerRole role) {
  return role == TrackerRole::waist || role == TrackerRole::chest || role == TrackerRole::upper_chest ||
         role == TrackerRole::hip;
}

// Lets a foot mounting reset that corrected nothing tell an assigned foot that went undetected
// apart from no foot being active at all.
bool foot_role(TrackerRole role) { return role == TrackerRole::left_foot || role == TrackerRole::right_foot; }

// The samples mounting detection reads: the recent rotations no older than 0.4 s, else the newest.
std::vector<Quat> mounting_samples(const TrackerState& r, Instant now) {
  std::vector<Quat> samples;
  for (const auto& [at, q] : r.recent_rotations) {
    if (since(now, at) <= kMountingSamples) samples.push_back(q);
  }
  // Because of this fallback, detect_mounting always gets at least one rotation. For example,
  // samples taken 0.5 s and 0.41 s ago are both too old, so the current rotation alone is used.
  if (samples.empty()) samples.push_back(r.rotation);
  return samples;
}

}  // namespace

namespace detail {

// Holds one reset request. begin must run and return true before full_or_yaw or mounting, which
// read the active list and the reference headset rotation that begin fills.
class Reset {
 public:
  Reset(Engine& engine, Instant now) : e_(engine), now_(now) {}

  // The common start. False when no tracker is active (the user is told; nothing changes).
  bool begin() {
    // Otherwise headset_ keeps the identity it was declared with.
    if (e_.headset_fresh(now_)) headset_ = e_.headset_rotation;
    for (const auto& [id, r] : e_.live_trackers) {
      if (younger_than(r.last_activity, now_, kActive)) active_.push_back({id, r.rotation});
    }
    if (active_.empty()) {
      e_.push_notice(NoticeLevel::warning, "No hay trackers activos para calibrar");
      return false;
    }
    // Every live tracker's filter restarts and foot planting is released here, before any
    // calibration changes. This also happens for a mounting reset that then stops because a
    // tracker awaits a full reset.
    for (auto& [id, r] : e_.live_trackers) restart_filter(r.filter);
    e_.planter = {};
    return true;
  }

  void full_or_yaw(ResetKind kind) {
    // Solver states and hinge samples restart for every tracker, not only the active ones.
    e_.reset_solver_states();
    body::reset_hinge_samples(e_.hinge);
    // Clearing the flag first lets a later mounting reset proceed; a yaw reset clears it just as a
    // full reset does.
    for (const auto& t : active_) e_.live_trackers.at(t.id).needs_full_reset = false;
    for (const auto& t : active_) {
      const TrackerRole role = e_.role_of(t.id);
      if (kind == ResetKind::full) {
        // full_reset goes through get_or_create, so a tracker with no calibration record gets one
        // for its role.
        full_reset(e_.calibration.get_or_create(t.id, role), t.rotation, headset_);
      } else {
        reset_tracker_yaw(e_.calibration.trackers, t.id, role, t.rotation, headset_);
      }
    }
    if (kind == ResetKind::full) {
      // The count covers every active tracker, generic ones included.
      e_.push_notice(NoticeLevel::success, fmt::format("Reset completo aplicado a {} trackers", active_.size()));
    } else {
      e_.push_notice(NoticeLevel::success, "Orientación (yaw) realineada");
    }
    e_.save_calibration();
  }

  void mounting(ResetKind kind) {
    // Foot mounting differs only in the detector's feet flag and in how failures and the summary
    // are reported.
    const bool feet = kind == ResetKind::foot_mounting;
    std::vector<std::string> waiting;
    for (const auto& t : active_) {
      if (e_.live_trackers.at(t.id).needs_full_reset) waiting.push_back(e_.tracker_name(t.id));
    }
    // A single waiting tracker blocks the whole request: nothing is detected and the calibration
    // store is not saved.
    if (!waiting.empty()) {
      e_.push_notice(NoticeLevel::warning, fmt::format("Primero haz un reset completo: {} volvió tras perder la señal",
                                                       fmt::join(waiting, ", ")));
      return;
    }

    auto log = log::get("motion_tracker_server::engine");
    unsigned count = 0;
    std::vector<std::string> shallow;
    std::vector<std::string> failures;
    for (const auto& t : active_) {
      const TrackerRole role = e_.role_of(t.id);
      const auto samples = mounting_samples(e_.live_trackers.at(t.id), now_);
      // detect_mounting writes its correction into the calibration map itself; the outcome only
      // drives logging, counting and notices.
      const auto found = detect_mounting(e_.calibration.trackers, feet, t.id, role, samples);
      switch (found.outcome) {
        case MountingOutcome::corrected:
          log->info("Tracker {} mounting corrected by {:.0f}°", t.id, found.correction_degrees);
          ++count;
          // The hinge samples restart after each correction.
          body::reset_hinge_samples(e_.hinge);
          break;
        case MountingOutcome::shallow_tilt:
          log->info("Tracker {} mounting corrected by {:.0f}° (shallow tilt)", t.id, found.correction_degrees);
          ++count;
          body::reset_hinge_samples(e_.hinge);
          shallow.push_back(e_.tracker_name(t.id));
          break;
        case MountingOutcome::needs_full_reset:
          failures.push_back(fmt::format("{} (falta reset completo)", e_.tracker_name(t.id)));
          break;
        case MountingOutcome::skipped:
          break;
        case MountingOutcome::not_detected:
          // During a foot reset an undetected tracker adds no failure; if nothing was corrected,
          // the summary below carries the hint instead.
          if (feet) break;
          failures.push_back(e_.tracker_name(t.id) + (torso_role(role)
                                                          ? " (inclina más el torso y saca la cadera hacia atrás)"
                                                          : " (poco inclinado)"));
          break;
      }
    }

    if (count >= 1) {
      e_.push_notice(NoticeLevel::success,
                     fmt::format("Montaje detectado en {} {}", count, feet ? "pies" : "trackers"));
      // The fit runs only for a body mounting reset, with body fit enabled and a headset pose that
      // is fresh at the reset moment.
      if (!feet && e_.settings_.body_fit.enabled && e_.headset_fresh(now_)) fit_body();
    }
    if (!shallow.empty()) {
      e_.push_notice(NoticeLevel::info, fmt::format("Montaje aplicado con poca inclinación (menos preciso): {}",
                                                    fmt::join(shallow, ", ")));
    }
    // Failures take precedence: the no-detection notices appear only when nothing failed and
    // nothing was corrected.
    if (!failures.empty()) {
      e_.push_notice(NoticeLevel::warning, fmt::format("No se pudo detectar: {}", fmt::join(failures, ", ")));
    } else if (count == 0) {
      if (feet && any_active_foot()) {
        e_.push_notice(NoticeLevel::warning,
                       "No se detectó ningún pie: da el paso con el talón apoyado y la punta arriba");
      } else {
        e_.push_notice(NoticeLevel::info, feet ? "Ningún pie asignado admite calibración de montaje"
                                               : "Ningún tracker asignado admite calibración de montaje");
      }
    }
    // Once the waiting check has passed, the store is saved whatever the outcome.
    e_.save_calibration();
  }

 private:
  bool any_active_foot() const {
    for (const auto& t : active_) {
      if (foot_role(e_.role_of(t.id))) return true;
    }
    return false;
  }

  // The fit's own sample of one ring entry: the calibrated rotations of the fully reset trackers
  // that hold a body role, and the headset height above the floor.
  body::BodyFitSample fit_sample(const BodyFitSample& entry) const {
    body::BodyFitSample s;
    s.headset_rotation = entry.headset_rotation;
    for (const auto& [id, q] : entry.trackers) {
      const TrackerRole role = e_.role_of(id);
      if (role == TrackerRole::generic) continue;
      auto c = e_.calibration.trackers.find(id);
      // Generic trackers, and trackers without a calibration record that has a full reset, are
      // left out of the fit.
      if (c == e_.calibration.trackers.end() || !c->second.has_full_reset) continue;
      s.rotations.set(role, correct(c->second, q));
    }
    s.headset_position = entry.headset_position;
    // Heights are measured from the floor: with floor_offset 0.1, a headset recorded at 1.8 m
    // gives 1.7 m.
    s.headset_position.y -= e_.settings_.floor_offset;
    return s;
  }

  void fit_body() {
    // The reset moment is appended as a last entry, and the ring is cleared before the fit runs,
    // so every fit that runs, failed or not, uses up what was recorded.
    e_.body_fit_samples.push_back(body_fit_sample(e_.live_trackers, e_.headset_position, e_.headset_rotation, now_));
    std::vector<body::BodyFitSample> samples;
    samples.reserve(e_.body_fit_samples.size());
    for (const auto& entry : e_.body_fit_samples) samples.push_back(fit_sample(entry));
    e_.body_fit_samples.clear();

    auto& settings = e_.settings_;
    const auto fitted = body::fit_body_segments(settings.body, samples);
    if (!fitted) {
      switch (fitted.error()) {
        // This case gives no notice.
        case body::BodyFitFailure::no_observation:
          break;
        case body::BodyFitFailure::too_little_motion:
          e_.push_notice(
              NoticeLevel::info,
              "Proporciones sin cambios: baja a la pose de esquí durante la cuenta regresiva, partiendo de pie");
          break;
        case body::BodyFitFailure::unreliable:
          e_.push_notice(NoticeLevel::info,
                         "Proporciones sin cambios: mantén los pies quietos en el suelo mientras bajas");
          break;
        case body::BodyFitFailure::implausible:
          e_.push_notice(NoticeLevel::warning,
                         "Proporciones sin cambios: no cuadran con tu altura. Revisa el suelo y la altura en Cuerpo");
          break;
      }
      return;
    }
    // The report keeps the body as it was before the fit, so it must be built before settings.body
    // is overwritten.
    settings.body_fit.last = model::BodyFitReport{settings.body, fitted->samples, fitted->rms};
    settings.body = fitted->body;
    e_.save_settings();
    // The state is marked changed only here, when proportions were actually fitted.
    e_.dirty = true;
    const auto& b = settings.body;
    // The torso figure is the sum of upper_spine, lower_spine and pelvis; a 0.60 m sum shows as 60
    // cm.
    e_.push_notice(
        NoticeLevel::success,
        fmt::format("Proporciones ajustadas: muslo {:.0f} cm, pierna {:.0f} cm, torso {:.0f} cm", b.upper_leg * 100.0f,
                    b.lower_leg * 100.0f, (b.upper_spine + b.lower_spine + b.pelvis) * 100.0f));
  }

  Engine& e_;
  Instant now_;
  Quat headset_ = Quat::identity();
  std::vector<ActiveTracker> active_;  // ascending id
};

}  // namespace detail

void Engine::apply_reset(model::ResetKind kind, Instant now) {
  detail::Reset reset(*this, now);
  if (!reset.begin()) return;
  if (kind == ResetKind::full || kind == ResetKind::yaw) {
    reset.full_or_yaw(kind);
  } else {
    // Both mounting and foot_mounting land here; mounting tells them apart.
    reset.mounting(kind);
  }
}

BodyFitSample body_fit_sample(const LiveTrackers& live, Vec3 headset_position, Quat headset_rotation, Instant now) {
  BodyFitSample sample;
  for (const auto& [id, r] : live) {
    // A tracker joins only if it has received a rotation and was active within kRotationFresh; the
    // headset pose is stored as given, with no freshness check.
    if (r.last_rotation_at && younger_than(r.last_activity, now, kRotationFresh))
      sample.trackers.emplace_back(id, r.rotation);
  }
  sample.time = now;
  sample.headset_position = headset_position;
  sample.headset_rotation = headset_rotation;
  return sample;
}

}  // namespace korvane::engine
