/*
 * Pairs each of the nine settings records with the model's reader and writer for it, so the
 * command codec can read and write every record under one name per direction. The reads pass
 * `RecordSource::command`, which tags each record as coming from a command. The writes forward
 * unchanged.
 */
#include "server/protocols/ui/command_records.h"

#include "server/model/settings_json.h"

namespace korvane::protocols::ui {

using model::RecordSource;

// The header declares the template without a body, so only these explicit specializations exist,
// and any other record type fails at link time.
template <>
Result<model::OscSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_osc_settings(r, RecordSource::command);
}
template <>
Result<model::SteamVrSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_steamvr_settings(r, RecordSource::command);
}
template <>
Result<model::DriftSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_drift_settings(r, RecordSource::command);
}
template <>
Result<model::TapSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_tap_settings(r, RecordSource::command);
}
template <>
Result<model::UpdateSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_update_settings(r, RecordSource::command);
}
template <>
Result<model::LatencySettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_latency_settings(r, RecordSource::command);
}
template <>
Result<model::FilteringSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_filtering_settings(r, RecordSource::command);
}
template <>
Result<model::FeetSettings> read_settings_record_for_command(json::Reader& r) {
  return model::read_feet_settings(r, RecordSource::command);
}
template <>
Result<model::BodyProportions> read_settings_record_for_command(json::Reader& r) {
  return model::read_body_proportions(r, RecordSource::command);
}

// Plain overloads rather than a template: the record's static type picks the model writer at
// compile time, and there is nothing to link for other types.
void write_settings_record(json::Writer& w, const model::OscSettings& s) { model::write_osc_settings(w, s); }
void write_settings_record(json::Writer& w, const model::SteamVrSettings& s) { model::write_steamvr_settings(w, s); }
void write_settings_record(json::Writer& w, const model::DriftSettings& s) { model::write_drift_settings(w, s); }
void write_settings_record(json::Writer& w, const model::TapSettings& s) { model::write_tap_settings(w, s); }
void write_settings_record(json::Writer& w, const model::UpdateSettings& s) { model::write_update_settings(w, s); }
void write_settings_record(json::Writer& w, const model::LatencySettings& s) { model::write_latency_settings(w, s); }
void write_settings_record(json::Writer& w, const model::FilteringSettings& s) {
  model::write_filtering_settings(w, s);
}
void write_settings_record(json::Writer& w, const model::FeetSettings& s) { model::write_feet_settings(w, s); }
void write_settings_record(json::Writer& w, const model::BodyProportions& s) { model::write_body_proportions(w, s); }

}  // namespace korvane::protocols::ui
