// The page's commands, applied to the engine.
//
// No command is refused with an error: out-of-range values are clamped, unknown ids and names are
// ignored, and what the user must know becomes a notice. A command saves every store it changed
// (a save's outcome is the store's business) and sets `dirty` when "state" must be published again.
// Only a body record with a length that is not a positive number is refused, with a notice: such a
// length would reach the solver's divisions and the stored settings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/utf8.h"
#include "server/engine/engine.h"
#include "server/engine/engine_steps.h"

namespace korvane::engine {
namespace {

namespace cmd = model::cmd;
using model::NoticeLevel;

// `v` clamped into [low, high]; a value that is not a number counts as below the range.
float clamp_number(float v, float low, float high) {
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

// The body lengths in declared order with their names, for the refusal notice.
std::array<std::pair<std::string_view, float>, 13> body_lengths(const model::BodyProportions& b) {
  return {{{"height", b.height},
           {"head", b.head},
           {"upper_spine", b.upper_spine},
           {"lower_spine", b.lower_spine},
           {"pelvis", b.pelvis},
           {"hip_width", b.hip_width},
           {"upper_leg", b.upper_leg},
           {"lower_leg", b.lower_leg},
           {"foot", b.foot},
           {"ankle", b.ankle},
           {"shoulder_width", b.shoulder_width},
           {"upper_arm", b.upper_arm},
           {"lower_arm", b.lower_arm}}};
}

}  // namespace

namespace detail {

class Dispatch {
 public:
  Dispatch(Engine& engine, Instant now) : e_(engine), now_(now) {}

  void operator()(const cmd::SetRole& c) {
    if (c.role != TrackerRole::generic) {
      for (auto& [id, ts] : e_.settings_.trackers) {
        if (id != c.tracker_id && ts.role == c.role) ts.role = TrackerRole::generic;
      }
    }
    e_.settings_.trackers[c.tracker_id].role = c.role;
    e_.refresh_tracker_settings(c.tracker_id);
    reset_solver();
    e_.tracker_state_mut(c.tracker_id);
    settings_changed();
  }

  void operator()(const cmd::SetName& c) {
    const std::string_view name = trim_white_space(c.name);
    if (!name_fits(name)) return;
    auto& entry = e_.settings_.trackers[c.tracker_id];
    if (name.empty()) {
      entry.name.reset();
    } else {
      entry.name = std::string(name);
    }
    e_.refresh_tracker_settings(c.tracker_id);
    settings_changed();
  }

  void operator()(const cmd::SetMounting& c) {
    set_tracker_mounting(e_.calibration.trackers, c.tracker_id, e_.role_of(c.tracker_id), c.mounting);
    body::reset_hinge_samples(e_.hinge);
    e_.save_calibration();
  }

  void operator()(const cmd::SetMountingAngle& c) {
    set_tracker_mounting_angle(e_.calibration.trackers, c.tracker_id, e_.role_of(c.tracker_id), c.degrees);
    body::reset_hinge_samples(e_.hinge);
    e_.save_calibration();
  }

  void operator()(const cmd::Reset& c) { e_.apply_reset(c.kind, now_); }

  void operator()(const cmd::ClearCalibration&) {
    reset_solver();
    for (auto& [id, r] : e_.live_trackers) r.needs_full_reset = false;
    for (auto& [id, cal] : e_.calibration.trackers) {
      const auto side = cal.mounting;
      cal = model::TrackerCalibration{};
      cal.mounting = side;
    }
    e_.save_calibration();
    e_.push_notice(NoticeLevel::info, "Calibración borrada");
  }

  void operator()(const cmd::ForgetTracker& c) {
    forget(c.tracker_id);
    e_.save_calibration();
    settings_changed();
  }

  void operator()(const cmd::ForgetUnpaired&) {
    if (!younger_than(e_.last_link_event, now_, std::chrono::seconds(3))) {
      e_.push_notice(NoticeLevel::warning, "Conecta el receptor para saber qué trackers ya no están pareados");
      return;
    }
    std::vector<uint8_t> unpaired;
    for (const auto& [id, ts] : e_.settings_.trackers) {
      if (forget_unpaired_predicate(now_, id, e_.live_trackers)) unpaired.push_back(id);
    }
    const std::size_t n = unpaired.size() + e_.settings_.parked.size();
    for (uint8_t id : unpaired) forget(id);
    e_.settings_.parked.clear();
    e_.calibration.parked.clear();
    e_.save_calibration();
    settings_changed();
    e_.push_notice(NoticeLevel::info, fmt::format("{} tracker(s) sin parear olvidados", n));
  }

  void operator()(const cmd::SetOsc& c) { replace(e_.settings_.osc, c.osc); }
  void operator()(const cmd::SetSteamvr& c) { replace(e_.settings_.steamvr, c.steamvr); }
  void operator()(const cmd::SetUpdates& c) { replace(e_.settings_.updates, c.updates); }
  void operator()(const cmd::SetLatency& c) { replace(e_.settings_.latency, c.latency); }
  void operator()(const cmd::SetJointLimits& c) { replace(e_.settings_.joint_limits, c.enabled); }

  void operator()(const cmd::SetDrift& c) {
    e_.settings_.drift = c.drift;
    reset_solver();
    settings_changed();
  }

  void operator()(const cmd::SetTap& c) {
    model::TapSettings tap = c.tap;
    tap.threshold = std::isfinite(tap.threshold) ? std::clamp(tap.threshold, 2.0f, 60.0f) : 8.0f;
    tap.taps = std::clamp<uint8_t>(tap.taps, 2, 6);
    tap.window_ms = std::clamp<uint32_t>(tap.window_ms, 500, 10000);
    tap.cooldown_ms = std::clamp<uint32_t>(tap.cooldown_ms, 300, 5000);
    tap.debounce_ms = std::clamp<uint32_t>(tap.debounce_ms, 30, 500);
    e_.settings_.tap = tap;
    // A series under way was counted with the old rules; the magnitude baseline stays valid.
    for (auto& [id, r] : e_.live_trackers) {
      r.tap.spikes.clear();
      r.tap.last_sample.reset();
      r.tap.last_spike.reset();
      r.tap.cooldown_until.reset();
    }
    settings_changed();
  }

  void operator()(const cmd::SetFiltering& c) {
    model::FilteringSettings filtering = c.filtering;
    filtering.amount = std::isfinite(filtering.amount) ? std::clamp(filtering.amount, 0.0f, 1.0f) : 0.2f;
    replace(e_.settings_.filtering, filtering);
  }

  void operator()(const cmd::SetFeet& c) {
    e_.settings_.feet = c.feet;
    e_.planter = {};
    settings_changed();
  }

  void operator()(const cmd::SetHeight& c) {
    e_.settings_.body = model::BodyProportions::for_height(
        clamp_number(c.height, model::BodyProportions::kMinHeight, model::BodyProportions::kMaxHeight));
    e_.settings_.body_fit.last.reset();
    settings_changed();
  }

  void operator()(const cmd::SetBody& c) {
    for (const auto& [field, length] : body_lengths(c.body)) {
      if (!(std::isfinite(length) && length > 0.0f)) {
        e_.push_notice(NoticeLevel::warning,
                       fmt::format("Medidas no válidas: {} debe ser un número mayor que 0", field));
        return;
      }
    }
    e_.settings_.body = c.body;
    e_.settings_.body_fit.last.reset();
    settings_changed();
  }

  void operator()(const cmd::MeasureFloor&) { e_.start_measurement(model::MeasureKind::floor, now_); }
  void operator()(const cmd::MeasureHeight&) { e_.start_measurement(model::MeasureKind::height, now_); }
  void operator()(const cmd::MeasureArms&) { e_.start_measurement(model::MeasureKind::arms, now_); }
  void operator()(const cmd::MeasureMark& c) { e_.start_measurement(model::measure_mark(c.mark), now_); }

  void operator()(const cmd::SaveProfile& c) {
    const std::string name(trim_white_space(c.name));
    if (name.empty() || !name_fits(name)) return;
    e_.profiles.insert_or_assign(name, model::Profile{e_.settings_.trackers, e_.calibration});
    e_.dirty = true;
    // The profile stays in memory either way; only a written one is announced as saved.
    e_.save_profiles([&engine = e_, name](Status saved) {
      if (!saved) {
        engine.push_notice(NoticeLevel::warning,
                           fmt::format("No se pudo guardar el perfil «{}»: {}", name, saved.error().text()));
        return;
      }
      engine.push_notice(NoticeLevel::success, fmt::format("Perfil «{}» guardado", name));
    });
  }

  void operator()(const cmd::LoadProfile& c) {
    auto it = e_.profiles.find(c.name);
    if (it == e_.profiles.end()) return;
    e_.settings_.trackers = it->second.trackers;
    e_.calibration = it->second.calibration;
    for (const auto& [id, ts] : e_.settings_.trackers) e_.tracker_state_mut(id);
    reset_solver();
    e_.planter = {};
    e_.save_calibration();
    settings_changed();
    e_.push_notice(NoticeLevel::success,
                   fmt::format("Perfil «{}» cargado. Haz un reset completo al ponerte los trackers", c.name));
  }

  void operator()(const cmd::DeleteProfile& c) {
    if (e_.profiles.erase(c.name) == 0) return;
    e_.save_profiles();  // a failure is logged
    e_.dirty = true;
  }

  void operator()(const cmd::SetBodyFit& c) {
    e_.settings_.body_fit.enabled = c.enabled;
    // A new fit starts from fresh samples.
    e_.body_fit_samples.clear();
    settings_changed();
  }

  void operator()(const cmd::UndoBodyFit&) {
    if (!undo_body_fit(e_.settings_)) return;
    settings_changed();
    e_.push_notice(NoticeLevel::info, "Proporciones restauradas");
  }

  // Recording, firmware and pairing commands belong to the main loop and the firmware side.
  template <class V>
  void operator()(const V&) {
    static_assert(model::Command::tag_of<V>() >= model::Command::kEngineTags,
                  "every engine command needs its own case");
  }

 private:
  // A name longer than the limit is refused with a notice naming it; nothing is stored.
  bool name_fits(std::string_view name) {
    if (utf8_prefix(name, model::kMaxNameChars).size() == name.size()) return true;
    e_.push_notice(NoticeLevel::warning,
                   fmt::format("El nombre no puede tener más de {} caracteres", model::kMaxNameChars));
    return false;
  }

  void settings_changed() {
    e_.save_settings();
    e_.dirty = true;
  }

  template <class T>
  void replace(T& field, const T& value) {
    field = value;
    settings_changed();
  }

  // The states that a new calibration, role or drift setting makes wrong.
  void reset_solver() {
    e_.reset_solver_states();
    body::reset_hinge_samples(e_.hinge);
  }

  void forget(uint8_t id) {
    e_.settings_.trackers.erase(id);
    e_.calibration.trackers.erase(id);
    e_.live_trackers.erase(id);
  }

  Engine& e_;
  Instant now_;
};

}  // namespace detail

bool undo_body_fit(model::Settings& settings) {
  auto& fit = settings.body_fit;
  if (!fit.last) return false;
  const auto& previous = fit.last->previous;
  auto& body = settings.body;
  body.upper_spine = previous.upper_spine;
  body.lower_spine = previous.lower_spine;
  body.pelvis = previous.pelvis;
  body.upper_leg = previous.upper_leg;
  body.lower_leg = previous.lower_leg;
  fit.last.reset();
  return true;
}

void Engine::apply_command(const model::Command& command, Instant now) {
  std::visit(detail::Dispatch(*this, now), command.value());
}

void Engine::refresh_tracker_settings(uint8_t id) {
  auto live = live_trackers.find(id);
  if (live == live_trackers.end() || !live->second.address) return;
  auto entry = settings_.trackers.find(id);
  if (entry == settings_.trackers.end()) return;
  entry->second.mac = format_address(*live->second.address);
}

}  // namespace korvane::engine
