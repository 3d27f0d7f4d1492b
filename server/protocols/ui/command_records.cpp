#include "server/protocols/ui/command_records.h"

#include <fmt/format.h>

#include "server/model/fields.h"
#include "server/protocols/ui/field_codec.h"

namespace korvane::protocols::ui {

template <class R>
Result<R> read_settings_record_for_command(json::Reader& r) {
  constexpr size_t kCount = model::kFieldCount<R>;
  constexpr auto kNames = model::field_names<R>();
  R out{};
  char c = r.peek();
  if (c == '[') {
    KORVANE_TRY(r.begin_array("a record"));
    size_t count = 0;
    while (KORVANE_TRY(r.next_element())) {
      if (count < kCount)
        KORVANE_TRY(detail::read_field(r, out, count));
      else
        KORVANE_TRY(r.skip_value());
      ++count;
    }
    if (count > kCount)
      return fail(r.error(json::invalid_length(
          count, fmt::format("struct {} with at most {} elements", model::record_name<R>(), kCount))));
    return out;
  }
  if (c != '{') return fail(r.invalid_type(fmt::format("struct {}", model::record_name<R>())));
  KORVANE_TRY(r.begin_object("a record"));
  uint64_t seen = 0;
  while (auto key = KORVANE_TRY(r.next_key())) {
    size_t i = 0;
    while (i < kCount && kNames[i] != *key) ++i;
    if (i == kCount) {
      KORVANE_TRY(r.skip_value());
      continue;
    }
    if ((seen >> i) & 1u) return fail(r.error(fmt::format("duplicate field `{}`", *key)));
    seen |= uint64_t{1} << i;
    KORVANE_TRY(detail::read_field(r, out, i));
  }
  return out;
}

template Result<model::OscSettings> read_settings_record_for_command(json::Reader&);
template Result<model::SteamVrSettings> read_settings_record_for_command(json::Reader&);
template Result<model::DriftSettings> read_settings_record_for_command(json::Reader&);
template Result<model::TapSettings> read_settings_record_for_command(json::Reader&);
template Result<model::UpdateSettings> read_settings_record_for_command(json::Reader&);
template Result<model::LatencySettings> read_settings_record_for_command(json::Reader&);
template Result<model::FilteringSettings> read_settings_record_for_command(json::Reader&);
template Result<model::FeetSettings> read_settings_record_for_command(json::Reader&);
template Result<model::BodyProportions> read_settings_record_for_command(json::Reader&);

// folded into settings_json when records lands
namespace {
template <class R>
void write_compact(json::Writer& w, const R& s) {
  w.begin_object();
  detail::write_members(w, s);
  w.end_object();
}
}  // namespace

void write_osc_settings(json::Writer& w, const model::OscSettings& s) { write_compact(w, s); }
void write_steamvr_settings(json::Writer& w, const model::SteamVrSettings& s) { write_compact(w, s); }
void write_drift_settings(json::Writer& w, const model::DriftSettings& s) { write_compact(w, s); }
void write_tap_settings(json::Writer& w, const model::TapSettings& s) { write_compact(w, s); }
void write_update_settings(json::Writer& w, const model::UpdateSettings& s) { write_compact(w, s); }
void write_latency_settings(json::Writer& w, const model::LatencySettings& s) { write_compact(w, s); }
void write_filtering_settings(json::Writer& w, const model::FilteringSettings& s) { write_compact(w, s); }
void write_feet_settings(json::Writer& w, const model::FeetSettings& s) { write_compact(w, s); }
void write_body_proportions(json::Writer& w, const model::BodyProportions& s) { write_compact(w, s); }

void write_settings_record(json::Writer& w, const model::OscSettings& s) { write_osc_settings(w, s); }
void write_settings_record(json::Writer& w, const model::SteamVrSettings& s) { write_steamvr_settings(w, s); }
void write_settings_record(json::Writer& w, const model::DriftSettings& s) { write_drift_settings(w, s); }
void write_settings_record(json::Writer& w, const model::TapSettings& s) { write_tap_settings(w, s); }
void write_settings_record(json::Writer& w, const model::UpdateSettings& s) { write_update_settings(w, s); }
void write_settings_record(json::Writer& w, const model::LatencySettings& s) { write_latency_settings(w, s); }
void write_settings_record(json::Writer& w, const model::FilteringSettings& s) { write_filtering_settings(w, s); }
void write_settings_record(json::Writer& w, const model::FeetSettings& s) { write_feet_settings(w, s); }
void write_settings_record(json::Writer& w, const model::BodyProportions& s) { write_body_proportions(w, s); }

}  // namespace korvane::protocols::ui
