/*
 * Converts fault flags and calibration kinds to JSON by using their lower-case names.
 */
#include "server/model/tracker_fault.h"

#include <nlohmann/json.hpp>

namespace korvane::model {

void to_json(nlohmann::json& j, TrackerFault f) { j = name(f); }
void to_json(nlohmann::json& j, CalibrationKind k) { j = name(k); }

}  // namespace korvane::model
