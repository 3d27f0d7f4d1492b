// What a tracker reports about itself in its diagnostics: fault flags and the kind of its last
// sensor calibration. One byte each; in JSON each value is its lower-case name.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/enum_names.h"

namespace korvane::model {

// The packet decoder produces imu to charge_failed; out_of_slot is the engine's own finding (the
// tracker keeps missing its radio slot).
enum class TrackerFault : uint8_t { imu, system, no_battery, charge_stalled, charge_failed, out_of_slot };

// Calibration codes outside the known ones read as unknown.
enum class CalibrationKind : uint8_t { gyro_auto, imu, six_side, mag, unknown };

// Names in number order.
inline constexpr auto kTrackerFaultNames = enum_names<TrackerFault::out_of_slot>(
    {"imu", "system", "no_battery", "charge_stalled", "charge_failed", "out_of_slot"});
inline constexpr auto kCalibrationKindNames =
    enum_names<CalibrationKind::unknown>({"gyro_auto", "imu", "six_side", "mag", "unknown"});

constexpr std::string_view name(TrackerFault f) { return kTrackerFaultNames[f]; }
constexpr std::string_view name(CalibrationKind k) { return kCalibrationKindNames[k]; }

// JSON values carry the names.
void to_json(nlohmann::json& j, TrackerFault f);
void to_json(nlohmann::json& j, CalibrationKind k);

}  // namespace korvane::model
