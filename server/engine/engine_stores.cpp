// Loading the engine from the four stores, and saving them.
#include <cstdint>
#include <system_error>

#include "common/time.h"
#include "server/engine/engine.h"
#include "server/model/settings_json.h"
#include "server/model/stores.h"

namespace korvane::engine {

std::unique_ptr<Engine> load_stores(std::optional<std::filesystem::path> folder) {
  StoredRecords records;
  records.settings = model::load_settings(folder);
  records.calibration = model::load_calibration(folder);
  records.profiles = model::load_profiles(folder);
  records.learned = model::load_learned(folder);
  return make_engine(std::move(records), std::move(folder));
}

std::unique_ptr<Engine> make_engine(StoredRecords records, std::optional<std::filesystem::path> folder) {
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  e.settings_ = std::move(records.settings);
  e.calibration = std::move(records.calibration);
  e.profiles = std::move(records.profiles);
  for (const auto& [id, ts] : e.settings_.trackers) e.tracker_state_mut(id);

  auto seed = model::seed_learned(std::move(records.learned), e.calibration, e.settings_, unix_seconds_now());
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

}  // namespace

// Builds the text now, on the loop; the writer does the disk work and hands the outcome back.
void Engine::write_store(std::string_view file_name, Result<std::string> text, model::StoreDone done) const {
  if (!store) {
    // Without a folder nothing is written, and nothing failed.
    if (done) done({});
    return;
  }
  writer->write({*store, std::string(file_name), std::move(text)}, std::move(done));
}

// Writes every store into a folder that was removed; the profiles' outcome goes to `done`.
void Engine::save_every_store(model::StoreDone done) const {
  write_store(model::kSettingsFile, model::settings_file_text(settings_));
  write_store(model::kCalibrationFile, model::calibration_file_text(calibration));
  if (last_learned != model::LearnedState{}) write_store(model::kLearnedFile, model::learned_file_text(last_learned));
  write_store(model::kProfilesFile, model::profiles_file_text(profiles), std::move(done));
}

void Engine::save_settings() const {
  if (folder_gone(store)) {
    save_every_store();
    return;
  }
  write_store(model::kSettingsFile, model::settings_file_text(settings_));
}

void Engine::save_calibration() const {
  if (folder_gone(store)) {
    save_every_store();
    return;
  }
  write_store(model::kCalibrationFile, model::calibration_file_text(calibration));
}

void Engine::save_profiles(model::StoreDone done) const {
  if (folder_gone(store)) return save_every_store(std::move(done));
  write_store(model::kProfilesFile, model::profiles_file_text(profiles), std::move(done));
}

void Engine::save_learned(bool force) {
  model::LearnedSnapshot snapshot;
  for (const auto& [id, r] : live_trackers) snapshot.any_tracker_active |= r.last_activity.has_value();
  // Nothing has been learned before any tracker spoke; skip building the rest.
  if (!snapshot.any_tracker_active) return;
  snapshot.unix_now = unix_seconds_now();
  snapshot.fingerprint = model::learned_fingerprint(calibration, settings_);
  for (auto [role, angle] : anchor.corrections) snapshot.drift.emplace(role, angle);
  for (auto [role, offsets] : body::hinge_offsets_by_role(hinge)) snapshot.hinge.emplace(role, offsets);
  snapshot.current_latency = latency[0].current;
  if (folder_gone(store)) save_every_store();
  auto next = model::learned_state_to_save(std::move(snapshot), last_learned, force);
  if (!next) return;
  // A failed write does not count as saved, so the next scheduled attempt writes it again.
  std::string text = model::learned_file_text(*next);
  write_store(model::kLearnedFile, std::move(text), [this, next = std::move(*next)](Status written) mutable {
    if (written) last_learned = std::move(next);
  });
}

}  // namespace korvane::engine
