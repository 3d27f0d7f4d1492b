/*
 * Name lookups and JSON readers and writers for the role enumerations. Every reader ends in
 * match_name, which turns a name into its index in a names table by exact comparison; the typed
 * wrappers cast that index back to the enum, so each table must list names in number order. Stored
 * and command readers share the plain-string path and differ in the object forms they accept and
 * the errors they raise. Writers emit the name, never the number.
 */
#include "server/model/roles.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace korvane::model {

float mounting_degrees(MountingOrientation m) {
  switch (m) {
    case MountingOrientation::back:
      return 0.0f;
    case MountingOrientation::front:
      return 180.0f;
    case MountingOrientation::left:
      return 90.0f;
    case MountingOrientation::right:
      return -90.0f;
  }
  // Reached only for a value outside the four enumerators, which falls back to 0 degrees.
  return 0.0f;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  std::string list;
  for (auto n : names) {
    if (!list.empty()) list += ", ";
    // Each name is backticked and joined with ", ", e.g. back, front gives `back`, `front`.
    list += fmt::format("`{}`", n);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", excerpt(text), list);
}

Result<size_t> match_name(std::string_view text, std::span<const std::string_view> names) {
  // Linear scan: "front" in kMountingNames returns 1; no match gives the error listing every name.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return fail("{}", unknown_variant(text, names));
}

Result<TrackerRole> tracker_role_from_name(std::string_view text) {
  return static_cast<TrackerRole>(KORVANE_TRY(match_name(text, kRoleNames)));
}

Result<MountingOrientation> mounting_orientation_from_name(std::string_view text) {
  return static_cast<MountingOrientation>(KORVANE_TRY(match_name(text, kMountingNames)));
}

namespace {
// A name error raised while reading keeps the reader's position, as every stored-file error does.
Result<size_t> match_at(json::Reader& r, std::string_view text, std::span<const std::string_view> names) {
  auto m = match_name(text, names);
  // The cause is rewrapped through r.error so the message carries the reader's position; a match
  // passes through unchanged.
  if (!m) return fail(r.error(m.error().cause()));
  return m;
}
}  // namespace

Result<size_t> read_stored_enum(json::Reader& r, std::span<const std::string_view> names) {
  char c = r.peek();
  if (c == '"') return match_at(r, KORVANE_TRY(r.read_string()), names);
  if (c != '{') {
    // peek returns '\0' at end of input, hence the EOF message instead of "expected value".
    if (c == '\0') return fail(r.peek_error("EOF while parsing a value"));
    return fail(r.peek_error("expected value"));
  }
  KORVANE_TRY(r.begin_object("enum"));
  auto key = KORVANE_TRY(r.next_key());
  // An empty object {} has no key and is rejected here.
  if (!key) return fail(r.peek_error("expected value"));
  size_t index = KORVANE_TRY(match_at(r, *key, names));
  bool is_null = KORVANE_TRY(r.read_null());
  // The entry's value must be null, so {"left_foot": 0} fails.
  if (!is_null) return fail(r.invalid_type("unit variant"));
  // A second entry, e.g. {"left_foot": null, "hip": null}, leaves ',' rather than '}' next, so it
  // is rejected.
  if (r.peek() != '}') return fail(r.peek_error("expected value"));
  // This call consumes the closing brace; its result is not needed.
  auto end = KORVANE_TRY(r.next_key());
  (void)end;
  return index;
}

Result<TrackerRole> read_tracker_role(json::Reader& r) {
  return static_cast<TrackerRole>(KORVANE_TRY(read_stored_enum(r, kRoleNames)));
}
Result<MountingOrientation> read_mounting_orientation(json::Reader& r) {
  return static_cast<MountingOrientation>(KORVANE_TRY(read_stored_enum(r, kMountingNames)));
}
Result<FilterMode> read_filter_mode(json::Reader& r) {
  return static_cast<FilterMode>(KORVANE_TRY(read_stored_enum(r, kFilterModeNames)));
}

Result<size_t> read_command_enum(json::Reader& r, std::span<const std::string_view> names) {
  char c = r.peek();
  if (c == '"') return match_at(r, KORVANE_TRY(r.read_string()), names);
  // Any other value, e.g. the number 20, fails as the wrong type; there is no separate EOF case
  // here.
  if (c != '{') return fail(r.invalid_type("string or map"));
  KORVANE_TRY(r.begin_object("string or map"));
  auto key = KORVANE_TRY(r.next_key());
  if (!key) return fail(r.error("invalid value: map, expected map with a single key"));
  size_t index = KORVANE_TRY(match_at(r, *key, names));
  // The payload of a unit variant: null or an empty object.
  bool is_null = KORVANE_TRY(r.read_null());
  if (!is_null) {
    if (r.peek() != '{') return fail(r.invalid_type("unit variant"));
    KORVANE_TRY(r.begin_object("unit variant"));
    // An empty object {} is accepted as payload; one with any key is rejected.
    if (KORVANE_TRY(r.next_key())) return fail(r.error("invalid type: map, expected unit variant"));
  }
  // No further key may follow, so a second entry gives the single-key error.
  if (KORVANE_TRY(r.next_key())) return fail(r.error("invalid value: map, expected map with a single key"));
  return index;
}

Result<TrackerRole> tracker_role_from_command(json::Reader& r) {
  return static_cast<TrackerRole>(KORVANE_TRY(read_command_enum(r, kRoleNames)));
}
Result<MountingOrientation> mounting_orientation_from_command(json::Reader& r) {
  return static_cast<MountingOrientation>(KORVANE_TRY(read_command_enum(r, kMountingNames)));
}
Result<FilterMode> filter_mode_from_command(json::Reader& r) {
  return static_cast<FilterMode>(KORVANE_TRY(read_command_enum(r, kFilterModeNames)));
}

void write_role_field(json::Writer& w, std::string_view key, TrackerRole r) {
  w.key(key);
  w.string(name(r));
}
void write_mounting_orientation_field(json::Writer& w, std::string_view key, MountingOrientation m) {
  w.key(key);
  w.string(name(m));
}
void write_filter_mode_field(json::Writer& w, std::string_view key, FilterMode m) {
  w.key(key);
  w.string(name(m));
}

}  // namespace korvane::model
