// JSON forms of the settings records (settings.h): reading, the migration every load applies, and
// the three written forms.
//
// - File form (settings.json): pretty, two spaces, "key": value, no final newline.
// - Compact form (session recordings): the same text without white space.
// - Value form (the "settings" of the UI "state"): an nlohmann object whose members come out
//   sorted by key; every float widened exactly to double (0.2f shows as 0.20000000298023224),
//   a float that is not finite as null.
// All three list the fields in declared order (the value form sorts them). "parked" is left out
// when empty, "trackers" always written; a tracker's "name" is null when absent, its "mac" left
// out. Floats in the text forms are the shortest digits that read back to the same float.
//
// Reading: a record is an object (exact keys, unknown keys skipped, a repeated key refused) or a
// positional array of its fields; missing fields take the record's defaults (a missing
// "revision" reads as 1, and BodyFitReport has no defaults). Map keys of "trackers" are decimal
// ids "0".."255"; a repeated map key keeps the later entry. Errors carry the reader's text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/model/settings.h"

namespace korvane::model {

// Where a settings record comes from. The records that UI commands carry are read with the same
// fields, types and defaults as the stored ones; by source they differ thus:
// - file: a number beyond the 32-bit float range is refused (no writer of ours produces one);
//   a filter mode is a name or {"name": null}; an array form with too many elements fails with
//   "trailing characters".
// - command: such a number becomes the infinity of its sign (the engine clamps it); a filter mode
//   may also be {"name": {}}; too many elements fail with "invalid length <count>, expected ...".
// - learned: learned.json, read as a stored file except that such a number becomes an infinity,
//   which the learned state's validation then removes (learned values are measurements, and one
//   out-of-range entry must not cost the others).
// For commands make the json::Reader without positions.
enum class RecordSource { file, command, learned };

// Readers. Each reads one record value at the reader's position.
Result<Settings> read_settings(json::Reader& r);
Result<OscSettings> read_osc_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<SteamVrSettings> read_steamvr_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<DriftSettings> read_drift_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<UpdateSettings> read_update_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<TapSettings> read_tap_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<LatencySettings> read_latency_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<FilteringSettings> read_filtering_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<FeetSettings> read_feet_settings(json::Reader& r, RecordSource source = RecordSource::file);
Result<BodyProportions> read_body_proportions(json::Reader& r, RecordSource source = RecordSource::file);
Result<BodyFitSettings> read_body_fit_settings(json::Reader& r);
Result<BodyFitReport> read_body_fit_report(json::Reader& r);
Result<TrackerSettings> read_tracker_settings(json::Reader& r);
// The "trackers" map of settings.json (and of a profile).
Result<std::map<uint8_t, TrackerSettings>> read_tracker_settings_map(json::Reader& r);

// A whole settings.json text: one record and nothing but white space after it. Not migrated.
Result<Settings> parse_settings_json(std::string_view text);

// The migration every load applies, to a record read from the file or to the defaults:
// 1. only when `read_from_file` and revision < 2: filtering mode none, drift hinge off, feet
//    plant off;
// 2. spine lengths that still follow the old factors (upper_spine and lower_spine within 0.001 of
//    0.12 x height, pelvis within 0.001 of 0.105 x height) become 0.19, 0.115 and 0.04 x c, with
//    c = height clamped to [1, 2.5]; computed in 32-bit floats;
// 3. revision 2.
void migrate_settings(Settings& s, bool read_from_file);

// Writers: one per record, in the writer's style (pretty for the file form, compact for
// recordings and command events).
void write_settings(json::Writer& w, const Settings& s);
void write_osc_settings(json::Writer& w, const OscSettings& s);
void write_steamvr_settings(json::Writer& w, const SteamVrSettings& s);
void write_drift_settings(json::Writer& w, const DriftSettings& s);
void write_update_settings(json::Writer& w, const UpdateSettings& s);
void write_tap_settings(json::Writer& w, const TapSettings& s);
void write_latency_settings(json::Writer& w, const LatencySettings& s);
void write_filtering_settings(json::Writer& w, const FilteringSettings& s);
void write_feet_settings(json::Writer& w, const FeetSettings& s);
void write_body_proportions(json::Writer& w, const BodyProportions& s);
void write_body_fit_settings(json::Writer& w, const BodyFitSettings& s);
void write_body_fit_report(json::Writer& w, const BodyFitReport& s);
void write_tracker_settings(json::Writer& w, const TrackerSettings& s);
void write_tracker_settings_map(json::Writer& w, const std::map<uint8_t, TrackerSettings>& trackers);

// The compact form of the whole record appended to `out` (the recording's start event).
void write_settings_compact(const Settings& s, std::string& out);
// The text of settings.json. Fails, naming the field ("cannot store `body.height`: ..."), when a
// float is not finite: the file would hold a null that its own reader refuses, and every later
// start would fall back to the defaults.
Result<std::string> settings_file_text(const Settings& s);

// Value forms.
nlohmann::json settings_to_value(const Settings& s);
nlohmann::json to_value(const OscSettings& s);
nlohmann::json to_value(const SteamVrSettings& s);
nlohmann::json to_value(const DriftSettings& s);
nlohmann::json to_value(const UpdateSettings& s);
nlohmann::json to_value(const TapSettings& s);
nlohmann::json to_value(const LatencySettings& s);
nlohmann::json to_value(const FilteringSettings& s);
nlohmann::json to_value(const FeetSettings& s);
nlohmann::json to_value(const BodyProportions& s);
nlohmann::json to_value(const BodyFitSettings& s);
nlohmann::json to_value(const BodyFitReport& s);
nlohmann::json to_value(const TrackerSettings& s);

}  // namespace korvane::model
