// Tracker packets and the input events made from them.
//
// A tracker's radio firmware builds a 16-byte packet that every receiver passes on unchanged;
// receivers add a few packets of their own (pairing status). `decode_tracker_packet` turns one packet
// into zero, one or two `InputEvent` values: it keeps no state, never fails and never allocates, so
// any number of receiver threads may call it at once. `InputEvent` is the one record in which all
// tracker input reaches the engine: the decoder makes five variants, the receiver registry the
// other two, and the simulated receiver makes events directly.
//
// Packet layout: byte 0 type, byte 1 the tracker id on its receiver, little-endian fields,
// quaternions as four Q15 values (x, y, z, w), accelerations as three int16 / 128.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/quat.h"
#include "server/model/tracker_fault.h"

namespace korvane::input {

inline constexpr size_t kPacketSize = 16;
using TrackerPacket = std::array<uint8_t, kPacketSize>;

// The fault and calibration-kind enumerations are the model's, shared with the views.
using model::CalibrationKind;
using model::kCalibrationKindNames;
using model::kTrackerFaultNames;
using model::TrackerFault;

// An ordered list of faults with room for every fault once: copying it never allocates.
class FaultList {
 public:
  FaultList() = default;
  FaultList(std::initializer_list<TrackerFault> faults) {
    for (auto f : faults) push_back(f);
  }
  // Ignored when the list is full.
  void push_back(TrackerFault f) {
    if (size_ < items_.size()) items_[size_++] = f;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TrackerFault* begin() const { return items_.data(); }
  const TrackerFault* end() const { return items_.data() + size_; }
  TrackerFault operator[](size_t i) const { return items_[i]; }
  friend bool operator==(const FaultList& a, const FaultList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<TrackerFault, kTrackerFaultNames.size()> items_{};
  uint8_t size_ = 0;
};

struct SensorCalibration {
  CalibrationKind kind = CalibrationKind::unknown;
  uint8_t count = 0;
  uint8_t age_min = 0;  // 255 is read by the engine as an unknown age
  friend bool operator==(const SensorCalibration&, const SensorCalibration&) = default;
};

// One orientation, already turned into the system's frame (see `apply_frame_rotation`).
struct Rotation {
  uint8_t id = 0;
  Quat rotation;
  std::optional<Vec3> accel{};  // raw / 128; the engine's consumers decide its unit
  friend bool operator==(const Rotation&, const Rotation&) = default;
};

struct Telemetry {
  uint8_t id = 0;
  std::optional<std::string> firmware{};  // "major.minor.patch": short enough never to allocate
  std::optional<FaultList> faults{};      // present (possibly empty) only from diagnostics packets
  std::optional<float> voltage{};         // volts
  std::optional<float> temperature{};     // degrees Celsius
  std::optional<int16_t> rssi{};          // dBm
  std::optional<uint8_t> battery{};       // percent, 0 to 100
  std::optional<bool> charging{};
  std::optional<SensorCalibration> sensor_calibration{};
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

// Radio link statistics of one tracker.
struct Link {
  uint8_t id = 0;
  uint16_t packets = 0;
  uint16_t late = 0;
  int16_t slot_error_us = 0;
  uint8_t slots = 0;
  uint8_t slot = 0;
  bool heard = false;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Registration {
  uint8_t id = 0;
  std::array<uint8_t, 6> mac{};  // in packet order
  friend bool operator==(const Registration&, const Registration&) = default;
};

// A receiver's pairing state; carries no tracker id.
struct PairingStatus {
  bool pairing = false;
  uint8_t stored = 0;
  uint16_t seconds_left = 0;
  friend bool operator==(const PairingStatus&, const PairingStatus&) = default;
};

// Display names of the connected receivers joined with " + ".
struct Receivers {
  std::string names;
  friend bool operator==(const Receivers&, const Receivers&) = default;
};

// Text shown while no receiver is connected.
struct SourceMessage {
  std::string message;
  friend bool operator==(const SourceMessage&, const SourceMessage&) = default;
};

// The variant order is part of the recording format: do not reorder.
using InputEvent = std::variant<Rotation, Telemetry, Link, Registration, PairingStatus, Receivers, SourceMessage>;

// The events of one packet: at most two, kept in place.
class PacketEvents {
 public:
  template <class T>
  T& emplace(T&& event) {
    return items_[size_++].template emplace<std::decay_t<T>>(std::forward<T>(event));
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const InputEvent& operator[](size_t i) const { return items_[i]; }
  InputEvent* begin() { return items_.data(); }
  InputEvent* end() { return items_.data() + size_; }
  const InputEvent* begin() const { return items_.data(); }
  const InputEvent* end() const { return items_.data() + size_; }

 private:
  std::array<InputEvent, 2> items_;
  uint8_t size_ = 0;
};

// Decodes the first 16 bytes of `bytes`; shorter input or an unknown type gives no event.
// Rotation comes before Telemetry where a packet gives both.
PacketEvents decode_tracker_packet(std::span<const uint8_t> bytes);

// Decodes every whole 16-byte packet of `bytes` in order and appends the events to `out`
// (a shorter remainder is ignored). Reusing `out` keeps the read loops free of allocation.
void decode_packets(std::span<const uint8_t> bytes, std::vector<InputEvent>& out);

// The quaternion of a packed rotation, before the frame rotation: a 10/11/11-bit vector whose
// direction is the axis and whose length times pi/2 is the half angle.
Quat unpack_packed_rotation(uint32_t packed);

// Turns a tracker orientation into the system's frame: F ⊗ q with F a turn of -90° about X. Not normalised.
Quat apply_frame_rotation(Quat q);

}  // namespace korvane::input
