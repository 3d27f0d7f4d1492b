// The nine settings records that UI commands carry whole (set_osc, set_steamvr, set_drift,
// set_tap, set_updates, set_latency, set_filtering, set_feet, set_body), as the command codec
// reads and writes them. The records' JSON forms live with the records (settings_json.h); these
// are the command's side of them under one name per direction.
//
// Reading: an object (exact names in any order, unknown members skipped, a field given twice is
// "duplicate field `<name>`") or an array of the fields in declared order; a missing field takes
// the record's own default, never the value in force; more array elements than fields is
// "invalid length ..."; anything else is the wrong kind. A number beyond the float range is the
// infinity of its sign and a filter mode may be {"name": {}}. Nothing is clamped: a port 0 or a
// negative length reads as given and the engine decides.
#pragma once

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/model/settings.h"

namespace korvane::protocols::ui {

// Reads one record from the value at `r` (a reader without positions, as the codec's are).
// Instantiated for the nine records above.
template <class R>
Result<R> read_settings_record_for_command(json::Reader& r);

// The record's compact object, members in declared order (the writer's style decides the layout).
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
