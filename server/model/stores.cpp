/*
 * Reads and writes the store files in the settings folder. Each write first creates the folder
 * with its parents, then fails early if the text is an error, and otherwise hands the text to the
 * platform's atomic file write. `write_store_text` turns a thrown exception into a failed Status
 * and logs every failure as a warning. The `load_` functions go through `load_json_store` with
 * each store's parser. Loaded settings then pass through `migrate_settings`, which is told whether
 * they were parsed from the file.
 */
#include "server/model/stores.h"

#include <exception>
#include <system_error>

#include "common/log.h"
#include "server/model/settings_json.h"
#include "server/platform/files.h"
#include "server/platform/folders.h"

namespace korvane::model {
namespace {

constexpr std::string_view kLogTarget = "motion_tracker_server::settings";

// Uses the `error_code` overload so a failure comes back as a Status instead of throwing; a folder
// that already exists is not an error.
Status create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("{}", ec.message());
  return {};
}

Status write_store(const std::filesystem::path& folder, std::string_view file_name, const Result<std::string>& text) {
  // The folder is created before the text is checked, so a save whose text is an error still
  // leaves the folder behind.
  KORVANE_TRY(create_folder(folder));
  if (!text) return fail(text.error());
  return platform::write_file_atomic(folder / file_name, *text);
}

}  // namespace

std::filesystem::path settings_folder() {
  return platform::roaming_app_data().value_or(std::filesystem::path(".")) / "korvane";
}

namespace detail {

// An empty SettingsFolder reads nothing. A failed read also gives nullopt, so callers cannot tell
// a missing file from an unreadable one.
std::optional<std::string> read_store_file(const SettingsFolder& folder, std::string_view file_name) {
  if (!folder) return std::nullopt;
  auto bytes = platform::read_file(*folder / file_name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void log_invalid_store(const std::filesystem::path& folder, std::string_view file_name, const Error& error) {
  log::get(kLogTarget)->warn("Ignoring invalid {}: {}", (folder / file_name).string(), error.text());
}

Status write_store_text(const std::filesystem::path& folder, std::string_view file_name,
                        const Result<std::string>& text) {
  // A write that throws (out of memory, say) fails like one the disk refused: whichever thread ran
  // it goes on, and the save still counts as ended.
  Status written;
  try {
    written = write_store(folder, file_name, text);
  } catch (const std::exception& e) {
    written = fail("{}", e.what());
  } catch (...) {
    written = fail("unknown exception");
  }
  // Only the file name is logged, not the folder, e.g. "Failed to save learned.json: bad number";
  // `log_invalid_store` logs the full path instead.
  if (!written) log::get(kLogTarget)->warn("Failed to save {}: {}", file_name, written.error().text());
  return written;
}

SaveOutcome save_store_text(const std::filesystem::path& folder, std::string_view file_name,
                            const Result<std::string>& text) {
  // The error text survives only in the log; callers see just written or failed.
  return write_store_text(folder, file_name, text) ? SaveOutcome::written : SaveOutcome::failed;
}

}  // namespace detail

Settings load_settings(const SettingsFolder& folder) {
  bool read_from_file = false;
  Settings settings = load_json_store<Settings>(folder, kSettingsFile, [&](std::string_view text) {
    auto parsed = parse_settings_json(text);
    // Set from the parser's result, so it stays false when parsing fails or the parser never runs.
    read_from_file = parsed.has_value();
    return parsed;
  });
  migrate_settings(settings, read_from_file);
  return settings;
}

CalibrationStore load_calibration(const SettingsFolder& folder) {
  return load_json_store<CalibrationStore>(folder, kCalibrationFile, parse_calibration_json);
}

LearnedState load_learned(const SettingsFolder& folder) {
  return load_json_store<LearnedState>(folder, kLearnedFile, parse_learned_json);
}

ProfileMap load_profiles(const SettingsFolder& folder) {
  return load_json_store<ProfileMap>(folder, kProfilesFile, parse_profiles_json);
}

void save_settings(const SettingsFolder& folder, const Settings& settings) {
  save_json_store(folder, kSettingsFile, settings, settings_file_text);
}

void save_calibration(const SettingsFolder& folder, const CalibrationStore& calibration) {
  save_json_store(folder, kCalibrationFile, calibration, calibration_file_text);
}

Status save_profiles(const SettingsFolder& folder, const ProfileMap& profiles) {
  // With no folder this succeeds without writing. Unlike the other savers, it returns the full
  // Status.
  if (!folder) return {};
  return detail::write_store_text(*folder, kProfilesFile, profiles_file_text(profiles));
}

SaveOutcome write_learned_file(const SettingsFolder& folder, const LearnedState& learned) {
  return save_json_store(folder, kLearnedFile, learned, learned_file_text);
}

void save_learned_state(const SettingsFolder& folder, LearnedSnapshot snapshot, LearnedState& last_saved, bool force) {
  auto next = learned_state_to_save(std::move(snapshot), last_saved, force);
  if (!next) return;
  // `last_saved` moves on for any outcome other than failed; after a failed write, the next call
  // is still given the older state.
  if (write_learned_file(folder, *next) != SaveOutcome::failed) last_saved = std::move(*next);
}

}  // namespace korvane::model
