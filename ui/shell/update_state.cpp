/*
 * Reads, writes and settles the updater's JSON record. Text is parsed by read_update_state through
 * the small readers in the anonymous namespace and produced by update_state_text.
 * save_update_state writes that text to disk and only logs its failures. At start-up
 * settle_update_attempt loads the file, turns any pending attempt into an outcome, adjusts
 * previous and skipped, saves when the record changed and returns the shared UpdateState. Later
 * changes go through record_pending_attempt, which updates the record and saves it under the
 * state's mutex.
 */
#include "ui/shell/update_state.h"

#include <system_error>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/utf8.h"
#include "server/platform/files.h"
#include "server/platform/folders.h"
#include "ui/shell/app_identity.h"
#include "ui/shell/semver.h"

namespace korvane::shell {
namespace {

constexpr std::string_view kTarget = "korvane_ui_lib::update";

// Wraps the text in double quotes and puts a backslash before each quote or backslash, so 0.1"x
// becomes "0.1\"x"; nothing else is escaped, so the result is log text, not JSON.
std::string quoted_debug(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Gives the quoted, escaped JSON literal, as the golden test shows with an embedded quote.
std::string json_string(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}

std::string optional_text(const std::optional<std::string>& s) { return s ? json_string(*s) : "null"; }

// A text or null; `seen` guards against a key given twice.
Result<std::optional<std::string>> read_optional_text(json::Reader& r) {
  // A literal null is consumed and yields an empty optional; anything else must be a string, so a
  // number fails the whole read.
  auto null = KORVANE_TRY(r.read_null());
  if (null) return std::optional<std::string>{};
  return std::optional<std::string>{KORVANE_TRY(r.read_string())};
}

// Called before a key's value is read. The first call sets the caller's flag, and a second call
// for the same key returns a reader error naming it. The flags live in the caller, so they start
// fresh for each object.
Status duplicate(json::Reader& r, bool& seen, std::string_view key) {
  if (seen) return std::unexpected(r.error(fmt::format("duplicate field `{}`", key)));
  seen = true;
  return {};
}

// Null gives no attempt; otherwise an object whose from and to may come in any order, with other
// keys skipped whole.
Result<std::optional<Attempt>> read_attempt(json::Reader& r) {
  if (KORVANE_TRY(r.read_null())) return std::optional<Attempt>{};
  KORVANE_TRY(r.begin_object("struct Attempt"));
  std::optional<std::string> from, to;
  bool seen_from = false, seen_to = false;
  while (auto key = KORVANE_TRY(r.next_key())) {
    if (*key == "from") {
      KORVANE_TRY(duplicate(r, seen_from, "from"));
      from = KORVANE_TRY(r.read_string());
    } else if (*key == "to") {
      KORVANE_TRY(duplicate(r, seen_to, "to"));
      to = KORVANE_TRY(r.read_string());
    } else {
      KORVANE_TRY(r.skip_value());
    }
  }
  // Both fields are required, and a missing one fails the whole file read rather than dropping
  // only the attempt.
  if (!from) return std::unexpected(r.error("missing field `from`"));
  if (!to) return std::unexpected(r.error("missing field `to`"));
  return std::optional<Attempt>{Attempt{std::move(*from), std::move(*to)}};
}

}  // namespace

std::string debug_text(const UpdateOutcome& outcome) {
  switch (outcome.kind) {
    case UpdateOutcome::Kind::updated:
      return fmt::format("Updated {{ from: {}, to: {} }}", quoted_debug(outcome.from), quoted_debug(outcome.to));
    case UpdateOutcome::Kind::rolled_back:
      return fmt::format("RolledBack {{ from: {}, to: {} }}", quoted_debug(outcome.from), quoted_debug(outcome.to));
    case UpdateOutcome::Kind::failed:
      return fmt::format("Failed {{ to: {} }}", quoted_debug(outcome.to));
  }
  return {};
}

std::string_view phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle:
      return "idle";
    case UpdatePhase::downloading:
      return "downloading";
    case UpdatePhase::installing:
      return "installing";
  }
  return "idle";
}

// Empty when the roaming folder cannot be resolved; with no path, settling and recording skip
// every read and save.
std::optional<std::filesystem::path> default_update_state_path() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / kAppIdentifier / "update-state.json";
}

Result<Persisted> read_update_state(std::string_view text) {
  json::Reader r(text);
  Persisted out;
  bool seen_pending = false, seen_previous = false, seen_skipped = false;
  // The top level must be an object, so arrays, numbers, strings and empty text fail here.
  KORVANE_TRY(r.begin_object("struct Persisted"));
  while (auto key = KORVANE_TRY(r.next_key())) {
    if (*key == "pending") {
      KORVANE_TRY(duplicate(r, seen_pending, "pending"));
      out.pending = KORVANE_TRY(read_attempt(r));
    } else if (*key == "previous") {
      KORVANE_TRY(duplicate(r, seen_previous, "previous"));
      out.previous = KORVANE_TRY(read_optional_text(r));
    } else if (*key == "skipped") {
      KORVANE_TRY(duplicate(r, seen_skipped, "skipped"));
      out.skipped = KORVANE_TRY(read_optional_text(r));
    } else {
      KORVANE_TRY(r.skip_value());
    }
  }
  // Rejects anything but whitespace after the closing brace, such as a second object.
  KORVANE_TRY(r.finish());
  return out;
}

// Braces are doubled for fmt, and pending is indented one level deeper, so the text reads back
// through read_update_state unchanged.
std::string update_state_text(const Persisted& record) {
  std::string pending = "null";
  if (record.pending)
    pending = fmt::format("{{\n    \"from\": {},\n    \"to\": {}\n  }}", json_string(record.pending->from),
                          json_string(record.pending->to));
  return fmt::format("{{\n  \"pending\": {},\n  \"previous\": {},\n  \"skipped\": {}\n}}", pending,
                     optional_text(record.previous), optional_text(record.skipped));
}

void save_update_state(const std::filesystem::path& path, const Persisted& record) {
  auto warn = [&](std::string_view cause) {
    log::get(kTarget)->warn("Could not save the update state to {}: {}", path.string(), cause);
  };
  std::error_code ec;
  // Creates missing parent folders first; a file standing where a folder should be makes this
  // report an error.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return warn(ec.message());
  if (auto written = platform::write_file_atomic(path, update_state_text(record)); !written)
    warn(written.error().text());
}

std::shared_ptr<UpdateState> settle_update_attempt(const std::optional<std::filesystem::path>& path,
                                                   std::string_view running_version) {
  // Any read failure, whether a missing file, invalid UTF-8 or a parse error, leaves this empty
  // record, so settling never fails.
  Persisted read;
  if (path) {
    if (auto text = platform::read_file(*path); text && is_valid_utf8(*text)) {
      if (auto parsed = read_update_state(*text)) read = std::move(*parsed);
    }
  }

  // Every pending attempt is consumed by this start, whatever its outcome, so the next record
  // drops it.
  Persisted next = read;
  next.pending.reset();
  std::optional<UpdateOutcome> outcome;
  if (read.pending) {
    const Attempt& attempt = *read.pending;
    // Exact text comparison: a target of "v0.18.2" or "0.18.2 " does not match a running 0.18.2,
    // counts as failed and leaves previous and skipped as they were read.
    if (running_version != attempt.to) {
      outcome = UpdateOutcome{UpdateOutcome::Kind::failed, "", attempt.to};
    } else {
      auto to = parse_semver(attempt.to);
      auto from = parse_semver(attempt.from);
      // Rolled back only when both texts parse and the target ranks below the source, e.g. from
      // 0.18.2 to 0.18.1 gives skipped 0.18.2 and no previous. Equal versions or an unparseable
      // from, even an empty one, count as updated.
      if (to && from && compare_semver(*to, *from) < 0) {
        outcome = UpdateOutcome{UpdateOutcome::Kind::rolled_back, attempt.from, attempt.to};
        next.skipped = attempt.from;
        next.previous.reset();
      } else {
        outcome = UpdateOutcome{UpdateOutcome::Kind::updated, attempt.from, attempt.to};
        next.previous = attempt.from;
        next.skipped.reset();
      }
    }
    log::get(kTarget)->info("Update attempt settled: {}", debug_text(*outcome));
  }
  // With something pending, next always differs because pending was cleared, so the file is
  // rewritten. With nothing pending, the file is left untouched even if it could not be parsed.
  if (next != read && path) save_update_state(*path, next);
  UpdateFields fields;
  fields.persisted = std::move(next);
  fields.outcome = std::move(outcome);
  return std::make_shared<UpdateState>(path, std::move(fields));
}

void record_pending_attempt(UpdateState& state, std::optional<Attempt> attempt) {
  // Saves on every call, even when the attempt is unchanged. Holding the lock across the save
  // keeps file writes in the same order as the memory updates, and a failed save still leaves
  // memory changed.
  std::lock_guard lock(state.mutex);
  state.guarded.persisted.pending = std::move(attempt);
  if (state.path) save_update_state(*state.path, state.guarded.persisted);
}

}  // namespace korvane::shell
