/*
 * Binds each settings record to the generic JSON code of record_json.h: every reader, writer and
 * value function forwards to read_as, write_value or value_of for its own type, so field order,
 * defaults and error texts all come from there. The only logic of its own is migrate_settings,
 * applied to a record after it has been read or built from defaults. It resets revision 1
 * switches, rewrites spine lengths that follow the old factors, stamps the current revision and
 * cuts over-long tracker names.
 */
#include "server/model/settings_json.h"

#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "server/model/record_json.h"

namespace korvane::model {

using detail::read_as;
using detail::value_of;
using detail::write_value;

// The whole-record, body-fit and tracker readers call read_as without a source; the sub-record
// readers below pass the caller's source through.
Result<Settings> read_settings(json::Reader& r) { return read_as<Settings>(r); }
Result<OscSettings> read_osc_settings(json::Reader& r, RecordSource source) { return read_as<OscSettings>(r, source); }
Result<SteamVrSettings> read_steamvr_settings(json::Reader& r, RecordSource source) {
  return read_as<SteamVrSettings>(r, source);
}
Result<DriftSettings> read_drift_settings(json::Reader& r, RecordSource source) {
  return read_as<DriftSettings>(r, source);
}
Result<UpdateSettings> read_update_settings(json::Reader& r, RecordSource source) {
  return read_as<UpdateSettings>(r, source);
}
Result<TapSettings> read_tap_settings(json::Reader& r, RecordSource source) { return read_as<TapSettings>(r, source); }
Result<LatencySettings> read_latency_settings(json::Reader& r, RecordSource source) {
  return read_as<LatencySettings>(r, source);
}
Result<FilteringSettings> read_filtering_settings(json::Reader& r, RecordSource source) {
  return read_as<FilteringSettings>(r, source);
}
Result<FeetSettings> read_feet_settings(json::Reader& r, RecordSource source) {
  return read_as<FeetSettings>(r, source);
}
Result<BodyProportions> read_body_proportions(json::Reader& r, RecordSource source) {
  return read_as<BodyProportions>(r, source);
}
Result<BodyFitSettings> read_body_fit_settings(json::Reader& r) { return read_as<BodyFitSettings>(r); }
Result<BodyFitReport> read_body_fit_report(json::Reader& r) { return read_as<BodyFitReport>(r); }
Result<TrackerSettings> read_tracker_settings(json::Reader& r) { return read_as<TrackerSettings>(r); }
Result<std::map<uint8_t, TrackerSettings>> read_tracker_settings_map(json::Reader& r) {
  return read_as<std::map<uint8_t, TrackerSettings>>(r);
}

Result<Settings> parse_settings_json(std::string_view text) { return detail::parse_file<Settings>(text); }

void migrate_settings(Settings& s, bool read_from_file) {
  // Revision 1 files predate the reset switches: their stored values were never chosen.
  if (read_from_file && s.revision < 2) {
    s.filtering.mode = FilterMode::none;
    s.drift.hinge = false;
    s.feet.plant = false;
  }
  // Spine lengths of the old body model (0.12, 0.12, 0.105 of the height) become the new ones.
  BodyProportions& b = s.body;
  // Worked case: height 1.8 with upper and lower spine 0.216 and pelvis 0.189 matches the old
  // factors, so the lengths become 0.19, 0.115 and 0.04 x 1.8, which is 0.34199998, 0.207 and
  // 0.072 in float.
  const float h = b.height;
  // The comparison is strict, so a length exactly 0.001 off is not taken as old. A NaN height or
  // length makes every comparison false, and nothing is rewritten.
  auto near = [](float length, float expected) { return std::fabs(length - expected) < 0.001f; };
  if (near(b.upper_spine, 0.12f * h) && near(b.lower_spine, 0.12f * h) && near(b.pelvis, 0.105f * h)) {
    // Only the factors use the clamped c; height itself stays as stored. Height 0.8 gets 0.19,
    // 0.115 and 0.04 (c = 1), and height 3.0 gets 0.475, 0.2875 and 0.099999994 (c = 2.5).
    const float c = std::min(BodyProportions::kMaxHeight, std::max(BodyProportions::kMinHeight, h));
    b.upper_spine = BodyProportions::kUpperSpineShare * c;
    b.lower_spine = BodyProportions::kLowerSpineShare * c;
    b.pelvis = BodyProportions::kPelvisShare * c;
  }
  // This must follow the revision 1 check above: stamping it earlier would skip the switch reset
  // for every old file.
  s.revision = Settings::kRevision;
  // A present name is shortened to kMaxNameChars through utf8_prefix; an absent name is left
  // absent.
  auto cut_name = [](TrackerSettings& t) {
    if (t.name) t.name = std::string(utf8_prefix(*t.name, kMaxNameChars));
  };
  // Active trackers and the parked records keyed by radio address get the same cut.
  for (auto& [id, t] : s.trackers) cut_name(t);
  for (auto& [mac, t] : s.parked) cut_name(t);
}

// Pretty or compact comes from the writer passed in; each function adds only its record's fields.
void write_settings(json::Writer& w, const Settings& s) { write_value(w, s); }
void write_osc_settings(json::Writer& w, const OscSettings& s) { write_value(w, s); }
void write_steamvr_settings(json::Writer& w, const SteamVrSettings& s) { write_value(w, s); }
void write_drift_settings(json::Writer& w, const DriftSettings& s) { write_value(w, s); }
void write_update_settings(json::Writer& w, const UpdateSettings& s) { write_value(w, s); }
void write_tap_settings(json::Writer& w, const TapSettings& s) { write_value(w, s); }
void write_latency_settings(json::Writer& w, const LatencySettings& s) { write_value(w, s); }
void write_filtering_settings(json::Writer& w, const FilteringSettings& s) { write_value(w, s); }
void write_feet_settings(json::Writer& w, const FeetSettings& s) { write_value(w, s); }
void write_body_proportions(json::Writer& w, const BodyProportions& s) { write_value(w, s); }
void write_body_fit_settings(json::Writer& w, const BodyFitSettings& s) { write_value(w, s); }
void write_body_fit_report(json::Writer& w, const BodyFitReport& s) { write_value(w, s); }
void write_tracker_settings(json::Writer& w, const TrackerSettings& s) { write_value(w, s); }
void write_tracker_settings_map(json::Writer& w, const std::map<uint8_t, TrackerSettings>& trackers) {
  write_value(w, trackers);
}

// Unlike settings_file_text this cannot fail, so a non-finite float reaches the compact text as
// null.
void write_settings_compact(const Settings& s, std::string& out) { detail::append_compact(s, out); }
Result<std::string> settings_file_text(const Settings& s) { return detail::file_text(s); }

// The whole record has its own name; the to_value overloads below cover only the sub-records.
nlohmann::json settings_to_value(const Settings& s) { return value_of(s); }
nlohmann::json to_value(const OscSettings& s) { return value_of(s); }
nlohmann::json to_value(const SteamVrSettings& s) { return value_of(s); }
nlohmann::json to_value(const DriftSettings& s) { return value_of(s); }
nlohmann::json to_value(const UpdateSettings& s) { return value_of(s); }
nlohmann::json to_value(const TapSettings& s) { return value_of(s); }
nlohmann::json to_value(const LatencySettings& s) { return value_of(s); }
nlohmann::json to_value(const FilteringSettings& s) { return value_of(s); }
nlohmann::json to_value(const FeetSettings& s) { return value_of(s); }
nlohmann::json to_value(const BodyProportions& s) { return value_of(s); }
nlohmann::json to_value(const BodyFitSettings& s) { return value_of(s); }
nlohmann::json to_value(const BodyFitReport& s) { return value_of(s); }
nlohmann::json to_value(const TrackerSettings& s) { return value_of(s); }

}  // namespace korvane::model
