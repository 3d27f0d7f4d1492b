// The settings folder and the four JSON stores in it: settings.json, calibration.json,
// learned.json and profiles.json.
//
// Loading never fails: no folder, a missing or unreadable file gives the store's default silently;
// a file its parser refuses gives the default with the warning "Ignoring invalid <full path>:
// <reader's error>" and stays on disk until the next save replaces it.
//
// Saving writes the whole record in its file form to "<name>.tmp" in the folder (created with its
// parents first), flushes it to disk and renames it over "<name>", so a crash or power loss leaves
// the old file or the new one, never a partial one. A failure is the warning "Failed to save
// <name>: <error>" and is otherwise swallowed; nothing is retried. Without a folder nothing is read
// or written.
//
// Both warnings go to the target motion_tracker_server::settings. Everything here runs on the
// server's main loop, one call at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "server/model/calibration.h"
#include "server/model/learned.h"
#include "server/model/profiles.h"
#include "server/model/settings.h"

namespace korvane::model {

// The folder of the four stores; none means: nothing is read or written.
using SettingsFolder = std::optional<std::filesystem::path>;

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kCalibrationFile = "calibration.json";
inline constexpr std::string_view kLearnedFile = "learned.json";
inline constexpr std::string_view kProfilesFile = "profiles.json";

// The default settings folder: the user's roaming application-data folder (on Linux
// $XDG_CONFIG_HOME, else $HOME/.config, else the account's home + "/.config"), or "." when the
// platform names none, joined with "korvane". Cannot fail.
std::filesystem::path settings_folder();

enum class SaveOutcome {
  written,
  // No settings folder: nothing was attempted.
  no_folder,
  // Logged as "Failed to save ..."; the old file, if any, is unchanged.
  failed,
};

namespace detail {
// The bytes of folder/file_name; none without a folder or when the file cannot be read.
std::optional<std::string> read_store_file(const SettingsFolder& folder, std::string_view file_name);
// Logs "Ignoring invalid {}: {}" with the full path of the file.
void log_invalid_store(const std::filesystem::path& folder, std::string_view file_name, const Error& error);
// Creates the folder with its parents and writes `text` (an error there is a failed step) through
// "<name>.tmp"; logs a failure (an exception thrown on the way is one), and returns it with its cause.
Status write_store_text(const std::filesystem::path& folder, std::string_view file_name,
                        const Result<std::string>& text);
// The same, as an outcome.
SaveOutcome save_store_text(const std::filesystem::path& folder, std::string_view file_name,
                            const Result<std::string>& text);
}  // namespace detail

// The record stored in folder/file_name, read by `parse` (text -> Result<T>), or `fallback` when
// there is no folder, no readable file, or `parse` refuses the text (logged).
template <class T, class Parse>
T load_json_store(const SettingsFolder& folder, std::string_view file_name, Parse&& parse, T fallback = T{}) {
  auto text = detail::read_store_file(folder, file_name);
  if (!text) return fallback;
  Result<T> parsed = std::forward<Parse>(parse)(std::string_view(*text));
  if (!parsed) {
    detail::log_invalid_store(*folder, file_name, parsed.error());
    return fallback;
  }
  return std::move(*parsed);
}

// Stores `record` as folder/file_name in the file form that `file_text` (record ->
// Result<std::string>, or plain std::string) gives. An error of `file_text` fails the save.
template <class T, class FileText>
SaveOutcome save_json_store(const SettingsFolder& folder, std::string_view file_name, const T& record,
                            FileText&& file_text) {
  if (!folder) return SaveOutcome::no_folder;
  return detail::save_store_text(*folder, file_name, Result<std::string>(std::forward<FileText>(file_text)(record)));
}

// Loaders. load_settings applies the settings migration to whatever it got, the default included.
Settings load_settings(const SettingsFolder& folder);
CalibrationStore load_calibration(const SettingsFolder& folder);
LearnedState load_learned(const SettingsFolder& folder);
ProfileMap load_profiles(const SettingsFolder& folder);

// Savers; the outcome is logged, and a command never looks at it.
void save_settings(const SettingsFolder& folder, const Settings& settings);
void save_calibration(const SettingsFolder& folder, const CalibrationStore& calibration);
// The profiles' save reports its failure (already logged) with the cause: the page is told of it.
Status save_profiles(const SettingsFolder& folder, const ProfileMap& profiles);
// The learned state's writer. Its outcome matters: a failed write does not count as saved.
SaveOutcome write_learned_file(const SettingsFolder& folder, const LearnedState& learned);

// The learned-state save on the engine's values: builds the record (learned_state_to_save), writes
// it when there is one, and makes it `last_saved` unless the write failed, so that the next
// scheduled attempt writes it again. Without a folder the record counts as saved.
void save_learned_state(const SettingsFolder& folder, LearnedSnapshot snapshot, LearnedState& last_saved, bool force);

}  // namespace korvane::model
