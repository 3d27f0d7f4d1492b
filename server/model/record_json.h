// Field tables of the stored records and the one generic reader and writers built on them.
//
// Each record is described once, as its JSON keys in declared order with the member each one
// holds; reading (object or positional array), the pretty and compact text forms and the value
// form all walk that table, so the three forms cannot drift apart. Internal to the model's .cpp
// files; the public functions are in settings_json.h, calibration.h, profiles.h and learned.h.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/quat.h"
#include "server/model/calibration.h"
#include "server/model/hinge_offsets.h"
#include "server/model/learned.h"
#include "server/model/profiles.h"
#include "server/model/roles.h"
#include "server/model/settings.h"
#include "server/model/settings_json.h"

namespace korvane::model::detail {

// Bit flags kept in Field::flags and tested with &; a field with neither is read when present,
// else keeps its default, and is always written.
enum FieldFlags : unsigned {
  kPlain = 0,
  // Reading fails without it ("missing field", or "invalid length" in the array form).
  kRequired = 1,
  // Left out of every written form while empty (a map) or absent (an optional).
  kOmitEmpty = 2,
};

// One entry of a record's field table: the JSON key and the member pointer it is read into and
// written from. T, the member's type, selects the branch taken in read_value, write_value and
// value_of.
template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  unsigned flags = kPlain;
};

// Deduces R and T from the member pointer so the schemas can list fields without template
// arguments.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, unsigned flags = kPlain) {
  return {key, member, flags};
}

// Schema<R>::expected is the record's name in type errors ("struct Settings"); Schema<R>::fields
// its fields in declared order. Optionally Schema<R>::after_read(record, how_it_was_read).
template <class R>
struct Schema;

// A type counts as a record when a Schema specialization gives it a fields table; the generic
// functions fall back to their record branch only for such types.
template <class R>
concept Record = requires {
  Schema<R>::fields;
};

// The tuple order is at once the written order of the keys and each field's position in the array
// form. No field here is kRequired, so a stored object may leave any of them out and keep the
// default.
template <>
struct Schema<OscSettings> {
  static constexpr std::string_view expected = "struct OscSettings";
  static constexpr auto fields =
      std::tuple{field("enabled", &OscSettings::enabled), field("address", &OscSettings::address),
                 field("port", &OscSettings::port), field("send_head", &OscSettings::send_head)};
};

template <>
struct Schema<SteamVrSettings> {
  static constexpr std::string_view expected = "struct SteamVrSettings";
  static constexpr auto fields = std::tuple{field("enabled", &SteamVrSettings::enabled),
                                            field("driver_port", &SteamVrSettings::driver_port),
                                            field("fluid", &SteamVrSettings::fluid),
                                            field("extra_smoothing_ms", &SteamVrSettings::extra_smoothing_ms),
                                            field("adaptive_smoothing", &SteamVrSettings::adaptive_smoothing),
                                            field("on_body", &SteamVrSettings::on_body)};
};

template <>
struct Schema<DriftSettings> {
  static constexpr std::string_view expected = "struct DriftSettings";
  static constexpr auto fields =
      std::tuple{field("enabled", &DriftSettings::enabled), field("hinge", &DriftSettings::hinge)};
};

template <>
struct Schema<UpdateSettings> {
  static constexpr std::string_view expected = "struct UpdateSettings";
  static constexpr auto fields =
      std::tuple{field("check", &UpdateSettings::check), field("dock", &UpdateSettings::dock),
                 field("diversity", &UpdateSettings::diversity)};
};

template <>
struct Schema<TapSettings> {
  static constexpr std::string_view expected = "struct TapSettings";
  static constexpr auto fields =
      std::tuple{field("enabled", &TapSettings::enabled),         field("taps", &TapSettings::taps),
                 field("threshold", &TapSettings::threshold),     field("window_ms", &TapSettings::window_ms),
                 field("debounce_ms", &TapSettings::debounce_ms), field("cooldown_ms", &TapSettings::cooldown_ms)};
};

template <>
struct Schema<LatencySettings> {
  static constexpr std::string_view expected = "struct LatencySettings";
  static constexpr auto fields = std::tuple{field("compensate", &LatencySettings::compensate)};
};

template <>
struct Schema<FilteringSettings> {
  static constexpr std::string_view expected = "struct FilteringSettings";
  static constexpr auto fields =
      std::tuple{field("mode", &FilteringSettings::mode), field("amount", &FilteringSettings::amount)};
};

template <>
struct Schema<FeetSettings> {
  static constexpr std::string_view expected = "struct FeetSettings";
  static constexpr auto fields =
      std::tuple{field("floor_clip", &FeetSettings::floor_clip), field("plant", &FeetSettings::plant),
                 field("on_foot", &FeetSettings::on_foot)};
};

template <>
struct Schema<BodyProportions> {
  using B = BodyProportions;
  static constexpr std::string_view expected = "struct BodyProportions";
  static constexpr auto fields = std::tuple{field("height", &B::height),
                                            field("head", &B::head),
                                            field("upper_spine", &B::upper_spine),
                                            field("lower_spine", &B::lower_spine),
                                            field("pelvis", &B::pelvis),
                                            field("hip_width", &B::hip_width),
                                            field("upper_leg", &B::upper_leg),
                                            field("lower_leg", &B::lower_leg),
                                            field("foot", &B::foot),
                                            field("ankle", &B::ankle),
                                            field("shoulder_width", &B::shoulder_width),
                                            field("upper_arm", &B::upper_arm),
                                            field("lower_arm", &B::lower_arm)};
};

template <>
struct Schema<BodyFitReport> {
  static constexpr std::string_view expected = "struct BodyFitReport";
  // All three fields are kRequired: an object missing one fails with missing field, and an array
  // of fewer than three elements fails with invalid length.
  static constexpr auto fields =
      std::tuple{field("previous", &BodyFitReport::previous, kRequired),
                 field("samples", &BodyFitReport::samples, kRequired), field("rms", &BodyFitReport::rms, kRequired)};
};

template <>
struct Schema<BodyFitSettings> {
  static constexpr std::string_view expected = "struct BodyFitSettings";
  static constexpr auto fields =
      std::tuple{field("enabled", &BodyFitSettings::enabled), field("last", &BodyFitSettings::last)};
};

template <>
struct Schema<TrackerSettings> {
  static constexpr std::string_view expected = "struct TrackerSettings";
  // mac is left out of every written form while absent; name has no flag, so an absent name is
  // written as null.
  static constexpr auto fields =
      std::tuple{field("role", &TrackerSettings::role), field("name", &TrackerSettings::name),
                 field("mac", &TrackerSettings::mac, kOmitEmpty)};
};

template <>
struct Schema<Settings> {
  static constexpr std::string_view expected = "struct Settings";
  static constexpr auto fields = std::tuple{field("revision", &Settings::revision),
                                            field("osc", &Settings::osc),
                                            field("steamvr", &Settings::steamvr),
                                            field("drift", &Settings::drift),
                                            field("updates", &Settings::updates),
                                            field("tap", &Settings::tap),
                                            field("latency", &Settings::latency),
                                            field("filtering", &Settings::filtering),
                                            field("feet", &Settings::feet),
                                            field("joint_limits", &Settings::joint_limits),
                                            field("body", &Settings::body),
                                            field("body_fit", &Settings::body_fit),
                                            field("floor_offset", &Settings::floor_offset),
                                            field("trackers", &Settings::trackers),
                                            field("parked", &Settings::parked, kOmitEmpty)};
  // A stored record without a revision predates the key: revision 1.
  static void after_read(Settings& s, const json::RecordRead& read) {
    // has(0) tests the first entry of the table, revision; moving revision away from index 0 would
    // make this test another key.
    if (!read.has(0)) s.revision = 1;
  }
};

template <>
struct Schema<TrackerCalibration> {
  using C = TrackerCalibration;
  static constexpr std::string_view expected = "struct TrackerCalibration";
  // Every field except mounting_angle, last_mounting and detected_angle is required. An array
  // therefore needs at least 9 elements, to reach has_mounting_reset at index 8. A 5-element array
  // fails at reset_raw, index 5, with invalid length 5.
  static constexpr auto fields = std::tuple{field("mounting", &C::mounting, kRequired),
                                            field("mounting_angle", &C::mounting_angle),
                                            field("attachment", &C::attachment, kRequired),
                                            field("heading", &C::heading, kRequired),
                                            field("mount_fix", &C::mount_fix, kRequired),
                                            field("reference", &C::reference, kRequired),
                                            field("reset_raw", &C::reset_raw, kRequired),
                                            field("has_full_reset", &C::has_full_reset, kRequired),
                                            field("has_mounting_reset", &C::has_mounting_reset, kRequired),
                                            field("last_mounting", &C::last_mounting),
                                            field("detected_angle", &C::detected_angle)};
};

template <>
struct Schema<CalibrationStore> {
  static constexpr std::string_view expected = "struct CalibrationStore";
  // trackers is required, so {} here fails with missing field `trackers`; parked may be absent and
  // is dropped from written forms while empty.
  static constexpr auto fields = std::tuple{field("trackers", &CalibrationStore::trackers, kRequired),
                                            field("parked", &CalibrationStore::parked, kOmitEmpty)};
};

template <>
struct Schema<HingeOffsets> {
  static constexpr std::string_view expected = "struct HingeOffsets";
  static constexpr auto fields = std::tuple{field("heading", &HingeOffsets::heading, kRequired),
                                            field("around", &HingeOffsets::around, kRequired)};
};

template <>
struct Schema<LearnedState> {
  static constexpr std::string_view expected = "struct LearnedState";
  static constexpr auto fields =
      std::tuple{field("saved_at", &LearnedState::saved_at), field("fingerprint", &LearnedState::fingerprint),
                 field("drift", &LearnedState::drift), field("hinge", &LearnedState::hinge),
                 field("latency", &LearnedState::latency)};
};

template <>
struct Schema<Profile> {
  static constexpr std::string_view expected = "struct Profile";
  // Neither field is required, so {} and [] both read as an empty profile; expected appears in
  // errors such as expected struct Profile.
  static constexpr auto fields =
      std::tuple{field("trackers", &Profile::trackers), field("calibration", &Profile::calibration)};
};

// ---- Type traits of the field types.

template <class T>
inline constexpr bool is_optional_v = false;
// Only std::optional matches; is_empty and the optional branches of the readers and writers key
// off this.
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool is_map_v = false;
// Only std::map matches, with any key type. read_value handles uint8_t and TrackerRole keys
// specially and takes any other key's text unchanged.
template <class K, class V>
inline constexpr bool is_map_v<std::map<K, V>> = true;

// The enumerations read and written by name. Each also needs a names_of overload below and a
// name() function for writing.
template <class T>
inline constexpr bool is_enum_field_v =
    std::is_same_v<T, TrackerRole> || std::is_same_v<T, MountingOrientation> || std::is_same_v<T, FilterMode>;

// Chosen by argument type only; read_value passes T{} just to select the right table.
inline std::span<const std::string_view> names_of(TrackerRole) { return kRoleNames; }
inline std::span<const std::string_view> names_of(MountingOrientation) { return kMountingNames; }
inline std::span<const std::string_view> names_of(FilterMode) { return kFilterModeNames; }

// R's keys as a constexpr array in table order, used by read_record and by the required-field
// check that follows it.
template <class R>
constexpr auto field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    Schema<R>::fields);
}

// The flags in the same order as field_keys, so index i of both arrays describes one field.
template <class R>
constexpr auto field_flags() {
  return std::apply([](const auto&... f) { return std::array<unsigned, sizeof...(f)>{f.flags...}; }, Schema<R>::fields);
}

// ---- Reading.

// A number as a 32-bit float. From a file, a magnitude beyond the float range is refused; from a
// command it becomes the infinity of its sign.
Result<float> read_f32(json::Reader& r, RecordSource source);
// `count` numbers in an array of exactly that length; `expected` names it in the errors.
Status read_f32_array(json::Reader& r, std::span<float> out, std::string_view expected, RecordSource source);
// A stored enumeration (a name or {"name": null}); from a command also {"name": {}}.
Result<size_t> read_enum(json::Reader& r, std::span<const std::string_view> names, RecordSource source);
// A map key that must be a tracker id: "0".."255" in plain decimal.
Result<uint8_t> read_id_key(json::Reader& r, std::string_view key);
// A map key that must be a role name, matched exactly.
Result<TrackerRole> read_role_key(json::Reader& r, std::string_view key);

// Declared ahead so read_value can recurse into nested records before read_fields is defined.
template <Record R>
Result<json::RecordRead> read_fields(json::Reader& r, R& out, RecordSource source);

// Reads one value into out, choosing the JSON form by type at compile time. Records recurse
// through read_fields, optionals and maps through read_value itself. A failure returns at once
// through KORVANE_TRY, and out may then be partly updated.
template <class T>
Status read_value(json::Reader& r, T& out, RecordSource source) {
  if constexpr (std::is_same_v<T, bool>) {
    out = KORVANE_TRY(r.read_bool());
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // read_uint limits the value to the given maximum before the narrowing cast, so the cast
    // cannot wrap.
    out = static_cast<uint8_t>(KORVANE_TRY(r.read_uint(UINT8_MAX, "u8")));
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    out = static_cast<uint16_t>(KORVANE_TRY(r.read_uint(UINT16_MAX, "u16")));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    out = static_cast<uint32_t>(KORVANE_TRY(r.read_uint(UINT32_MAX, "u32")));
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    // The whole 64-bit range, never through a double (fingerprints lie far above 2^53).
    out = KORVANE_TRY(r.read_uint(UINT64_MAX, "u64"));
  } else if constexpr (std::is_same_v<T, float>) {
    out = KORVANE_TRY(read_f32(r, source));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = KORVANE_TRY(r.read_string());
  } else if constexpr (is_enum_field_v<T>) {
    // The index in the name table becomes the enumerator by cast, so each table must list names in
    // enumerator order.
    out = static_cast<T>(KORVANE_TRY(read_enum(r, names_of(T{}), source)));
  } else if constexpr (std::is_same_v<T, Quat>) {
    // Read into a temporary, so out is replaced only after all four components succeed.
    std::array<float, 4> q;
    KORVANE_TRY(read_f32_array(r, q, "an array of length 4", source));
    out = Quat{q[0], q[1], q[2], q[3]};
  } else if constexpr (std::is_same_v<T, std::pair<float, float>>) {
    std::array<float, 2> p;
    KORVANE_TRY(read_f32_array(r, p, "a tuple of size 2", source));
    out = {p[0], p[1]};
  } else if constexpr (is_optional_v<T>) {
    // JSON null clears the optional; anything else is read as the inner type into a fresh value,
    // then moved in.
    if (KORVANE_TRY(r.read_null())) {
      out.reset();
    } else {
      typename T::value_type v{};
      KORVANE_TRY(read_value(r, v, source));
      out = std::move(v);
    }
  } else if constexpr (is_map_v<T>) {
    // A map entry given twice keeps the later value.
    KORVANE_TRY(r.begin_object("a map"));
    // next_key yields an empty optional at the closing brace, which ends the loop.
    for (;;) {
      auto key = KORVANE_TRY(r.next_key());
      if (!key) break;
      // Each entry starts from a default value, not the stored one, so a repeated key replaces the
      // earlier entry whole.
      typename T::mapped_type v{};
      if constexpr (std::is_same_v<typename T::key_type, uint8_t>) {
        // The key is checked before its value is read, so a bad id fails at the key itself.
        uint8_t id = KORVANE_TRY(read_id_key(r, *key));
        KORVANE_TRY(read_value(r, v, source));
        out.insert_or_assign(id, std::move(v));
      } else if constexpr (std::is_same_v<typename T::key_type, TrackerRole>) {
        auto role = KORVANE_TRY(read_role_key(r, *key));
        KORVANE_TRY(read_value(r, v, source));
        out.insert_or_assign(role, std::move(v));
      } else {
        // Any other key type takes the key text unchanged; for ProfileMap this is why any name,
        // the empty one included, is kept.
        KORVANE_TRY(read_value(r, v, source));
        out.insert_or_assign(std::move(*key), std::move(v));
      }
    }
  } else {
    // A type not handled above must have a Schema, or compilation stops here with this message.
    static_assert(Record<T>, "no JSON form for this field type");
    KORVANE_TRY(read_fields(r, out, source));
  }
  return {};
}

// Reads record R over `out`, which holds the defaults for fields that do not appear.
template <Record R>
Result<json::RecordRead> read_fields(json::Reader& r, R& out, RecordSource source) {
  // Built once per record type at compile time.
  static constexpr auto keys = field_keys<R>();
  static constexpr auto flags = field_flags<R>();
  // read_record calls this with a field index. The fold walks the table and reads only the member
  // whose position equals i, so indices must follow the order of keys.
  auto read_field = [&](size_t i) -> Status {
    Status status;
    size_t k = 0;
    std::apply(
        [&](const auto&... f) { ((k++ == i ? (void)(status = read_value(r, out.*(f.member), source)) : void()), ...); },
        Schema<R>::fields);
    return status;
  };
  // A command's record is refused for extra array elements by their count, a stored one at the first.
  auto extra =
      source == RecordSource::command ? json::ExtraElements::invalid_length : json::ExtraElements::trailing_characters;
  // read_record returns whether the array form was used, how many elements it held and which
  // fields were seen; the checks below use all three.
  auto read = KORVANE_TRY(json::read_record(r, Schema<R>::expected, keys, read_field, extra));
  // The first required field missing, in field order; in the array form its index is the length
  // reported (optional fields before it are passed over).
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!(flags[i] & kRequired)) continue;
    // Example: a CalibrationStore read as [] has count 0, so trackers at index 0 fails with
    // invalid length 0 for struct CalibrationStore with 2 elements.
    if (read.array && i >= read.count)
      return fail(
          r.error(json::invalid_length(i, fmt::format("{} with {} elements", Schema<R>::expected, keys.size()))));
    if (!read.array && !read.has(i)) return fail(r.error(json::missing_field(keys[i])));
  }
  // The hook runs only once every required field is present, and gets the same RecordRead, so it
  // can tell a missing key from one holding the default.
  if constexpr (requires { Schema<R>::after_read(out, read); }) Schema<R>::after_read(out, read);
  return read;
}

// Starts from a value-initialized T, so fields that do not appear keep their defaults. The source
// defaults to file, the stricter one for floats.
template <class T>
Result<T> read_as(json::Reader& r, RecordSource source = RecordSource::file) {
  T value{};
  KORVANE_TRY(read_value(r, value, source));
  return value;
}

// A whole stored file: one value and nothing but white space after it; nesting limited to 128.
template <class T>
Result<T> parse_file(std::string_view text, RecordSource source = RecordSource::file) {
  json::Reader r(text);
  T value = KORVANE_TRY(read_as<T>(r, source));
  // finish refuses anything after the value but white space; {"Home": {}} x gives trailing
  // characters.
  KORVANE_TRY(r.finish());
  return value;
}

// ---- Text forms (pretty and compact: the writer's style decides).

template <class T>
bool is_empty(const T& v) {
  // Only optionals and maps can be empty; every other type is always written, even when flagged
  // kOmitEmpty.
  if constexpr (is_optional_v<T>)
    return !v.has_value();
  else if constexpr (is_map_v<T>)
    return v.empty();
  else
    return false;
}

// Keys as written: tracker ids in plain decimal, the form read_id_key accepts back; text keys
// unchanged; roles by name. Entries follow the map's own key order, so id 2 comes before 10.
inline std::string map_key_text(uint8_t id) { return std::to_string(id); }
inline const std::string& map_key_text(const std::string& key) { return key; }
inline std::string map_key_text(TrackerRole role) { return std::string(name(role)); }

template <Record R>
void write_fields(json::Writer& w, const R& x);

// Writes one value in the writer's style, branch for branch with read_value so each written form
// reads back. Unsigned widths go through u64, floats through f32, enumerations by name,
// quaternions and pairs as arrays.
template <class T>
void write_value(json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (is_enum_field_v<T>) {
    w.string(name(v));
  } else if constexpr (std::is_same_v<T, Quat>) {
    w.begin_array();
    for (float c : v.array()) w.f32(c);
    w.end_array();
  } else if constexpr (std::is_same_v<T, std::pair<float, float>>) {
    w.begin_array();
    w.f32(v.first);
    w.f32(v.second);
    w.end_array();
  } else if constexpr (is_optional_v<T>) {
    // An absent optional is written as null, the same null read_value turns back into an empty
    // optional.
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else if constexpr (is_map_v<T>) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(map_key_text(key));
      write_value(w, value);
    }
    w.end_object();
  } else {
    static_assert(Record<T>, "no JSON form for this field type");
    write_fields(w, v);
  }
}

template <Record R>
void write_fields(json::Writer& w, const R& x) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        // Fields go out in table order; an empty kOmitEmpty field is skipped together with its
        // key.
        auto member = [&](const auto& field) {
          const auto& value = x.*(field.member);
          if ((field.flags & kOmitEmpty) && is_empty(value)) return;
          w.key(field.key);
          write_value(w, value);
        };
        (member(f), ...);
      },
      Schema<R>::fields);
  w.end_object();
}

// Writes v with a compact-style writer into out. Non-finite tracking is not switched on, so such
// floats are not refused here.
template <class T>
void append_compact(const T& v, std::string& out) {
  json::Writer w(out, json::Style::Compact);
  write_value(w, v);
}

// The file form, refused when a float is not finite: its null would make the whole file
// unreadable at the next start.
template <class T>
Result<std::string> file_text(const T& v) {
  std::string out;
  json::Writer w(out, json::Style::Pretty);
  // Tracking must be on before the first value is written; the writer then keeps the path of a
  // non-finite float, such as Casa.calibration.trackers.2.heading[3].
  w.track_non_finite();
  write_value(w, v);
  // The text built so far is dropped whole and only the error is returned.
  if (const auto& at = w.non_finite_at())
    return fail("cannot store `{}`: the number is not finite, and a stored file must read back", *at);
  return out;
}

// ---- Value form.

template <class T>
nlohmann::json value_of(const T& v) {
  // Builds an in-memory nlohmann value with the same table and omission rules as write_fields.
  // Unlike file_text it turns a non-finite float into null instead of failing.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                       std::is_same_v<T, uint64_t>) {
    // Every unsigned width is widened to uint64_t, so the value holds an unsigned number.
    return static_cast<uint64_t>(v);
  } else if constexpr (std::is_same_v<T, float>) {
    // Widened exactly: 0.2f shows as 0.20000000298023224.
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
  } else if constexpr (is_enum_field_v<T>) {
    return std::string(name(v));
  } else if constexpr (std::is_same_v<T, Quat>) {
    return nlohmann::json::array({value_of(v.x), value_of(v.y), value_of(v.z), value_of(v.w)});
  } else if constexpr (std::is_same_v<T, std::pair<float, float>>) {
    return nlohmann::json::array({value_of(v.first), value_of(v.second)});
  } else if constexpr (is_optional_v<T>) {
    if (!v) return nullptr;
    return value_of(*v);
  } else if constexpr (is_map_v<T>) {
    auto object = nlohmann::json::object();
    // An nlohmann object sorts keys as strings, not in the map's order, so tracker 10 comes before
    // 2 in this form.
    for (const auto& [key, value] : v) object[map_key_text(key)] = value_of(value);
    return object;
  } else {
    static_assert(Record<T>, "no JSON form for this field type");
    auto object = nlohmann::json::object();
    std::apply(
        [&](const auto&... f) {
          auto member = [&](const auto& field) {
            const auto& value = v.*(field.member);
            if ((field.flags & kOmitEmpty) && is_empty(value)) return;
            // Same table order and kOmitEmpty rule as write_fields; the object again keeps its
            // keys in its own sorted order.
            object[std::string(field.key)] = value_of(value);
          };
          (member(f), ...);
        },
        Schema<T>::fields);
    return object;
  }
}

}  // namespace korvane::model::detail
