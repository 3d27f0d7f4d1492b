// The records that the "frame" and "state" messages show: filled by the engine and the message
// builders, written as JSON by the UI port (server/protocols/ui/views_json.h).
//
// Angles are degrees, lengths metres, times whole seconds unless a field says otherwise. An absent
// optional is shown as null.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/quat.h"
#include "server/model/command.h"
#include "server/model/roles.h"
#include "server/model/tracker_fault.h"

namespace korvane::model {

// The body measurement in progress: a mark (the `BodyMark` of the same number), or the floor, the
// height or the arms.
enum class MeasureKind : uint8_t { knee_mark, hip_mark, shoulder_mark, floor, height, arms };

constexpr MeasureKind measure_mark(BodyMark m) { return static_cast<MeasureKind>(m); }
// The mark a measurement takes; none for floor, height and arms.
constexpr std::optional<BodyMark> measured_mark(MeasureKind k) {
  if (k > MeasureKind::shoulder_mark) return std::nullopt;
  return static_cast<BodyMark>(k);
}

// The last sensor calibration a tracker reported.
struct SensorCalibrationView {
  CalibrationKind kind = CalibrationKind::unknown;
  // Whole seconds since the calibration; absent when the tracker reported its age as unknown.
  std::optional<uint32_t> seconds_ago;
  friend bool operator==(const SensorCalibrationView&, const SensorCalibrationView&) = default;
};

// The two angles of the last mounting measurement, in degrees.
struct MountingRead {
  float correction = 0.0f;
  float tilt = 0.0f;
  friend bool operator==(const MountingRead&, const MountingRead&) = default;
};

// Radio slot statistics of one tracker.
struct RadioView {
  uint8_t slots = 0;  // radio slots of the receiver
  uint8_t slot = 0;   // the tracker's slot
  int16_t slot_error_us = 0;
  float late_per_s = 0.0f;  // over the engine's last statistics interval
  uint16_t late_total = 0;  // as counted by the receiver
  bool synced = false;
  friend bool operator==(const RadioView&, const RadioView&) = default;
};

// A tracker keeps its slot while its timing error is below 151 us in magnitude. The magnitude is
// taken in a wider type, so -32768 is 32768 and not synced.
constexpr bool slot_synced(int16_t slot_error_us) { return std::abs(int32_t{slot_error_us}) < 151; }

// One tracker in "frame".
struct TrackerView {
  uint8_t id = 0;
  std::string name;
  TrackerRole role = TrackerRole::generic;
  bool active = false;             // sent a sample less than 5 s ago
  Quat rotation;                   // calibrated (raw without a calibration record)
  float rate = 0.0f;               // samples per second
  std::optional<uint8_t> battery;  // percent
  std::optional<bool> charging;
  std::optional<float> voltage;      // volts
  std::optional<float> temperature;  // degrees Celsius
  std::optional<int16_t> rssi;       // dBm
  std::optional<std::string> firmware;
  std::vector<TrackerFault> faults;
  std::optional<SensorCalibrationView> sensor_calibration;
  std::optional<std::string> mac;    // "AA:BB:CC:DD:EE:FF"
  bool calibrated = false;           // the calibration holds a full reset
  bool mounting_calibrated = false;  // ... and a mounting reset
  MountingOrientation mounting = MountingOrientation::back;
  float mounting_angle = 0.0f;
  std::optional<MountingRead> mounting_read;
  float drift_correction = 0.0f;  // degrees
  std::optional<ReferenceDevice> reference;
  std::optional<uint16_t> latency_ms;
  bool needs_reset = false;
  std::array<float, 2> learned_mounting{0.0f, 0.0f};  // hinge heading, around; degrees
  std::optional<RadioView> radio;
  friend bool operator==(const TrackerView&, const TrackerView&) = default;
};

struct ControllerView {
  Hand hand = Hand::unknown;
  Vec3 position;
  friend bool operator==(const ControllerView&, const ControllerView&) = default;
};

// Measured heights of the body marks, in metres above the floor; absent until measured.
struct BodyMarks {
  std::optional<float> knee{};
  std::optional<float> hip{};
  std::optional<float> shoulder{};
  friend bool operator==(const BodyMarks&, const BodyMarks&) = default;
};

// The SteamVR devices in "frame".
struct DevicesView {
  std::optional<Vec3> hmd;  // while the headset pose is fresh
  std::vector<ControllerView> controllers;
  std::optional<MeasureKind> measuring;
  BodyMarks marks;
  friend bool operator==(const DevicesView&, const DevicesView&) = default;
};

// The receiver side in "state".
struct SourceStatus {
  bool connected = false;
  std::optional<std::string> name;     // display names of the connected receivers
  std::optional<std::string> message;  // why none is connected
  bool pairing = false;
  std::optional<uint16_t> pairing_left;  // seconds
  std::optional<uint8_t> stored;         // trackers stored on the receivers
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// The SteamVR link in "state".links.
struct OutputStatus {
  bool steamvr_connected = false;
  bool hmd = false;
  std::optional<uint16_t> latency_ms;
  friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

}  // namespace korvane::model
