// Direct access to the engine's state and inner steps, for the engine's own tests and the
// benchmarks' workloads, which set up states that outside input would take many seconds to reach.
// Nothing in the server includes this.
#pragma once

#include "server/engine/engine.h"
#include "server/engine/engine_steps.h"

namespace korvane::engine {

// Gives the engine's tests and benchmark workloads direct access to an engine's private state and
// inner steps by holding a reference to one Engine and forwarding each call. Each call goes either
// to an Engine member or to a free function of engine_steps.h, fed with the engine's own fields
// such as live_trackers, settings_, calibration and latency[0]. A probe owns nothing and must not
// outlive the engine it wraps. probe and state_of build one on the spot.
struct EngineProbe {
  Engine& e;

  // Returns the engine itself bound as a parts::State, so writes through it change the engine
  // directly.
  parts::State& state() const { return e; }
  TrackerState& tracker_state_mut(uint8_t id) const { return e.tracker_state_mut(id); }
  static std::optional<Duration> note_activity(TrackerState& record, Instant now) {
    return engine::note_activity(record, now);
  }
  std::string tracker_name(uint8_t id) const { return e.tracker_name(id); }
  TrackerRole role_of(uint8_t id) const { return e.role_of(id); }
  bool keep_tracker_view(Instant now, uint8_t id, const TrackerState& record) const {
    return engine::keep_tracker_view(now, id, record, e.settings_, e.source, e.last_link_event);
  }
  bool forget_unpaired_predicate(Instant now, uint8_t id) const {
    return engine::forget_unpaired_predicate(now, id, e.live_trackers);
  }
  bool legs_still(Instant now) const { return engine::legs_still(e.live_trackers, e.settings_, now); }
  void apply_reset(model::ResetKind kind, Instant now) const { e.apply_reset(kind, now); }
  void start_measurement(model::MeasureKind kind, Instant now) const { e.start_measurement(kind, now); }
  void complete_measurement(Instant now) const { e.complete_measurement(now); }
  bool headset_present(Instant now) const { return e.headset_present(now); }
  bool headset_fresh(Instant now) const { return e.headset_fresh(now); }
  bool link_alive(Instant now) const { return e.link_alive(now); }
  model::RoleRotations role_rotations(Instant now) const {
    return engine::role_rotations(e.live_trackers, e.settings_, e.calibration, e.latency[0], now);
  }
  model::RoleSet stale_roles(Instant now, const model::RoleRotations& rotations) const {
    return engine::stale_roles(e.live_trackers, e.settings_, e.calibration, now, rotations);
  }
  std::array<std::optional<bool>, 2> foot_contacts(Instant now, TrackerRole left, TrackerRole right) const {
    return engine::foot_contacts(e.live_trackers, e.settings_, now, left, right);
  }
  void reset_solver_states() const { e.reset_solver_states(); }
};

inline EngineProbe probe(Engine& e) { return {e}; }
inline parts::State& state_of(Engine& e) { return EngineProbe{e}.state(); }
// The const overload casts constness away only to reuse EngineProbe, which holds a non-const
// reference, and then hands back a const view.
inline const parts::State& state_of(const Engine& e) { return EngineProbe{const_cast<Engine&>(e)}.state(); }

}  // namespace korvane::engine
