// The updater's persistent record ("update-state.json") and the settling of the install that was in
// flight when the program last ended.
//
// A self-update spans two runs: the install command records the pending attempt just before it
// starts the installer, which ends the program; the next start compares the running version with
// the attempt's target and keeps the outcome for the rest of the run, so the page can say what
// became of the update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace korvane::shell {

struct Attempt {
  std::string from;  // the running version when the installer was started
  std::string to;    // the version being installed
  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// The file's content. Version texts are kept exactly as written.
struct Persisted {
  std::optional<Attempt> pending;       // started and not settled yet
  std::optional<std::string> previous;  // the version the last successful update came from
  std::optional<std::string> skipped;   // the version the user went back from
  friend bool operator==(const Persisted&, const Persisted&) = default;
};

struct UpdateOutcome {
  enum class Kind { updated, rolled_back, failed };
  Kind kind = Kind::failed;
  std::string from;  // empty for failed
  std::string to;
  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

// "Updated { from: \"0.18.1\", to: \"0.18.2\" }", "Failed { to: \"0.19.0\" }".
std::string debug_text(const UpdateOutcome& outcome);

enum class UpdatePhase { idle, downloading, installing };
// "idle", "downloading", "installing".
std::string_view phase_name(UpdatePhase phase);

// The fields of `UpdateState` that its lock guards.
struct UpdateFields {
  Persisted persisted;
  UpdatePhase phase = UpdatePhase::idle;
  uint64_t downloaded = 0;        // installer bytes received in the current download
  std::optional<uint64_t> total;  // the installer's announced size
  // The outcome of the attempt settled at this start; set once, by the settling.
  std::optional<UpdateOutcome> outcome;
};

// The updater's shared record. `path` is fixed at start-up and read without the lock; `guarded` is
// read and changed only while holding `mutex`, and only for short steps (the pending attempt is
// also saved under it).
struct UpdateState {
  explicit UpdateState(std::optional<std::filesystem::path> file, UpdateFields initial = UpdateFields())
      : path(std::move(file)), guarded(std::move(initial)) {}

  const std::optional<std::filesystem::path> path;
  std::mutex mutex;
  UpdateFields guarded;
};

// "update-state.json" in the application's roaming data folder; none when that cannot be resolved.
std::optional<std::filesystem::path> default_update_state_path();

// One JSON object with the optional keys "pending" ({"from", "to"} or null), "previous" and
// "skipped" (text or null). Other keys are ignored; a repeated key, a wrong type, a pending object
// without from or to, or anything after the object is an error.
Result<Persisted> read_update_state(std::string_view text);

// The file's text: two-space indentation, members in the order pending, previous, skipped, no line
// feed after the closing brace.
std::string update_state_text(const Persisted& record);

// Replaces the file (folders created) through "<name>.tmp" and a rename, so a failed save leaves
// the old file whole. Failures are logged as "Could not save the update state to <path>: <cause>".
void save_update_state(const std::filesystem::path& path, const Persisted& record);

// Reads the file (missing, unreadable, not UTF-8 or invalid: an empty record, silently), settles a
// pending attempt against `running_version` into an outcome, logs it, saves the record when it
// changed and returns the shared state. Never fails.
std::shared_ptr<UpdateState> settle_update_attempt(const std::optional<std::filesystem::path>& path,
                                                   std::string_view running_version);

// Sets (or clears) the pending attempt under the lock and saves the record while still holding it.
void record_pending_attempt(UpdateState& state, std::optional<Attempt> attempt);

}  // namespace korvane::shell
