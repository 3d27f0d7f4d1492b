// Input events from the receivers, folded into the engine one at a time in arrival order.
//
// Rotation samples feed everything computed per sample (contact, angular velocity, filter history,
// the recent-rotation window, latency, the chest tap); telemetry and link reports update the
// tracker's record; a registration binds a tracker's settings and calibration to its radio address
// so that they follow it to another id, parking those of a tracker it displaces; the receiver
// events update the status shown in "state".
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "common/log.h"
#include "server/engine/engine.h"
#include "server/engine/engine_steps.h"

namespace korvane::engine {
namespace {

using model::NoticeLevel;

// A rotation whose length lies outside [0.9, 1.1] is not a rotation the tracker meant.
constexpr float kMinRotationNorm = 0.9f;
constexpr float kMaxRotationNorm = 1.1f;
// A tracker silent this long may have been taken off and put on again.
constexpr Duration kSilenceForReset = std::chrono::seconds(5);
// The recent-rotation window: at most one entry per 50 ms over the last 0.4 s.
constexpr Duration kRecentSpacing = std::chrono::milliseconds(50);
constexpr Duration kRecentSpan = std::chrono::milliseconds(400);
// A sensor calibration reported again with the same count counts as new only this much later.
constexpr Duration kSameCalibrationSlack = std::chrono::seconds(90);
constexpr uint8_t kUnknownCalibrationAge = 255;

std::shared_ptr<spdlog::logger> engine_log() { return log::get("motion_tracker_server::engine"); }

// After a long silence the tracker may sit differently on the body: a calibrated tracker then needs
// a full reset again.
void check_silence(const model::CalibrationStore& calibration, TrackerState& r, std::optional<Duration> silence) {
  if (!silence || *silence < kSilenceForReset) return;
  auto c = calibration.trackers.find(r.id);
  if (c != calibration.trackers.end() && c->second.has_full_reset) r.needs_full_reset = true;
}

void remember_recent(TrackerState& r, Quat q, Instant now) {
  auto& recent = r.recent_rotations;
  if (!recent.empty() && since(now, recent.back().first) < kRecentSpacing) {
    recent.back().second = q;
  } else {
    recent.emplace_back(now, q);
  }
  while (!recent.empty() && since(now, recent.front().first) > kRecentSpan) recent.pop_front();
}

bool is_leg_role(TrackerRole role) {
  switch (role) {
    case TrackerRole::left_foot:
    case TrackerRole::right_foot:
    case TrackerRole::left_knee:
    case TrackerRole::right_knee:
    case TrackerRole::left_ankle:
    case TrackerRole::right_ankle:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace detail {

class Intake {
 public:
  Intake(Engine& engine, Instant now) : e_(engine), now_(now) {}

  void operator()(const input::Rotation& ev) {
    const float n = ev.rotation.norm();
    if (!std::isfinite(n) || !(n >= kMinRotationNorm && n <= kMaxRotationNorm)) {
      engine_log()->debug("Tracker {} sent an invalid rotation (norm {})", ev.id, n);
      return;
    }
    TrackerState& r = e_.tracker_state_mut(ev.id);
    check_silence(e_.calibration, r, note_activity(r, now_));

    const Quat q{ev.rotation.x / n, ev.rotation.y / n, ev.rotation.z / n, ev.rotation.w / n};
    take_rotation_sample(r, q, ev.accel, now_);

    auto settings = e_.settings_.trackers.find(ev.id);
    if (settings == e_.settings_.trackers.end()) return;
    const TrackerRole role = settings->second.role;
    if (role == TrackerRole::chest) {
      take_chest_sample(r);
    } else if (const int estimator = latency_estimator_for(role); estimator >= 0) {
      e_.latency[estimator].stamp(q, now_);
    }
  }

  void operator()(const input::Telemetry& ev) {
    TrackerState& r = e_.tracker_state_mut(ev.id);
    check_silence(e_.calibration, r, note_activity(r, now_));
    if (ev.battery) r.battery = ev.battery;
    if (ev.charging) r.charging = ev.charging;
    if (ev.voltage) r.voltage = ev.voltage;
    if (ev.temperature) r.temperature = ev.temperature;
    if (ev.rssi) r.rssi = ev.rssi;
    if (ev.firmware) r.firmware = ev.firmware;
    if (ev.faults) r.faults.emplace(ev.faults->begin(), ev.faults->end());
    if (ev.sensor_calibration) take_sensor_calibration(r, *ev.sensor_calibration);
  }

  void operator()(const input::Link& ev) {
    e_.last_link_event = now_;
    TrackerState& r = e_.tracker_state_mut(ev.id);
    r.last_link_at = now_;
    r.radio = RadioStats{ev.packets, ev.late, ev.slot_error_us, ev.slots, ev.slot, ev.heard};
    // Later windows move the baseline forward from the tick.
    if (!r.late_baseline) r.late_baseline = ev.late;
  }

  void operator()(const input::Registration& ev);

  void operator()(const input::PairingStatus& ev) {
    auto& s = e_.source;
    std::optional<uint16_t> left;
    if (ev.pairing && ev.seconds_left != 0) left = ev.seconds_left;
    if (s.pairing == ev.pairing && s.pairing_left == left && s.stored == ev.stored) return;
    s.pairing = ev.pairing;
    s.pairing_left = left;
    s.stored = ev.stored;
    e_.dirty = true;
  }

  void operator()(const input::Receivers& ev) {
    auto& s = e_.source;
    e_.push_notice(NoticeLevel::success,
                   fmt::format("{}: {}", s.connected ? "Receptores conectados" : "Receptor conectado", ev.names));
    s.name = ev.names;
    s.message.reset();
    s.pairing_left.reset();
    s.stored.reset();
    s.connected = true;
    s.pairing = false;
    e_.dirty = true;
  }

  void operator()(const input::SourceMessage& ev) {
    auto& s = e_.source;
    if (s.connected) e_.push_notice(NoticeLevel::warning, "Receptor desconectado");
    s.name.reset();
    s.message = ev.message;
    s.pairing_left.reset();
    s.stored.reset();
    s.connected = false;
    s.pairing = false;
    e_.dirty = true;
  }

 private:
  // A series of taps on the chest tracker, while the legs rest, realigns the heading.
  void take_chest_sample(TrackerState& r) {
    const auto& tap = e_.settings_.tap;
    if (!tap.enabled) return;
    const bool legs_still = engine::legs_still(e_.live_trackers, e_.settings_, now_);
    if (!r.acceleration) return;
    if (!detect_tap(r.tap, *r.acceleration, tap, legs_still, now_)) return;
    engine_log()->info("Chest tracker {} tapped {} times: yaw reset", r.id, unsigned{tap.taps});
    e_.apply_reset(model::ResetKind::yaw, now_);
  }

  void take_sensor_calibration(TrackerState& r, const input::SensorCalibration& report) {
    // The first report of a tracker describes the state it was in when it connected: stored, not
    // announced.
    const bool seen = r.sensor_reports_seen;
    r.sensor_reports_seen = true;
    if (report.count == 0) return;

    OptInstant at;
    if (report.age_min != kUnknownCalibrationAge) {
      const auto age = std::chrono::duration_cast<Duration>(std::chrono::minutes(report.age_min));
      if (now_.time_since_epoch() >= age) at = now_ - age;
    }
    if (const auto& c = r.sensor_calibration; c && c->count == report.count) {
      // The same calibration reported again (its age only estimated to the minute).
      if (report.age_min == kUnknownCalibrationAge || !at) return;
      if (c->time && *at <= *c->time + kSameCalibrationSlack) return;
    }
    r.sensor_calibration = SensorCalibrationState{at, report.kind, report.count};
    if (!seen) return;
    engine_log()->info("Tracker {} calibrated its sensor ({})", r.id,
                       model::capitalised_name(model::name(report.kind)));
    e_.sensor_reports.emplace_back(r.id, report.kind);
    if (!e_.sensor_reports_since) e_.sensor_reports_since = now_;
  }

  Engine& e_;
  Instant now_;
};

// The id is the slot the tracker now occupies; the address identifies the tracker itself.
void Intake::operator()(const input::Registration& ev) {
  const uint8_t id = ev.id;
  e_.last_link_event = now_;
  TrackerState& r = e_.tracker_state_mut(id);
  r.address = ev.mac;
  r.last_link_at = now_;
  const std::string m = format_address(ev.mac);

  auto& trackers = e_.settings_.trackers;
  auto& parked = e_.settings_.parked;
  auto slot = trackers.find(id);
  const bool occupied = slot != trackers.end();
  if (occupied) {
    if (slot->second.mac == m) return;
    if (!slot->second.mac) {
      // Settings from before addresses were known: they belong to this tracker from now on.
      slot->second.mac = m;
      e_.save_settings();
      e_.dirty = true;
      return;
    }
  }

  std::optional<uint8_t> old_id;
  for (const auto& [k, ts] : trackers) {
    if (ts.mac == m) {
      old_id = k;
      break;
    }
  }
  // A new tracker in a free slot keeps whatever it had.
  if (!old_id && !occupied && !parked.contains(m)) return;

  if (occupied) {
    // Another tracker's settings hold the slot: park them under its address until it returns.
    model::TrackerSettings displaced = std::move(slot->second);
    trackers.erase(slot);
    const std::string d = *displaced.mac;
    if (displaced.role != TrackerRole::generic || (displaced.name && !displaced.name->empty())) {
      e_.push_notice(
          NoticeLevel::info,
          fmt::format("Otro tracker ({}) ocupa el lugar {}: los ajustes de {} quedan guardados hasta que vuelva", m,
                      unsigned{id} + 1, d));
    }
    parked.insert_or_assign(d, std::move(displaced));
    if (auto cal = e_.calibration.trackers.extract(id))
      e_.calibration.parked.insert_or_assign(d, std::move(cal.mapped()));
  }

  // This tracker's own state: from its old id, else from the parked maps.
  std::optional<model::TrackerSettings> own_settings;
  std::optional<model::TrackerCalibration> own_calibration;
  if (old_id) {
    if (auto cal = e_.calibration.trackers.extract(*old_id)) own_calibration = std::move(cal.mapped());
    if (auto ts = trackers.extract(*old_id)) own_settings = std::move(ts.mapped());
  } else {
    if (auto cal = e_.calibration.parked.extract(m)) own_calibration = std::move(cal.mapped());
    if (auto ts = parked.extract(m)) own_settings = std::move(ts.mapped());
  }

  if (own_settings) {
    // A body role belongs to one tracker at a time.
    bool role_taken = false;
    if (own_settings->role != TrackerRole::generic) {
      for (const auto& [k, ts] : trackers) role_taken |= ts.role == own_settings->role;
    }
    if (role_taken) own_settings->role = TrackerRole::generic;
    engine_log()->info("Tracker {} is now on id {}: its settings follow it", m, id);
    trackers.insert_or_assign(id, std::move(*own_settings));
    e_.push_notice(NoticeLevel::info,
                   fmt::format("{} ({}) cambió de lugar en el receptor: sus ajustes lo siguen{}", e_.tracker_name(id),
                               m, role_taken ? ", sin su parte del cuerpo (ya la usa otro tracker)" : ""));
    if (own_calibration) {
      e_.calibration.trackers.insert_or_assign(id, std::move(*own_calibration));
    } else {
      e_.calibration.trackers.erase(id);
    }
  }

  e_.reset_solver_states();
  body::reset_hinge_samples(e_.hinge);
  e_.save_calibration();
  e_.save_settings();
  e_.dirty = true;
}

}  // namespace detail

void take_rotation_sample(TrackerState& r, Quat q, std::optional<Vec3> accel, Instant now) {
  r.rotation = q;
  r.acceleration = accel;
  update_contact(r.contact, q, r.acceleration, now);
  r.angular_velocity.update(q, now);
  push_filter_sample(r.filter, q, now);
  r.last_rotation_at = now;
  remember_recent(r, q, now);
}

void Engine::handle_receiver_event(const input::InputEvent& event, Instant now) {
  std::visit(detail::Intake(*this, now), event);
}

bool legs_still(const LiveTrackers& live, const model::Settings& settings, Instant now) {
  for (const auto& [id, r] : live) {
    if (!is_leg_role(role_of(settings, id))) continue;
    if (r.contact.known_contact(now) == false) return false;
  }
  return true;
}

}  // namespace korvane::engine
