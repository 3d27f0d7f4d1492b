#include "server/protocols/ui/views_json.h"

#include <cmath>

namespace korvane::protocols::ui {
namespace {

using nlohmann::json;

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

json vec3_value(Vec3 p) { return json::array({f32_value(p.x), f32_value(p.y), f32_value(p.z)}); }

}  // namespace

json f32_value(float x) {
  if (!std::isfinite(x)) return nullptr;
  return static_cast<double>(x);  // widening: every float is exactly a double
}

json serialize(const model::TrackerView& v) {
  json faults = json::array();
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
  j["hmd"] = v.hmd ? vec3_value(*v.hmd) : json(nullptr);
  j["controllers"] = std::move(controllers);
  j["measuring"] = v.measuring ? serialize(*v.measuring) : json(nullptr);
  j["marks"] = serialize(v.marks);
  return j;
}

json serialize(const model::ControllerView& v) {
  return {{"hand", model::name(v.hand)}, {"position", vec3_value(v.position)}};
}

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
  out.get_ref<json::array_t&>().reserve(views.size());
  for (const auto& v : views) out.push_back(serialize(v));
  return out;
}

}  // namespace korvane::protocols::ui
