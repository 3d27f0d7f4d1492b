/*
 * Turns 16-byte tracker packets into input events. decode_into reads little-endian fields,
 * switches on the type byte and hands each event to a sink. It makes at most two events per
 * packet, with Rotation before Telemetry. decode_tracker_packet collects one packet's events into
 * the fixed two-slot PacketEvents. decode_packets runs decode_into over each whole 16-byte packet
 * of a longer buffer and appends to a caller's vector. The two orientation helpers convert raw Q15
 * quaternions and packed rotations into the system's frame in single precision.
 */
#include "server/input/packet.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace korvane::input {
namespace {

// Low byte first. Callers use offsets within the first 16 bytes, which decode_into has already
// checked are present.
uint16_t u16_at(std::span<const uint8_t> p, size_t i) { return static_cast<uint16_t>(p[i] | (p[i + 1] << 8)); }
// The cast reads the value as two's complement, so 0xFFFF gives -1.
int16_t i16_at(std::span<const uint8_t> p, size_t i) { return static_cast<int16_t>(u16_at(p, i)); }
uint32_t u32_at(std::span<const uint8_t> p, size_t i) {
  return static_cast<uint32_t>(p[i]) | (static_cast<uint32_t>(p[i + 1]) << 8) |
         (static_cast<uint32_t>(p[i + 2]) << 16) | (static_cast<uint32_t>(p[i + 3]) << 24);
}

// Reads x, y, z, w at `at`, `at`+2, `at`+4 and `at`+6 as int16 / 32768, so 0x4000 is 0.5 and
// 0x8000 is -1, then applies the frame rotation.
Quat q15_quat(std::span<const uint8_t> p, size_t at) {
  constexpr float scale = 1.0f / 32768.0f;
  return apply_frame_rotation({static_cast<float>(i16_at(p, at)) * scale, static_cast<float>(i16_at(p, at + 2)) * scale,
                               static_cast<float>(i16_at(p, at + 4)) * scale,
                               static_cast<float>(i16_at(p, at + 6)) * scale});
}

Vec3 accel_at(std::span<const uint8_t> p, size_t at) {
  // Equal to 1/128, exact in float: a raw 128 gives 1.0 and -256 gives -2.0.
  constexpr float scale = 0.0078125f;
  return {static_cast<float>(i16_at(p, at)) * scale, static_cast<float>(i16_at(p, at + 2)) * scale,
          static_cast<float>(i16_at(p, at + 4)) * scale};
}

std::optional<int16_t> rssi_at(std::span<const uint8_t> p) {
  // A zero byte means no reading. Otherwise the byte is negated, so 60 gives -60.
  if (p[15] == 0) return std::nullopt;
  return static_cast<int16_t>(-static_cast<int16_t>(p[15]));
}

// Status bytes 2-4 shared by the status and packed-rotation-with-status packets.
void read_status(std::span<const uint8_t> p, Telemetry& t) {
  uint8_t b = p[2], v = p[3], temp = p[4];
  // 255 means full and charging whatever the voltage byte says.
  if (b == 255) {
    t.battery = 100;
    t.charging = true;
  } else if (b != 0) {
    // Only the low 7 bits count, capped at 100: 0x85 gives 5 and 120 gives 100.
    t.battery = static_cast<uint8_t>(std::min(b & 0x7F, 100));
    t.charging = v >= 186;  // 4.31 V and above means the charger is on
  }
  // Zero means absent. Otherwise volts are (v + 245) / 100, so 185 gives 4.30 and 150 gives 3.95.
  if (v != 0) t.voltage = static_cast<float>(v + 245) / 100.0f;
  // Zero means absent. Otherwise (t - 128.5) / 2 + 25, so 1 gives -38.75 and 255 gives 88.25.
  if (temp != 0) t.temperature = (static_cast<float>(temp) - 128.5f) * 0.5f + 25.0f;
}

// "major.minor.patch" without padding; written by hand because this runs for every status packet.
std::string firmware_text(uint8_t major, uint8_t minor, uint8_t patch) {
  // At most three 3-digit numbers and two dots, which is 11 characters.
  char buf[12];
  size_t n = 0;
  auto put = [&](uint8_t v) {
    // Writes digits without leading zeros: 200 gives "200", 10 gives "10" and 7 gives "7".
    if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
    buf[n++] = static_cast<char>('0' + v % 10);
  };
  put(major);
  buf[n++] = '.';
  put(minor);
  buf[n++] = '.';
  put(patch);
  return std::string(buf, n);
}

CalibrationKind calibration_kind_from_code(uint8_t code) {
  switch (code) {
    case 1:
      return CalibrationKind::gyro_auto;
    case 2:
      return CalibrationKind::imu;
    case 3:
      return CalibrationKind::six_side;
    case 4:
      return CalibrationKind::mag;
    default:
      return CalibrationKind::unknown;
  }
}

FaultList faults_at(std::span<const uint8_t> p) {
  struct Bit {
    uint8_t byte, mask;
    TrackerFault fault;
  };
  static constexpr Bit bits[] = {{3, 0x01, TrackerFault::imu},
                                 {3, 0x04, TrackerFault::system},
                                 {10, 0x01, TrackerFault::no_battery},
                                 {10, 0x02, TrackerFault::charge_stalled},
                                 {10, 0x04, TrackerFault::charge_failed}};
  FaultList faults;
  // Faults come out in table order whatever their byte positions. Bits missing from the table are
  // ignored.
  for (const auto& b : bits)
    if (p[b.byte] & b.mask) faults.push_back(b.fault);
  return faults;
}

// Shared by the single-packet and run decoders: `sink` receives each event as it is made.
template <class Sink>
void decode_into(std::span<const uint8_t> p, Sink&& sink) {
  // Anything past the first 16 bytes is never read, because every index below is at most 15.
  if (p.size() < kPacketSize) return;
  const uint8_t id = p[1];
  switch (p[0]) {
    case 0: {
      Telemetry t{.id = id};
      read_status(p, t);
      t.firmware = firmware_text(p[12], p[13], p[14]);
      t.rssi = rssi_at(p);
      sink(std::move(t));
      break;
    }
    case 1:
      sink(Rotation{id, q15_quat(p, 2), accel_at(p, 10)});
      break;
    case 2: {
      // Bytes 5 to 8 hold the packed rotation, 9 to 14 the acceleration, 2 to 4 the status and 15
      // the rssi. The status form has no firmware field.
      sink(Rotation{id, apply_frame_rotation(unpack_packed_rotation(u32_at(p, 5))), accel_at(p, 9)});
      Telemetry t{.id = id};
      read_status(p, t);
      t.rssi = rssi_at(p);
      sink(std::move(t));
      break;
    }
    case 3: {
      Telemetry t{.id = id};
      t.faults = faults_at(p);
      t.rssi = rssi_at(p);
      // Byte 12 selects the kind, byte 11 is the count and byte 13 is the age.
      t.sensor_calibration = SensorCalibration{calibration_kind_from_code(p[12]), p[11], p[13]};
      sink(std::move(t));
      break;
    }
    case 4:
      sink(Rotation{id, q15_quat(p, 2), std::nullopt});
      break;
    case 5:
      sink(Telemetry{.id = id});
      break;
    case 6:
      sink(Telemetry{.id = id, .rssi = rssi_at(p)});
      break;
    case 7:
      sink(Rotation{id, apply_frame_rotation(unpack_packed_rotation(u32_at(p, 5))), accel_at(p, 9)});
      sink(Telemetry{.id = id, .rssi = rssi_at(p)});
      break;
    case 0xFC:
      // Carries no tracker id: bit 0 of byte 2 is the pairing flag, byte 3 the stored count and
      // bytes 4 and 5 the seconds left.
      sink(PairingStatus{(p[2] & 1) != 0, p[3], u16_at(p, 4)});
      break;
    case 0xFD:
      sink(Link{id, u16_at(p, 2), u16_at(p, 4), i16_at(p, 6), p[8], p[9], (p[10] & 1) != 0});
      break;
    case 0xFF:
      sink(Registration{id, {p[2], p[3], p[4], p[5], p[6], p[7]}});
      break;
    // Unknown types produce no event.
    default:
      break;
  }
}

}  // namespace

Quat apply_frame_rotation(Quat q) {
  // 1/√2. The identity (0, 0, 0, 1) becomes (-s, 0, 0, s).
  constexpr float s = 0.70710677f;
  return {s * (q.x - q.w), s * (q.y + q.z), s * (q.z - q.y), s * (q.w + q.x)};
}

Quat unpack_packed_rotation(uint32_t a) {
  // Every step in single precision, in this order: results are compared bit for bit.
  float vx = static_cast<float>(a & 0x3FF) * 0.0009765625f * 2.0f - 1.0f;
  float vy = static_cast<float>((a >> 10) & 0x7FF) * 0.00048828125f * 2.0f - 1.0f;
  float vz = static_cast<float>(a >> 21) * 0.00048828125f * 2.0f - 1.0f;
  float m = vx * vx + vy * vy + vz * vz;
  float d = 1.0f / std::sqrt(m + 1e-6f);  // the 1e-6 keeps the zero vector finite
  // h is m·(π/2)/√m, which is about the length times π/2. k is sin(h) divided by the length. For
  // vx = -1 this gives h ≈ π/2 and a quaternion ≈ (-1, 0, 0, 0). The zero vector gives h = 0, k =
  // 0 and w = 1.
  float h = m * 1.5707964f * d;
  float k = std::sin(h) * d;
  return {k * vx, k * vy, k * vz, std::cos(h)};
}

PacketEvents decode_tracker_packet(std::span<const uint8_t> bytes) {
  PacketEvents events;
  // PacketEvents has room for two events, which is the most decode_into makes for one packet.
  decode_into(bytes, [&](auto&& e) { events.emplace(std::move(e)); });
  return events;
}

void decode_packets(std::span<const uint8_t> bytes, std::vector<InputEvent>& out) {
  // The bound stops before a partial packet: 40 bytes decode at offsets 0 and 16, and the 8 bytes
  // from 32 are skipped.
  for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize)
    decode_into(bytes.subspan(at, kPacketSize), [&](auto&& e) { out.emplace_back(std::move(e)); });
}

}  // namespace korvane::input
