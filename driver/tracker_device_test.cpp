/*
 * Exercises TrackerDevice against a recording test host that keeps property writes per container,
 * driver logs and pose updates. The fixture builds the device for row 2 of the device table, which
 * serves as the waist, and activates it as object 3 where needed. Samples carry no head and zero
 * times unless a test passes its own. The tests cover the activation properties byte for byte,
 * battery writes, dropped samples, publishing per frame and on staleness, head velocity,
 * deactivation and the host calls that do nothing.
 */
#include "driver/tracker_device.h"

#include <gtest/gtest.h>

#include <limits>

#include "driver/testing/test_host.h"

namespace korvane {
namespace {

// Nanoseconds, the unit of on_sample's `now` and of check_stale.
constexpr int64_t k_second = 1'000'000'000;
constexpr StreamOptions k_options{};

// Rotation is in the link's x, y, z, w order, with identity as the default. A battery of 255 is
// the unknown reading: the activation test expects battery status false with this default.
// Position y of 1.0 is what the pose checks look for.
ReceivedPoint point(std::array<float, 4> rotation = {0, 0, 0, 1}, uint8_t battery = 255, bool charging = false) {
  ReceivedPoint p;
  p.row = 2;
  p.tracking_ok = true;
  p.charging = charging;
  p.battery = battery;
  p.position = {0.1f, 1.0f, 0.2f};
  p.rotation = rotation;
  return p;
}

// A waist tracker against the test host, activated as device 3.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before context.init so the render-model choice finds "{test}/model" in the settings.
    host.set_string("driver_korvane", "render_model", "{test}/model");
    ASSERT_EQ(context.init(host.context()), vr::VRInitError_None);
  }
  void activate() { ASSERT_EQ(device.Activate(3), vr::VRInitError_None); }
  void sample(const ReceivedPoint& p, int64_t now) { device.on_sample(p, std::nullopt, 0, 0, k_options, now); }
  void frame() { device.update_pose(std::nullopt, {}, {}, 0, 0.01, k_options); }
  // Only the writes to device 3's container, in the order they were made.
  std::vector<testing::WrittenProperty> writes() { return host.property_writes[testing::TestHost::container_of(3)]; }

  testing::TestHost host;
  HostContext context;
  RenderModelChoice render_model{[] { return std::string(); }};
  // Declared after host, context and render_model because it keeps references to them; members are
  // built in declaration order.
  TrackerDevice device{k_device_table[2], context, render_model};
};

TEST_F(Tracker, ActivationWritesTheProperties) {
  activate();
  struct Expected {
    vr::ETrackedDeviceProperty prop;
    vr::PropertyTypeTag_t tag;
    std::string bytes;
  };
  // write_string sends the terminating NUL, so expected strings carry it too.
  auto text = [](std::string s) { return s + '\0'; };
  auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::vector<Expected> expected = {
      {vr::Prop_TrackingSystemName_String, vr::k_unStringPropertyTag, text("korvane")},
      {vr::Prop_ManufacturerName_String, vr::k_unStringPropertyTag, text("Korvane")},
      {vr::Prop_ModelNumber_String, vr::k_unStringPropertyTag, text("Korvane Waist")},
      {vr::Prop_SerialNumber_String, vr::k_unStringPropertyTag, text("KORVNE-WAIST")},
      {vr::Prop_RenderModelName_String, vr::k_unStringPropertyTag, text("{test}/model")},
      {vr::Prop_ControllerType_String, vr::k_unStringPropertyTag, text("vive_tracker")},
      {vr::Prop_InputProfilePath_String, vr::k_unStringPropertyTag, text("{htc}/input/vive_tracker_profile.json")},
      {vr::Prop_ControllerRoleHint_Int32, vr::k_unInt32PropertyTag, int32(3)},
      {vr::Prop_DeviceClass_Int32, vr::k_unInt32PropertyTag, int32(3)},
      {vr::Prop_DeviceProvidesBatteryStatus_Bool, vr::k_unBoolPropertyTag, std::string(1, '\0')},
      {vr::Prop_WillDriftInYaw_Bool, vr::k_unBoolPropertyTag, std::string(1, '\1')},
      {vr::Prop_NeverTracked_Bool, vr::k_unBoolPropertyTag, std::string(1, '\0')},
  };
  // Order matters: the writes are compared index by index, and the count must be exactly twelve.
  // Battery status is false and no percentage follows, because no reading has arrived.
  const auto written = writes();
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].prop);
    EXPECT_EQ(written[i].prop, expected[i].prop);
    EXPECT_EQ(written[i].tag, expected[i].tag);
    EXPECT_EQ(written[i].bytes, expected[i].bytes);
  }
  EXPECT_EQ(host.logs, (std::vector<std::string>{"[Korvane] Activated KORVNE-WAIST as device 3",
                                                 "[Korvane] Render model set in settings: {test}/model",
                                                 "[Korvane] KORVNE-WAIST render model: {test}/model"}));
}

TEST_F(Tracker, BatteryPropertiesOnlyWhenTheReadingChanges) {
  // The reading of 50 is kept, but object_id_ is still invalid, so update_battery_properties
  // writes nothing.
  sample(point({0, 0, 0, 1}, 50), 1);  // before activation: nothing is written
  EXPECT_TRUE(host.property_writes.empty());
  activate();
  // A tolerance of 0 demands that 50 / 100.0f equal 0.5f exactly.
  EXPECT_NEAR(host.last_write(3, vr::Prop_DeviceBatteryPercentage_Float)->number(), 0.5f, 0);
  const size_t after_activation = writes().size();
  sample(point({0, 0, 0, 1}, 80, true), 2);
  const auto written = writes();
  // The change to 80 and charging adds the status flag, the percentage and the charging flag, in
  // that order.
  ASSERT_EQ(written.size(), after_activation + 3);
  EXPECT_TRUE(written[after_activation].boolean());
  EXPECT_EQ(written[after_activation + 1].number(), 0.8f);
  EXPECT_TRUE(written[after_activation + 2].boolean());
  sample(point({0, 0, 0, 1}, 80, true), 3);
  EXPECT_EQ(writes().size(), after_activation + 3);
  // Back to 255: only the status flag, now false, is written, which makes one more write.
  sample(point({0, 0, 0, 1}, 255), 4);
  EXPECT_FALSE(host.last_write(3, vr::Prop_DeviceProvidesBatteryStatus_Bool)->boolean());
  EXPECT_EQ(writes().size(), after_activation + 4);
}

TEST_F(Tracker, InvalidSamplesAreDroppedAndTheFirstFiveLogged) {
  activate();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Squared norm 8.1e-7 is below 1e-6. Together with the NaN and the five infinite positions,
  // seven points are dropped and only five logged.
  sample(point({0, 0, 0, 0.0009f}), 1);
  sample(point({0, nan, 0, 1}), 1);
  ReceivedPoint infinite = point();
  infinite.position[2] = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 5; ++i) sample(infinite, 1);
  EXPECT_EQ(host.count_logs("Discarded an invalid pose for KORVNE-WAIST"), 5u);
  EXPECT_EQ(device.filter().count(), 0);
  EXPECT_TRUE(device.stale());
  // Squared norm 4 passes without normalization, and the accepted point both feeds the filter and
  // clears stale.
  sample(point({0, 0, 0, 2}), 1);
  EXPECT_EQ(device.filter().count(), 1);
  EXPECT_FALSE(device.stale());
}

TEST_F(Tracker, PublishesEveryFrameAndOnceMoreWhenStale) {
  activate();
  // stale_ starts true, so a frame before any point publishes nothing.
  frame();
  EXPECT_TRUE(host.pose_updates.empty()) << "nothing before the first sample";
  ReceivedPoint p = point();
  p.tracking_ok = false;
  sample(p, 10 * k_second);
  // Each of the two frames publishes, giving two updates, and both carry the invalid pose built
  // from the filtered position.
  frame();
  frame();
  ASSERT_EQ(host.pose_updates.size(), 2u);
  const vr::DriverPose_t& pose = host.pose_updates.back().pose;
  EXPECT_EQ(host.pose_updates.back().object_id, 3u);
  EXPECT_EQ(host.pose_updates.back().pose_size, sizeof(vr::DriverPose_t));
  EXPECT_FALSE(pose.poseIsValid) << "tracking not ok still feeds the filter";
  EXPECT_EQ(pose.result, vr::TrackingResult_Running_OutOfRange);
  EXPECT_NEAR(pose.vecPosition[1], 1.0, 1e-7);
  EXPECT_TRUE(pose.deviceIsConnected);
  EXPECT_EQ(pose.qWorldFromDriverRotation.w, 1.0);

  sample(point(), 10 * k_second + 1);
  frame();
  EXPECT_TRUE(host.pose_updates.back().pose.poseIsValid);
  EXPECT_EQ(host.pose_updates.back().pose.result, vr::TrackingResult_Running_OK);

  device.check_stale(11 * k_second);  // one second less one nanosecond
  EXPECT_FALSE(device.stale());
  const size_t before = host.pose_updates.size();
  // 11e9+1 less 10e9+1 is exactly one second, so the device turns stale and publishes once.
  device.check_stale(11 * k_second + 1);
  EXPECT_TRUE(device.stale());
  ASSERT_EQ(host.pose_updates.size(), before + 1);
  EXPECT_FALSE(host.pose_updates.back().pose.poseIsValid);
  EXPECT_EQ(host.pose_updates.back().pose.result, vr::TrackingResult_Running_OutOfRange);
  EXPECT_NEAR(host.pose_updates.back().pose.vecPosition[1], 1.0, 1e-7) << "the last position stays";
  device.check_stale(20 * k_second);
  frame();
  EXPECT_EQ(host.pose_updates.size(), before + 1) << "quiet while stale";
  EXPECT_EQ(device.filter().count(), 0);

  // A new point ends the quiet period, and the following frame publishes again.
  sample(point(), 21 * k_second);
  frame();
  EXPECT_EQ(host.pose_updates.size(), before + 2);
}

TEST_F(Tracker, AnchoredPointsCarryTheHeadVelocity) {
  activate();
  ReceivedPoint p = point();
  p.anchored = true;
  // Anchored with a head, so update_pose passes the head velocity through only while a live head
  // is given.
  device.on_sample(p, Vec3d{0, 1.6, 0}, 0, 0, k_options, 1);
  device.update_pose(Vec3d{0, 1.6, 0}, {}, {0.5, 0, 0}, 0, 0.01, k_options);
  EXPECT_EQ(host.pose_updates.back().pose.vecVelocity[0], 0.5);
  device.update_pose(std::nullopt, {}, {0.5, 0, 0}, 0, 0.01, k_options);
  EXPECT_EQ(host.pose_updates.back().pose.vecVelocity[0], 0.0);
}

TEST_F(Tracker, DeactivatedDevicesFilterButPublishNothing) {
  activate();
  // Deactivate resets the id, so the filter keeps running while publish and battery writes are
  // skipped.
  device.Deactivate();
  EXPECT_EQ(device.object_id(), vr::k_unTrackedDeviceIndexInvalid);
  sample(point({0, 0, 0, 1}, 70), 1);
  frame();
  EXPECT_TRUE(host.pose_updates.empty());
  EXPECT_TRUE(device.filter().output_valid());
  // The reading of 70 changed battery_, but the write was skipped because the id is invalid.
  EXPECT_EQ(host.last_write(3, vr::Prop_DeviceBatteryPercentage_Float), nullptr);
}

TEST_F(Tracker, HostCallsWithoutEffect) {
  char buffer[4] = {'x', 'y', 'z', 'w'};
  // Size 0 must leave the buffer alone; a real size gets a NUL in the first byte.
  device.DebugRequest("anything", buffer, 0);
  EXPECT_EQ(buffer[0], 'x');
  device.DebugRequest("anything", buffer, sizeof buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(device.GetComponent("IVRDisplayComponent_003"), nullptr);
  device.EnterStandby();
  EXPECT_EQ(device.GetPose().qRotation.w, 1.0);
  EXPECT_EQ(device.GetPose().result, vr::TrackingResult_Running_OutOfRange);
}

}  // namespace
}  // namespace korvane
