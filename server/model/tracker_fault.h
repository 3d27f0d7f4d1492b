// What a tracker reports about itself in its diagnostics: fault flags and the kind of its last
// sensor calibration. One byte each; in JSON each value is its lower-case name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvane::model {

// The packet decoder produces imu to charge_failed; out_of_slot is the engine's own finding (the
// tracker keeps missing its radio slot).
enum class TrackerFault : uint8_t { imu, system, no_battery, charge_stalled, charge_failed, out_of_slot };

// Calibration codes outside the known ones read as unknown.
enum class CalibrationKind : uint8_t { gyro_auto, imu, six_side, mag, unknown };

// Names in number order.
inline constexpr std::array<std::string_view, 6> kTrackerFaultNames{
    "imu", "system", "no_battery", "charge_stalled", "charge_failed", "out_of_slot"};
inline constexpr std::array<std::string_view, 5> kCalibrationKindNames{"gyro_auto", "imu", "six_side", "mag",
                                                                       "unknown"};

constexpr std::string_view name(TrackerFault f) { return kTrackerFaultNames[static_cast<size_t>(f)]; }
constexpr std::string_view name(CalibrationKind k) { return kCalibrationKindNames[static_cast<size_t>(k)]; }

// JSON values carry the names.
void to_json(nlohmann::json& j, TrackerFault f);
void to_json(nlohmann::json& j, CalibrationKind k);

}  // namespace korvane::model
