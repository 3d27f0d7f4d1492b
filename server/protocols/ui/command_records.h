// The nine settings records that UI commands carry whole (set_osc, set_steamvr, set_drift,
// set_tap, set_updates, set_latency, set_filtering, set_feet, set_body).
//
// The page sends the complete record each time; a field it leaves out takes the record's own
// default, never the value in force. Nothing is clamped here: a port 0 or a negative length reads
// as given and the engine decides.
#pragma once

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/model/settings.h"

namespace korvane::protocols::ui {

// Reads one record from the value at `r`:
// - an object: fields by exact name in any order, starting from the defaults; unknown members
//   skipped; a field given twice is "duplicate field `<name>`";
// - an array: the fields in declared order; missing trailing ones keep their defaults; more
//   elements than fields is "invalid length ...";
// - anything else is the wrong kind ("invalid type: null, expected struct OscSettings").
// Errors carry whatever position `r` gives (none for the readers of the command codec).
// Instantiated for the nine records above.
template <class R>
Result<R> read_settings_record_for_command(json::Reader& r);

// Compact writers of the nine records, members in declared order, floats in their shortest form
// (null when not finite). The command codec calls them unqualified, so the stored-file module's
// writers of the same names take over by argument-dependent lookup once these are removed.
// folded into settings_json when records lands
void write_osc_settings(json::Writer& w, const model::OscSettings& s);
void write_steamvr_settings(json::Writer& w, const model::SteamVrSettings& s);
void write_drift_settings(json::Writer& w, const model::DriftSettings& s);
void write_tap_settings(json::Writer& w, const model::TapSettings& s);
void write_update_settings(json::Writer& w, const model::UpdateSettings& s);
void write_latency_settings(json::Writer& w, const model::LatencySettings& s);
void write_filtering_settings(json::Writer& w, const model::FilteringSettings& s);
void write_feet_settings(json::Writer& w, const model::FeetSettings& s);
void write_body_proportions(json::Writer& w, const model::BodyProportions& s);

// One name for the nine writers, for the codec's generic field writer.
void write_settings_record(json::Writer& w, const model::OscSettings& s);
void write_settings_record(json::Writer& w, const model::SteamVrSettings& s);
void write_settings_record(json::Writer& w, const model::DriftSettings& s);
void write_settings_record(json::Writer& w, const model::TapSettings& s);
void write_settings_record(json::Writer& w, const model::UpdateSettings& s);
void write_settings_record(json::Writer& w, const model::LatencySettings& s);
void write_settings_record(json::Writer& w, const model::FilteringSettings& s);
void write_settings_record(json::Writer& w, const model::FeetSettings& s);
void write_settings_record(json::Writer& w, const model::BodyProportions& s);

}  // namespace korvane::protocols::ui
