// Loading the engine from the four stores, and saving them.
#include <cstdint>
#include <system_error>

#include "common/time.h"
#include "server/engine/engine.h"
#include "server/model/stores.h"

namespace korvane::engine {

std::unique_ptr<Engine> load_stores(std::optional<std::filesystem::path> folder) {
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  e.settings = model::load_settings(folder);
  e.calibration = model::load_calibration(folder);
  e.profiles = model::load_profiles(folder);
  for (const auto& [id, ts] : e.settings.trackers) e.tracker_state_mut(id);

  auto seed = model::seed_learned(model::load_learned(folder), e.calibration, e.settings, unix_seconds_now());
  for (const auto& [role, angle] : seed.anchor_drift) e.anchor.corrections.set(role, angle);
  body::load_hinge_offsets(e.hinge, seed.hinge);
  e.latency[0].learned = seed.latency_seed;
  e.last_learned = std::move(seed.validated);
  e.store = std::move(folder);
  return engine;
}

namespace {

bool folder_gone(const std::optional<std::filesystem::path>& folder) {
  std::error_code ec;
  return folder && !std::filesystem::exists(*folder, ec) && !ec;
}

// Writes every store into a folder that was removed; the profiles' outcome is returned.
Status save_every_store(const Engine& e) {
  model::save_settings(e.store, e.settings);
  model::save_calibration(e.store, e.calibration);
  if (e.last_learned != model::LearnedState{}) model::write_learned_file(e.store, e.last_learned);
  return model::save_profiles(e.store, e.profiles);
}

}  // namespace

void Engine::save_settings() const {
  if (folder_gone(store)) {
    save_every_store(*this);
    return;
  }
  model::save_settings(store, settings);
}

void Engine::save_calibration() const {
  if (folder_gone(store)) {
    save_every_store(*this);
    return;
  }
  model::save_calibration(store, calibration);
}

Status Engine::save_profiles() const {
  if (folder_gone(store)) return save_every_store(*this);
  return model::save_profiles(store, profiles);
}

void Engine::save_learned(bool force) {
  model::LearnedSnapshot snapshot;
  for (const auto& [id, r] : live_trackers) snapshot.any_tracker_active |= r.last_activity.has_value();
  // Nothing has been learned before any tracker spoke; skip building the rest.
  if (!snapshot.any_tracker_active) return;
  snapshot.unix_now = unix_seconds_now();
  snapshot.fingerprint = model::learned_fingerprint(calibration, settings);
  for (auto [role, angle] : anchor.corrections) snapshot.drift.emplace(role, angle);
  for (auto [role, offsets] : body::hinge_offsets_by_role(hinge)) snapshot.hinge.emplace(role, offsets);
  snapshot.current_latency = latency[0].current;
  if (folder_gone(store)) save_every_store(*this);
  model::save_learned_state(store, std::move(snapshot), last_learned, force);
}

}  // namespace korvane::engine
