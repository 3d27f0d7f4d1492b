/*
 * The engine's tracker table and its lookups: live records are created on demand, activity is
 * counted, names and roles are resolved from the settings, and the view and forget rules are
 * judged by the recent times of activity and Link events. Free functions take the settings or the
 * live table as arguments, and the Engine members wrap them over the engine's own parts.
 */
#include "server/engine/engine.h"
#include "server/engine/engine_steps.h"

#include <fmt/format.h>

#include "common/log.h"

namespace korvane::engine {

// try_emplace builds a record from the id only when none exists; an existing record is returned
// untouched.
TrackerState& Engine::tracker_state_mut(uint8_t id) { return live_trackers.try_emplace(id, id).first->second; }

void Engine::push_notice(model::NoticeLevel level, std::string message) {
  notices.push_back({std::move(message), level});
}

// Returns the silence since the previous activity. It is absent on a tracker's first event, which
// is the only one logged.
std::optional<Duration> note_activity(TrackerState& record, Instant now) {
  std::optional<Duration> silence;
  if (!record.last_activity) {
    log::get("motion_tracker_server::engine")->info("Tracker {} is sending data", record.id);
  } else {
    silence = since(now, *record.last_activity);
  }
  record.last_activity = now;
  ++record.rate_count;
  return silence;
}

std::string tracker_name(const model::Settings& settings, uint8_t id) {
  auto it = settings.trackers.find(id);
  if (it != settings.trackers.end() && it->second.name && !it->second.name->empty()) return *it->second.name;
  // Ids are shown one-based, so id 255 reads "Tracker 256".
  return fmt::format("Tracker {}", unsigned{id} + 1);
}

std::string Engine::tracker_name(uint8_t id) const { return engine::tracker_name(settings_, id); }

TrackerRole role_of(const model::Settings& settings, uint8_t id) {
  auto it = settings.trackers.find(id);
  return it == settings.trackers.end() ? TrackerRole::generic : it->second.role;
}

TrackerRole Engine::role_of(uint8_t id) const { return engine::role_of(settings_, id); }

RoleBattery Engine::tracker_for_role(TrackerRole role) const {
  for (const auto& [id, ts] : settings_.trackers) {
    if (ts.role != role) continue;
    // Only the first tracker with the role counts, live or not.
    auto live = live_trackers.find(id);
    // A first holder with no live record gives an unknown battery, even when a later holder is
    // live.
    if (live == live_trackers.end()) return {};
    const auto& r = live->second;
    return {r.battery.has_value(), r.battery.value_or(0), r.charging.value_or(false)};
  }
  return {};
}

void Engine::seed_roles(std::span<const TrackerRole> roles) {
  for (size_t i = 0; i < roles.size() && i < 256; ++i) {
    auto id = static_cast<uint8_t>(i);
    auto& entry = settings_.trackers[id];
    // A role already set in the settings is kept.
    if (entry.role == TrackerRole::generic) entry.role = roles[i];
    tracker_state_mut(id);
  }
}

bool keep_tracker_view(Instant now, uint8_t id, const TrackerState& record, const model::Settings& settings,
                       const model::SourceStatus& source, OptInstant last_link_event) {
  // A tracker active in the last 5 s is kept. Otherwise, while the receiver is linking, the
  // tracker needs its own link within 3 s. Once disconnected, it needs a settings entry.
  if (younger_than(record.last_activity, now, seconds(5))) return true;
  if (younger_than(last_link_event, now, seconds(3))) return younger_than(record.last_link_at, now, seconds(3));
  if (!source.connected) return settings.trackers.contains(id);
  return false;
}

bool forget_unpaired_predicate(Instant now, uint8_t id, const LiveTrackers& live) {
  auto it = live.find(id);
  if (it == live.end()) return true;
  const auto& r = it->second;
  if (younger_than(r.last_link_at, now, seconds(3))) return false;
  if (!r.last_activity) return true;
  // A tracker linked within 3 s is never unpaired. A silence of exactly 5 s already counts.
  return since(now, *r.last_activity) >= seconds(5);
}

std::vector<uint8_t> Engine::trackers_with_role(TrackerRole role) const {
  std::vector<uint8_t> ids;
  for (const auto& [id, ts] : settings_.trackers)
    if (ts.role == role) ids.push_back(id);
  return ids;
}

std::string format_address(const std::array<uint8_t, 6>& b) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

}  // namespace korvane::engine

namespace korvane::engine {

void Engine::reset_solver_states() {
  body::reset_anchor(anchor);
  body::reset_hinge_headings(hinge);
  stale_hold = {};
  continuity = {};
  // Clearing drift_warned lets those warnings be given again.
  drift_warned.clear();
}

}  // namespace korvane::engine
