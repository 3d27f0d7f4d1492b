/*
 * Checks the packet decoder against a table of raw packets and their expected events, using
 * expect_near so floats made by the decoder's own arithmetic may differ slightly. Further tests
 * pin the frame rotation and packed-rotation formulas bit for bit where the inputs are exact, show
 * decode_packets appending only whole packets to an existing vector, and check that fault and
 * calibration enumerations serialise by name.
 */
#include "server/input/packet.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvane::input {
namespace {

// The same single-precision constant the decoder uses, so the exact test repeats its arithmetic.
constexpr float kS = 0.70710677f;

// Floats made by the decoder's own arithmetic are compared loosely here; exactness of the
// formulas is checked separately where it matters.
void expect_near(const InputEvent& actual, const InputEvent& expected, const std::string& where) {
  // Matching indices first means the std::get calls below cannot throw.
  ASSERT_EQ(actual.index(), expected.index()) << where;
  auto near = [&](std::optional<float> a, std::optional<float> b) {
    ASSERT_EQ(a.has_value(), b.has_value()) << where;
    if (a) {
      EXPECT_NEAR(*a, *b, 1e-5f) << where;
    }
  };
  // Rotation components are compared within 1e-4. Acceleration is compared exactly, since int16 /
  // 128 is exact in float.
  if (auto* r = std::get_if<Rotation>(&actual)) {
    const auto& e = std::get<Rotation>(expected);
    EXPECT_EQ(r->id, e.id) << where;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r->rotation.array()[i], e.rotation.array()[i], 1e-4f) << where;
    ASSERT_EQ(r->accel.has_value(), e.accel.has_value()) << where;
    if (r->accel) {
      EXPECT_EQ(*r->accel, *e.accel) << where;
    }
  } else if (auto* t = std::get_if<Telemetry>(&actual)) {
    // Compares the two computed floats loosely, then copies the expected values over them so ==
    // can compare every other field exactly.
    auto a = *t, e = std::get<Telemetry>(expected);
    near(a.voltage, e.voltage);
    near(a.temperature, e.temperature);
    a.voltage = e.voltage;
    a.temperature = e.temperature;
    EXPECT_EQ(a, e) << where;
  } else {
    EXPECT_EQ(actual, expected) << where;
  }
}

// Zero-filled bytes of the given size with each listed (index, value) set. A repeated index keeps
// the last value.
std::vector<uint8_t> packet(std::initializer_list<std::pair<size_t, uint8_t>> bytes, size_t size = 16) {
  std::vector<uint8_t> p(size, 0);
  for (auto [i, v] : bytes) p[i] = v;
  return p;
}

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<InputEvent> expected;
};

TEST(DecodeTrackerPacket, Table) {
  // Bytes 8 and 9 (0x7FFF) give w ≈ 0.99997, close enough to the identity within the rotation
  // tolerance.
  const Quat turned_identity{-kS, 0, 0, kS};  // the identity after the frame rotation
  // Worked values: 0x0080 is acceleration 1.0 and 0xFF00 is -2.0. In the
  // packed-rotation-with-status case, bytes 5 to 8 read as 0x80100200, the zero vector, so the
  // rotation is the identity. Bytes 9 to 14 give 256/128 = 2, then 0, then 0xFF80 = -1. Voltage
  // 150 + 245 gives 3.95, and battery byte 50 is below 255, so charging stays false.
  const std::vector<Case> cases = {
      {"15 bytes are too short", packet({{0, 6}, {15 - 1, 9}}, 15), {}},
      {"17 bytes: the first 16 are read",
       packet({{0, 6}, {1, 3}, {15, 50}, {16, 99}}, 17),
       {Telemetry{.id = 3, .rssi = -50}}},
      {"rotation with acceleration, identity turned by the frame",
       packet({{0, 1}, {1, 2}, {8, 0xFF}, {9, 0x7F}, {10, 0x80}, {12, 0x00}, {13, 0xFF}}),
       {Rotation{2, turned_identity, Vec3{1.0f, -2.0f, 0.0f}}}},
      {"rotation without acceleration even with bytes 10-15 set",
       packet({{0, 4}, {1, 7}, {8, 0xFF}, {9, 0x7F}, {10, 1}, {12, 2}, {15, 3}}),
       {Rotation{7, turned_identity, std::nullopt}}},
      {"status without battery still has voltage, temperature, rssi",
       packet({{0, 0}, {1, 1}, {3, 185}, {4, 1}, {12, 0}, {13, 7}, {14, 2}, {15, 60}}),
       {Telemetry{.id = 1, .firmware = "0.7.2", .voltage = 4.30f, .temperature = -38.75f, .rssi = -60}}},
      {"status of zeros: firmware 0.0.0 and nothing else", packet({{0, 0}}), {Telemetry{.firmware = "0.0.0"}}},
      {"battery 5 percent below the charging voltage",
       packet({{0, 0}, {2, 0x85}, {3, 185}, {12, 10}, {13, 200}, {14, 255}}),
       {Telemetry{.firmware = "10.200.255", .voltage = 4.30f, .battery = 5, .charging = false}}},
      {"charging from 186",
       packet({{0, 0}, {2, 0x85}, {3, 186}}),
       {Telemetry{.firmware = "0.0.0", .voltage = 4.31f, .battery = 5, .charging = true}}},
      {"battery capped at 100",
       packet({{0, 0}, {2, 120}}),
       {Telemetry{.firmware = "0.0.0", .battery = 100, .charging = false}}},
      {"255 is full and charging whatever the voltage",
       packet({{0, 0}, {2, 255}, {4, 255}}),
       {Telemetry{.firmware = "0.0.0", .temperature = 88.25f, .battery = 100, .charging = true}}},
      {"packed rotation with status: rotation, then telemetry without firmware",
       packet({{0, 2},
               {1, 4},
               {2, 50},
               {3, 150},
               {5, 0x00},
               {6, 0x02},
               {7, 0x10},
               {8, 0x80},
               {9, 0x00},
               {10, 0x01},
               {13, 0x80},
               {14, 0xFF},
               {15, 70}}),
       {Rotation{4, turned_identity, Vec3{2.0f, 0.0f, -1.0f}},
        Telemetry{.id = 4, .voltage = 3.95f, .rssi = -70, .battery = 50, .charging = false}}},
      {"diagnostics: every fault in list order, other bits ignored",
       packet({{0, 3}, {1, 5}, {3, 0xFF}, {10, 0xFF}, {11, 2}, {12, 3}, {13, 200}, {15, 40}}),
       {Telemetry{.id = 5,
                  .faults = FaultList{TrackerFault::imu, TrackerFault::system, TrackerFault::no_battery,
                                      TrackerFault::charge_stalled, TrackerFault::charge_failed},
                  .rssi = -40,
                  .sensor_calibration = SensorCalibration{CalibrationKind::six_side, 2, 200}}}},
      {"diagnostics without faults: an empty list, kind code 0 unknown",
       packet({{0, 3}}),
       {Telemetry{.faults = FaultList{}, .sensor_calibration = SensorCalibration{CalibrationKind::unknown, 0, 0}}}},
      {"diagnostics kind code 9 is unknown",
       packet({{0, 3}, {12, 9}, {13, 255}}),
       {Telemetry{.faults = FaultList{}, .sensor_calibration = SensorCalibration{CalibrationKind::unknown, 0, 255}}}},
      {"keep-alive: telemetry with every field absent",
       packet({{0, 5}, {1, 9}, {2, 80}, {15, 30}}),
       {Telemetry{.id = 9}}},
      {"signal: the rssi alone", packet({{0, 6}, {1, 9}, {2, 80}, {15, 30}}), {Telemetry{.id = 9, .rssi = -30}}},
      {"packed rotation, then rssi-only telemetry (absent at 0)",
       packet({{0, 7}, {1, 6}, {2, 80}, {6, 0x02}, {7, 0x10}, {8, 0x80}}),
       {Rotation{6, turned_identity, Vec3{}}, Telemetry{.id = 6}}},
      {"pairing status ignores byte 1",
       packet({{0, 0xFC}, {1, 9}, {2, 0x03}, {3, 4}, {4, 0x2C}, {5, 0x01}}),
       {PairingStatus{true, 4, 300}}},
      {"link statistics with a negative slot error",
       packet({{0, 0xFD}, {1, 3}, {2, 0x10}, {3, 0x27}, {4, 5}, {6, 0xFF}, {7, 0xFF}, {8, 12}, {9, 4}, {10, 0x03}}),
       {Link{3, 10000, 5, -1, 12, 4, true}}},
      {"registration keeps the address in packet order",
       packet({{0, 0xFF}, {1, 2}, {2, 0xC3}, {3, 0xB2}, {4, 0xA1}, {5, 0xF6}, {6, 0xE5}, {7, 0xD4}}),
       {Registration{2, {0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0xD4}}}},
      {"type 8 is unknown", packet({{0, 8}}), {}},
      {"type 0xFB is unknown", packet({{0, 0xFB}}), {}},
      {"type 0xFE is unknown", packet({{0, 0xFE}}), {}},
  };
  for (const auto& c : cases) {
    auto events = decode_tracker_packet(c.bytes);
    // The size is asserted first, so indexing `expected` stays in range.
    ASSERT_EQ(events.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) expect_near(events[i], c.expected[i], c.name);
  }
}

TEST(DecodeTrackerPacket, FrameRotationFollowsTheFormulaExactly) {
  // Q15 (0.5, -0.25, 0.125, 0.75): the fixed frame turn in its expanded single-precision form.
  auto events = decode_tracker_packet(packet({{0, 4}, {3, 0x40}, {5, 0xE0}, {7, 0x10}, {9, 0x60}}));
  ASSERT_EQ(events.size(), 1u);
  Quat q{0.5f, -0.25f, 0.125f, 0.75f};
  EXPECT_EQ(std::get<Rotation>(events[0]).rotation,
            (Quat{kS * (q.x - q.w), kS * (q.y + q.z), kS * (q.z - q.y), kS * (q.w + q.x)}));
}

TEST(UnpackPackedRotation, ZeroVectorIsIdentityAndFullLengthIsHalfTurn) {
  EXPECT_EQ(unpack_packed_rotation(0x80100200), Quat::identity());
  // vx = -1, vy = vz = 0: a half turn about -X.
  Quat half = unpack_packed_rotation(0x80100000);
  EXPECT_NEAR(half.x, -1.0f, 1e-5f);
  EXPECT_EQ(half.y, 0.0f);
  EXPECT_EQ(half.z, 0.0f);
  EXPECT_NEAR(half.w, 0.0f, 1e-5f);
  // A quarter of the way along +Y (vy = 0.5): a turn of 90 degrees about +Y.
  Quat quarter = unpack_packed_rotation((1536u << 10) | (1024u << 21) | 512u);
  EXPECT_EQ(quarter.x, 0.0f);
  EXPECT_NEAR(quarter.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_EQ(quarter.z, 0.0f);
  EXPECT_NEAR(quarter.w, std::sqrt(0.5f), 1e-5f);
}

TEST(DecodePackets, CutsWholePacketsAndAppends) {
  // 40 bytes hold two whole packets and an 8-byte remainder.
  std::vector<uint8_t> run(40, 0);
  run[0] = 6, run[1] = 1, run[15] = 10;  // signal
  run[16] = 7, run[17] = 2;              // packed rotation: two events
  run[32] = 6;                           // an incomplete third packet is ignored
  // The existing entry shows decode_packets appends instead of clearing.
  std::vector<InputEvent> out{SourceMessage{"kept"}};
  decode_packets(run, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], InputEvent(SourceMessage{"kept"}));
  EXPECT_EQ(out[1], InputEvent(Telemetry{.id = 1, .rssi = -10}));
  EXPECT_EQ(std::get<Rotation>(out[2]).id, 2);
  EXPECT_EQ(out[3], InputEvent(Telemetry{.id = 2}));
}

TEST(EnumerationNames, WrittenByName) {
  // Relies on the enumeration's values running from 0 in the same order as its name table.
  for (size_t i = 0; i < kTrackerFaultNames.size(); ++i) {
    auto f = static_cast<TrackerFault>(i);
    EXPECT_EQ(nlohmann::json(f), nlohmann::json(kTrackerFaultNames[i]));
  }
  EXPECT_EQ(nlohmann::json(TrackerFault::charge_stalled).dump(), "\"charge_stalled\"");
  EXPECT_EQ(nlohmann::json(CalibrationKind::six_side).dump(), "\"six_side\"");
}

}  // namespace
}  // namespace korvane::input
