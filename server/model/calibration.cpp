/*
 * Builds default calibrations per role and exposes the calibration types' JSON reading and
 * writing. Each reader and writer forwards to a detail template from record_json, so the fields
 * and their layout are defined there.
 */
#include "server/model/calibration.h"

#include "server/model/record_json.h"

namespace korvane::model {

TrackerCalibration TrackerCalibration::for_role(TrackerRole role) {
  TrackerCalibration c;
  // Knees default to front mounting; every other role keeps the default-constructed calibration.
  if (role == TrackerRole::left_knee || role == TrackerRole::right_knee) c.mounting = MountingOrientation::front;
  return c;
}

TrackerCalibration& CalibrationStore::get_or_create(std::map<uint8_t, TrackerCalibration>& trackers, uint8_t id,
                                                    TrackerRole role) {
  auto it = trackers.find(id);
  // The role matters only when the id is new; an existing entry is returned unchanged even if the
  // role differs.
  if (it == trackers.end()) it = trackers.emplace(id, TrackerCalibration::for_role(role)).first;
  return it->second;
}

Result<TrackerCalibration> read_tracker_calibration(json::Reader& r) { return detail::read_as<TrackerCalibration>(r); }
Result<CalibrationStore> read_calibration_store(json::Reader& r) { return detail::read_as<CalibrationStore>(r); }
Result<CalibrationStore> parse_calibration_json(std::string_view text) {
  return detail::parse_file<CalibrationStore>(text);
}

void write_tracker_calibration(json::Writer& w, const TrackerCalibration& c) { detail::write_value(w, c); }
void write_calibration_store(json::Writer& w, const CalibrationStore& store) { detail::write_value(w, store); }
void write_tracker_calibration_compact(const TrackerCalibration& c, std::string& out) {
  detail::append_compact(c, out);
}
void write_calibration_store_compact(const CalibrationStore& store, std::string& out) {
  detail::append_compact(store, out);
}
Result<std::string> calibration_file_text(const CalibrationStore& store) { return detail::file_text(store); }

nlohmann::json to_value(const TrackerCalibration& c) { return detail::value_of(c); }
nlohmann::json to_value(const CalibrationStore& store) { return detail::value_of(store); }

}  // namespace korvane::model
