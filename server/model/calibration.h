// Per-tracker calibration and the store that holds them all (calibration.json).
//
// A tracker's raw rotation becomes a body rotation only through its calibration: the side and
// angle it is worn at, five correction quaternions and the reset flags. Values are kept exactly as
// read: reading neither normalises a quaternion nor checks a range.
//
// JSON: an object (or positional array) of the eleven fields in declared order; the store is
// {"trackers": {id: record}, "parked": {address: record}}, "parked" left out when empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/quat.h"
#include "server/model/roles.h"

namespace korvane::model {

struct TrackerCalibration {
  MountingOrientation mounting = MountingOrientation::back;
  // Explicit mounting angle in degrees; when present it takes the place of the side's angle.
  std::optional<float> mounting_angle;
  Quat attachment;
  Quat heading;
  Quat mount_fix;
  Quat reference;
  // The raw rotation of the last full reset, kept so that a change of mounting can redo it.
  Quat reset_raw;
  bool has_full_reset = false;
  bool has_mounting_reset = false;
  // Correction and tilt in degrees found by the last successful mounting detection.
  std::optional<std::pair<float, float>> last_mounting;
  // Mounting angle in degrees implied by the last mounting detection.
  std::optional<float> detected_angle;

  // The record a tracker gets before its first reset: knees are worn on the front, the rest on
  // the back; identity corrections, no flags, nothing optional.
  static TrackerCalibration for_role(TrackerRole role);

  friend bool operator==(const TrackerCalibration&, const TrackerCalibration&) = default;
};

struct CalibrationStore {
  // By tracker id, ascending.
  std::map<uint8_t, TrackerCalibration> trackers;
  // Calibrations of trackers whose id another tracker took, by the displaced tracker's radio
  // address, until it registers again.
  std::map<std::string, TrackerCalibration> parked;

  // The record of tracker `id` in `trackers`, inserted first as TrackerCalibration::for_role(role)
  // when the id has none. `role` only decides a new record's mounting side. The reference stays
  // valid until that entry is erased.
  static TrackerCalibration& get_or_create(std::map<uint8_t, TrackerCalibration>& trackers, uint8_t id,
                                           TrackerRole role);
  TrackerCalibration& get_or_create(uint8_t id, TrackerRole role) { return get_or_create(trackers, id, role); }

  friend bool operator==(const CalibrationStore&, const CalibrationStore&) = default;
};

// Readers of stored JSON. Errors carry the reader's text ("missing field `attachment`",
// "invalid length 3, expected an array of length 4", ...).
Result<TrackerCalibration> read_tracker_calibration(json::Reader& r);
Result<CalibrationStore> read_calibration_store(json::Reader& r);
// A whole calibration.json text: one store and nothing but white space after it.
Result<CalibrationStore> parse_calibration_json(std::string_view text);

// Writers: the writer's style gives the file form (pretty) or the compact form.
void write_tracker_calibration(json::Writer& w, const TrackerCalibration& c);
void write_calibration_store(json::Writer& w, const CalibrationStore& store);
// Compact forms appended to `out`: the recording's first event, the learned-state fingerprint.
// A float that is not finite is written as null.
void write_tracker_calibration_compact(const TrackerCalibration& c, std::string& out);
void write_calibration_store_compact(const CalibrationStore& store, std::string& out);
// The text of calibration.json. Fails, naming the field, when a number is not finite: the file
// would hold a null that its reader refuses.
Result<std::string> calibration_file_text(const CalibrationStore& store);

// Value forms: floats widened to double, non-finite ones null, map keys as text.
nlohmann::json to_value(const TrackerCalibration& c);
nlohmann::json to_value(const CalibrationStore& store);

}  // namespace korvane::model
