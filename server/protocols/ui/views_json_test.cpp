/*
 * Pins the exact dump of `serialize` for a bare tracker view, for a fully filled one, and for a
 * table of small records and enumeration values. The expected strings show the keys in ascending
 * order, null for empty optionals and for non-finite floats, floats widened to their exact double,
 * and enumerations as names.
 */
#include "server/protocols/ui/views_json.h"

#include <limits>

#include <gtest/gtest.h>

namespace korvane::protocols::ui {
namespace {

using namespace model;

// A quiet NaN, used to check that a non-finite float becomes null inside arrays and optionals.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Besides the set fields, the expected text fixes what an untouched TrackerView dumps as. Mounting
// is "back", role is "generic", rotation is [0.0,0.0,0.0,1.0], and every optional is null.
TEST(ViewsJson, TrackerWithNothingReported) {
  TrackerView v;
  v.name = "Tracker 1";
  v.active = true;
  v.rate = 100.0f;
  EXPECT_EQ(serialize(v).dump(),
            R"({"active":true,"battery":null,"calibrated":false,"charging":null,"drift_correction":0.0,)"
            R"("faults":[],"firmware":null,"id":0,"latency_ms":null,"learned_mounting":[0.0,0.0],"mac":null,)"
            R"("mounting":"back","mounting_angle":0.0,"mounting_calibrated":false,"mounting_read":null,)"
            R"("name":"Tracker 1","needs_reset":false,"radio":null,"rate":100.0,"reference":null,"role":"generic",)"
            R"("rotation":[0.0,0.0,0.0,1.0],"rssi":null,"sensor_calibration":null,"temperature":null,"voltage":null})");
}

// Every optional is filled. The rotation checks widening (0.1f), null for NaN and for infinity,
// and that -0.0f keeps its sign.
TEST(ViewsJson, TrackerWithEverything) {
  TrackerView v;
  v.id = 255;
  // The embedded quotes check that the name is escaped as \".
  v.name = "Tobillo \"izq\"";
  v.role = TrackerRole::left_ankle;
  v.active = true;
  v.rotation = {0.1f, kNaN, -0.0f, std::numeric_limits<float>::infinity()};
  v.rate = 99.5f;
  v.battery = 87;
  v.charging = false;
  v.voltage = 3.9f;
  v.temperature = -4.5f;
  v.rssi = -70;
  v.firmware = "1.2.3";
  v.faults = {TrackerFault::no_battery, TrackerFault::out_of_slot};
  v.sensor_calibration = SensorCalibrationView{CalibrationKind::gyro_auto, 120};
  v.mac = "AA:BB:CC:DD:EE:FF";
  v.calibrated = true;
  v.mounting_calibrated = true;
  v.mounting = MountingOrientation::left;
  v.mounting_angle = 100.0f;
  v.mounting_read = MountingRead{-3.25f, 12.5f};
  v.drift_correction = 1.5f;
  v.reference = ReferenceDevice::controller;
  v.latency_ms = 42;
  v.needs_reset = true;
  v.learned_mounting = {kNaN, 2.0f};
  // The expected text below records slot_synced(-151) as false. The RadioView case in SmallRecords
  // records slot_synced(150) as true.
  v.radio = RadioView{4, 2, -151, 0.25f, 65535, slot_synced(-151)};
  EXPECT_EQ(serialize(v).dump(),
            R"({"active":true,"battery":87,"calibrated":true,"charging":false,"drift_correction":1.5,)"
            R"("faults":["no_battery","out_of_slot"],"firmware":"1.2.3","id":255,"latency_ms":42,)"
            R"("learned_mounting":[null,2.0],"mac":"AA:BB:CC:DD:EE:FF","mounting":"left","mounting_angle":100.0,)"
            R"("mounting_calibrated":true,"mounting_read":{"correction":-3.25,"tilt":12.5},)"
            R"("name":"Tobillo \"izq\"","needs_reset":true,)"
            R"("radio":{"late_per_s":0.25,"late_total":65535,"slot":2,"slot_error_us":-151,"slots":4,"synced":false},)"
            R"("rate":99.5,"reference":"controller","role":"left_ankle",)"
            R"("rotation":[0.10000000149011612,null,-0.0,null],"rssi":-70,)"
            R"("sensor_calibration":{"kind":"gyro_auto","seconds_ago":120},"temperature":-4.5,)"
            R"("voltage":3.9000000953674316})");
  // The vector overload gives one array element per view, in order.
  EXPECT_EQ(serialize(std::vector<TrackerView>{v, v}).size(), 2u);
}

TEST(ViewsJson, SmallRecords) {
  // Each value is built when the table is made; the loop below dumps each one and compares it with
  // its expected text.
  const struct {
    nlohmann::json value;
    const char* text;
  } cases[] = {
      {serialize(SensorCalibrationView{CalibrationKind::six_side, std::nullopt}),
       R"({"kind":"six_side","seconds_ago":null})"},
      {serialize(BodyMarks{.hip = 0.93f}), R"({"hip":0.9300000071525574,"knee":null,"shoulder":null})"},
      {serialize(ControllerView{Hand::unknown, {1.0f, 0.5f, kNaN}}), R"({"hand":"unknown","position":[1.0,0.5,null]})"},
      {serialize(MeasureKind::hip_mark), R"({"mark":"hip"})"},
      {serialize(MeasureKind::floor), R"("floor")"},
      {serialize(MeasureKind::height), R"("height")"},
      {serialize(MeasureKind::arms), R"("arms")"},
      {serialize(TrackerFault::charge_stalled), R"("charge_stalled")"},
      {serialize(CalibrationKind::unknown), R"("unknown")"},
      {serialize(BodyMark::shoulder), R"("shoulder")"},
      {serialize(DevicesView{}), R"({"controllers":[],"hmd":null,"marks":{"hip":null,"knee":null,"shoulder":null},)"
                                 R"("measuring":null})"},
      {serialize(DevicesView{
           {{0.0f, 1.5f, -0.25f}}, {{Hand::right, {0.0f, 1.0f, 0.0f}}}, MeasureKind::knee_mark, {.knee = 0.5f}}),
       R"({"controllers":[{"hand":"right","position":[0.0,1.0,0.0]}],"hmd":[0.0,1.5,-0.25],)"
       R"("marks":{"hip":null,"knee":0.5,"shoulder":null},"measuring":{"mark":"knee"}})"},
      {serialize(SourceStatus{}),
       R"({"connected":false,"message":null,"name":null,"pairing":false,"pairing_left":null,"stored":null})"},
      {serialize(SourceStatus{true, "Receptor 1 + Receptor 2", std::nullopt, true, 30, 5}),
       R"({"connected":true,"message":null,"name":"Receptor 1 + Receptor 2","pairing":true,"pairing_left":30,)"
       R"("stored":5})"},
      {serialize(OutputStatus{true, false, 12}), R"({"hmd":false,"latency_ms":12,"steamvr_connected":true})"},
      {serialize(OutputStatus{}), R"({"hmd":false,"latency_ms":null,"steamvr_connected":false})"},
      {serialize(RadioView{8, 0, 150, 0.0f, 0, slot_synced(150)}),
       R"({"late_per_s":0.0,"late_total":0,"slot":0,"slot_error_us":150,"slots":8,"synced":true})"},
  };
  // `dump()` is compact, so each expected text has no spaces.
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

}  // namespace
}  // namespace korvane::protocols::ui
