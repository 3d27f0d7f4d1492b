// JSON values of the "frame" and "state" views.
//
// Each record becomes an object with one member per field, named as the field; nlohmann's object
// keeps its members sorted by key, which is the order the messages need. An absent optional is
// null; a 32-bit float is the equal 64-bit number (0.1f shows as 0.10000000149011612), and null
// when it is not finite, also inside the rotation and position arrays, which keep their length;
// enumerations are their names. None of the writers fails.
#pragma once

#include <concepts>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "server/model/views.h"

namespace korvane::protocols::ui {

nlohmann::json serialize(const model::TrackerView& v);
nlohmann::json serialize(const model::SensorCalibrationView& v);
nlohmann::json serialize(const model::RadioView& v);
nlohmann::json serialize(const model::MountingRead& v);
nlohmann::json serialize(const model::DevicesView& v);
nlohmann::json serialize(const model::ControllerView& v);
nlohmann::json serialize(const model::BodyMarks& v);
nlohmann::json serialize(const model::SourceStatus& v);
nlohmann::json serialize(const model::OutputStatus& v);

// Enumerations: their name strings; a mark measurement is {"mark": "<mark>"}.
nlohmann::json serialize(model::TrackerFault v);
nlohmann::json serialize(model::CalibrationKind v);
nlohmann::json serialize(model::BodyMark v);
nlohmann::json serialize(model::MeasureKind v);

// An array of tracker views, in the order given ("trackers" of "frame").
nlohmann::json serialize(const std::vector<model::TrackerView>& views);

// A 32-bit float as a JSON number, or null when it is not finite.
nlohmann::json f32_value(float x);

// The same texts written straight into a compact `json::Writer`, without building a value first
// (the main loop writes "frame" and "state" this way). Byte for byte the dump of the value that
// `serialize` returns, text that is not valid UTF-8 repaired the same way.
void write_json(json::Writer& w, const model::TrackerView& v);
void write_json(json::Writer& w, const model::SensorCalibrationView& v);
void write_json(json::Writer& w, const model::RadioView& v);
void write_json(json::Writer& w, const model::MountingRead& v);
void write_json(json::Writer& w, const std::vector<model::TrackerView>& views);
void write_json(json::Writer& w, const model::DevicesView& v);
void write_json(json::Writer& w, const model::SourceStatus& v);
void write_json(json::Writer& w, const model::OutputStatus& v);
// A 32-bit float as its equal double, null when not finite.
inline void write_f32(json::Writer& w, float x) { w.f64(static_cast<double>(x)); }
// 32-bit floats as an array, each as write_f32 writes it.
inline void write_f32_array(json::Writer& w, std::same_as<float> auto... xs) {
  w.f64_array({static_cast<double>(xs)...});
}
// A position [x, y, z] and a rotation [x, y, z, w], as write_f32_array writes them.
inline void write_vec3(json::Writer& w, Vec3 v) { write_f32_array(w, v.x, v.y, v.z); }
inline void write_quat(json::Writer& w, Quat q) { write_f32_array(w, q.x, q.y, q.z, q.w); }

}  // namespace korvane::protocols::ui
