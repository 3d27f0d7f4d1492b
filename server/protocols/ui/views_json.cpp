/*
 * Turns the UI's view records into JSON in two ways that must give the same text. `serialize`
 * builds nlohmann values, whose objects keep their members sorted by key. `write_json` streams
 * into a compact `json::Writer`, which does not sort, so each writer names its keys by hand in
 * ascending order. In both paths an empty optional becomes null, a float goes through `f32_value`
 * or `write_f32`, and an enumeration becomes its `model::name` string. `optional_value` and
 * `write_optional` choose the conversion by type at compile time, and recurse into the record
 * overloads for nested optional records. A new view field has to go into both paths, at its key's
 * place in the order.
 */
#include "server/protocols/ui/views_json.h"

#include <cmath>

namespace korvane::protocols::ui {
namespace {

using nlohmann::json;

// The branch is chosen by type. A float is checked for being finite, an enum becomes its name, and
// any class other than std::string (RadioView, MountingRead, SensorCalibrationView) goes through
// its own `serialize` overload. Integers, bool and string are left to nlohmann's own conversion.
template <class T>
json optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, float>)
    return f32_value(*v);
  else if constexpr (std::is_enum_v<T>)
    return std::string(model::name(*v));
  else if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string>)
    return serialize(*v);
  else
    return *v;
}

// Each coordinate goes through `f32_value`, so the array always keeps three entries: {1.0f, 0.5f,
// NaN} becomes [1.0,0.5,null].
json vec3_value(Vec3 p) { return json::array({f32_value(p.x), f32_value(p.y), f32_value(p.z)}); }

}  // namespace

// JSON has no number for NaN or ±infinity, so they become null. Widening keeps the float's exact
// value, which is why 0.1f prints as 0.10000000149011612.
json f32_value(float x) {
  if (!std::isfinite(x)) return nullptr;
  return static_cast<double>(x);  // widening: every float is exactly a double
}

json serialize(const model::TrackerView& v) {
  json faults = json::array();
  // Faults keep the order of the vector; they are not sorted.
  for (auto f : v.faults) faults.push_back(serialize(f));
  json j = json::object();
  auto& members = j.get_ref<json::object_t&>();
  // The members go in ascending key order, each at the end: the map needs no search (a key out of
  // order would still land in its place, only more slowly).
  auto put = [&](const char* key, json value) { members.emplace_hint(members.end(), key, std::move(value)); };
  put("active", v.active);
  put("battery", optional_value(v.battery));
  put("calibrated", v.calibrated);
  put("charging", optional_value(v.charging));
  put("drift_correction", f32_value(v.drift_correction));
  put("faults", std::move(faults));
  put("firmware", optional_value(v.firmware));
  put("id", v.id);
  put("latency_ms", optional_value(v.latency_ms));
  // Two entries, each checked on its own: {NaN, 2.0f} gives [null,2.0].
  put("learned_mounting", json::array({f32_value(v.learned_mounting[0]), f32_value(v.learned_mounting[1])}));
  put("mac", optional_value(v.mac));
  put("mounting", model::name(v.mounting));
  put("mounting_angle", f32_value(v.mounting_angle));
  put("mounting_calibrated", v.mounting_calibrated);
  put("mounting_read", optional_value(v.mounting_read));
  put("name", v.name);
  put("needs_reset", v.needs_reset);
  put("radio", optional_value(v.radio));
  put("rate", f32_value(v.rate));
  put("reference", optional_value(v.reference));
  put("role", model::name(v.role));
  // The order is x, y, z, w, the same as `write_quat`.
  put("rotation", json::array({f32_value(v.rotation.x), f32_value(v.rotation.y), f32_value(v.rotation.z),
                               f32_value(v.rotation.w)}));
  put("rssi", optional_value(v.rssi));
  put("sensor_calibration", optional_value(v.sensor_calibration));
  put("temperature", optional_value(v.temperature));
  put("voltage", optional_value(v.voltage));
  return j;
}

json serialize(const model::SensorCalibrationView& v) {
  return {{"kind", serialize(v.kind)}, {"seconds_ago", optional_value(v.seconds_ago)}};
}

// The order of this list does not matter, since nlohmann sorts the keys. "slots" is listed first
// but dumps last, after "late_per_s".
json serialize(const model::RadioView& v) {
  return {{"slots", v.slots},
          {"slot", v.slot},
          {"slot_error_us", v.slot_error_us},
          {"late_per_s", f32_value(v.late_per_s)},
          {"late_total", v.late_total},
          {"synced", v.synced}};
}

json serialize(const model::MountingRead& v) {
  return {{"correction", f32_value(v.correction)}, {"tilt", f32_value(v.tilt)}};
}

json serialize(const model::DevicesView& v) {
  json controllers = json::array();
  for (const auto& c : v.controllers) controllers.push_back(serialize(c));
  json j = json::object();
  // `json(nullptr)` gives both branches of the conditional the same type.
  j["hmd"] = v.hmd ? vec3_value(*v.hmd) : json(nullptr);
  j["controllers"] = std::move(controllers);
  j["measuring"] = v.measuring ? serialize(*v.measuring) : json(nullptr);
  j["marks"] = serialize(v.marks);
  return j;
}

json serialize(const model::ControllerView& v) {
  return {{"hand", model::name(v.hand)}, {"position", vec3_value(v.position)}};
}

// Listed knee-first, but the dump is hip, knee, shoulder.
json serialize(const model::BodyMarks& v) {
  return {{"knee", optional_value(v.knee)}, {"hip", optional_value(v.hip)}, {"shoulder", optional_value(v.shoulder)}};
}

json serialize(const model::SourceStatus& v) {
  return {{"connected", v.connected},
          {"name", optional_value(v.name)},
          {"message", optional_value(v.message)},
          {"pairing", v.pairing},
          {"pairing_left", optional_value(v.pairing_left)},
          {"stored", optional_value(v.stored)}};
}

json serialize(const model::OutputStatus& v) {
  return {{"steamvr_connected", v.steamvr_connected}, {"hmd", v.hmd}, {"latency_ms", optional_value(v.latency_ms)}};
}

json serialize(model::TrackerFault v) { return model::name(v); }
json serialize(model::CalibrationKind v) { return model::name(v); }
json serialize(model::BodyMark v) { return model::name(v); }

// A mark measurement (one for which `measured_mark` gives a BodyMark) becomes {"mark": "<mark>"}.
// Otherwise floor and height have their own strings, and every other value falls to "arms".
json serialize(model::MeasureKind v) {
  if (auto mark = model::measured_mark(v)) return {{"mark", serialize(*mark)}};
  switch (v) {
    case model::MeasureKind::floor:
      return "floor";
    case model::MeasureKind::height:
      return "height";
    default:
      return "arms";
  }
}

json serialize(const std::vector<model::TrackerView>& views) {
  json out = json::array();
  // Reserving the array's storage up front avoids regrowth while one element is pushed per view.
  out.get_ref<json::array_t&>().reserve(views.size());
  for (const auto& v : views) out.push_back(serialize(v));
  return out;
}

}  // namespace korvane::protocols::ui

// --- Direct writers: the members in ascending key order, as the values above dump them. ---

namespace korvane::protocols::ui {
namespace {

using JsonWriter = korvane::json::Writer;

// The branch order carries meaning. Float comes first because `is_signed_v<float>` is true, so a
// float would otherwise reach `i64`. Bool must come before the unsigned test because
// `is_unsigned_v<bool>` is true, and true would otherwise print as 1. Whatever is left is a
// record, handled by its `write_json` overload.
template <class T>
void write_optional(JsonWriter& w, const std::optional<T>& v) {
  if (!v) return w.null();
  if constexpr (std::is_same_v<T, float>)
    write_f32(w, *v);
  else if constexpr (std::is_same_v<T, bool>)
    w.boolean(*v);
  else if constexpr (std::is_same_v<T, std::string>)
    w.lossy_string(*v);
  else if constexpr (std::is_enum_v<T>)
    w.string(model::name(*v));
  else if constexpr (std::is_unsigned_v<T>)
    w.u64(*v);
  else if constexpr (std::is_signed_v<T>)
    w.i64(*v);
  else
    write_json(w, *v);
}

}  // namespace

// Keys must be written in ascending order by hand here, because the dump of `serialize` has them
// that way and this writer keeps whatever order it gets.
void write_json(JsonWriter& w, const model::SensorCalibrationView& v) {
  w.begin_object();
  w.key("kind");
  w.string(model::name(v.kind));
  w.key("seconds_ago");
  write_optional(w, v.seconds_ago);
  w.end_object();
}

// Unlike the list in `serialize`, this sequence is already sorted: late_per_s, late_total, slot,
// slot_error_us, slots, synced.
void write_json(JsonWriter& w, const model::RadioView& v) {
  w.begin_object();
  w.key("late_per_s");
  write_f32(w, v.late_per_s);
  w.key("late_total");
  w.u64(v.late_total);
  w.key("slot");
  w.u64(v.slot);
  w.key("slot_error_us");
  w.i64(v.slot_error_us);
  w.key("slots");
  w.u64(v.slots);
  w.key("synced");
  w.boolean(v.synced);
  w.end_object();
}

void write_json(JsonWriter& w, const model::MountingRead& v) {
  w.begin_object();
  w.key("correction");
  write_f32(w, v.correction);
  w.key("tilt");
  write_f32(w, v.tilt);
  w.end_object();
}

// This is the same key sequence as the `put` calls in `serialize(TrackerView)`. A field added
// there has to be added here at the same place.
void write_json(JsonWriter& w, const model::TrackerView& v) {
  w.begin_object();
  w.key("active");
  w.boolean(v.active);
  w.key("battery");
  write_optional(w, v.battery);
  w.key("calibrated");
  w.boolean(v.calibrated);
  w.key("charging");
  write_optional(w, v.charging);
  w.key("drift_correction");
  write_f32(w, v.drift_correction);
  w.key("faults");
  w.begin_array();
  // Fault names are written directly, with no separate record writer.
  for (auto f : v.faults) w.string(model::name(f));
  w.end_array();
  w.key("firmware");
  write_optional(w, v.firmware);
  w.key("id");
  w.u64(v.id);
  w.key("latency_ms");
  write_optional(w, v.latency_ms);
  w.key("learned_mounting");
  // Each entry is written as `write_f32` would write it, so a NaN entry comes out as null, as
  // `f32_value` gives it.
  write_f32_array(w, v.learned_mounting[0], v.learned_mounting[1]);
  w.key("mac");
  write_optional(w, v.mac);
  w.key("mounting");
  w.string(model::name(v.mounting));
  w.key("mounting_angle");
  write_f32(w, v.mounting_angle);
  w.key("mounting_calibrated");
  w.boolean(v.mounting_calibrated);
  w.key("mounting_read");
  write_optional(w, v.mounting_read);
  w.key("name");
  // `lossy_string` is the path that repairs invalid UTF-8 in the name, so that it matches the
  // value path.
  w.lossy_string(v.name);
  w.key("needs_reset");
  w.boolean(v.needs_reset);
  w.key("radio");
  write_optional(w, v.radio);
  w.key("rate");
  write_f32(w, v.rate);
  w.key("reference");
  write_optional(w, v.reference);
  w.key("role");
  w.string(model::name(v.role));
  w.key("rotation");
  write_quat(w, v.rotation);
  w.key("rssi");
  write_optional(w, v.rssi);
  w.key("sensor_calibration");
  write_optional(w, v.sensor_calibration);
  w.key("temperature");
  write_optional(w, v.temperature);
  w.key("voltage");
  write_optional(w, v.voltage);
  w.end_object();
}

void write_json(JsonWriter& w, const std::vector<model::TrackerView>& views) {
  w.begin_array();
  for (const auto& v : views) write_json(w, v);
  w.end_array();
}

// Controllers are written inline, rather than through a `ControllerView` overload. The top-level
// keys run controllers, hmd, marks, measuring.
void write_json(JsonWriter& w, const model::DevicesView& v) {
  w.begin_object();
  w.key("controllers");
  w.begin_array();
  for (const auto& c : v.controllers) {
    w.begin_object();
    w.key("hand");
    w.string(model::name(c.hand));
    w.key("position");
    write_vec3(w, c.position);
    w.end_object();
  }
  w.end_array();
  w.key("hmd");
  if (v.hmd)
    write_vec3(w, *v.hmd);
  else
    w.null();
  w.key("marks");
  // The marks are written hip, knee, shoulder, in sorted order, not in the listing order of
  // `serialize(BodyMarks)`.
  w.begin_object();
  w.key("hip");
  write_optional(w, v.marks.hip);
  w.key("knee");
  write_optional(w, v.marks.knee);
  w.key("shoulder");
  write_optional(w, v.marks.shoulder);
  w.end_object();
  w.key("measuring");
  if (!v.measuring) {
    w.null();
  } else if (auto mark = model::measured_mark(*v.measuring)) {
    w.begin_object();
    w.key("mark");
    w.string(model::name(*mark));
    w.end_object();
  } else {
    // Any kind that is neither floor nor height gives "arms", matching the default of the switch
    // above.
    w.string(*v.measuring == model::MeasureKind::floor    ? "floor"
             : *v.measuring == model::MeasureKind::height ? "height"
                                                          : "arms");
  }
  w.end_object();
}

void write_json(JsonWriter& w, const model::SourceStatus& v) {
  w.begin_object();
  w.key("connected");
  w.boolean(v.connected);
  // "message" comes before "name" here, as key order requires, although `serialize` lists them the
  // other way round.
  w.key("message");
  write_optional(w, v.message);
  w.key("name");
  write_optional(w, v.name);
  w.key("pairing");
  w.boolean(v.pairing);
  w.key("pairing_left");
  write_optional(w, v.pairing_left);
  w.key("stored");
  write_optional(w, v.stored);
  w.end_object();
}

void write_json(JsonWriter& w, const model::OutputStatus& v) {
  w.begin_object();
  // The keys are hmd, latency_ms, steamvr_connected, the sorted order of the `OutputStatus` dump.
  w.key("hmd");
  w.boolean(v.hmd);
  w.key("latency_ms");
  write_optional(w, v.latency_ms);
  w.key("steamvr_connected");
  w.boolean(v.steamvr_connected);
  w.end_object();
}

}  // namespace korvane::protocols::ui
