// The built library's trackers as the host sees them: announced, activated, described, posed every
// frame, and invalid once the server has been silent for a second.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "driver/device_provider.h"
#include "driver/testing/driver_library.h"
#include "driver/testing/isolated.h"
#include "driver/testing/poses_writer.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"

namespace korvane {
namespace {

TEST(DriverLibrary, TheBuiltFolderHoldsManifestLibraryAndModel) {
  const std::filesystem::path folder = testing::built_driver_folder();
  EXPECT_TRUE(std::filesystem::exists(folder / "driver.vrdrivermanifest"));
  EXPECT_TRUE(std::filesystem::equivalent(folder / "bin/linux64/driver_korvane.so", testing::built_driver_library()));
  for (const char* file : {"korvix.obj", "korvix.mtl", "korvix.png"})
    EXPECT_TRUE(std::filesystem::exists(folder / "resources/rendermodels/korvix" / file)) << file;

  // The host's defaults for the driver's section are the driver's own.
  std::ifstream file(folder / "resources/settings/default.vrsettings");
  const nlohmann::json defaults = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(defaults.is_object());
  EXPECT_EQ(defaults, (nlohmann::json{{"driver_korvane", {{"port", k_default_link_port}, {"render_model", "auto"}}}}));
}

TEST(DriverLibrary, TrackersAreAnnouncedActivatedPosedAndGoInvalidWithoutData) {
  testing::run_isolated([] {
    testing::DriverSession driver;
    ASSERT_TRUE(driver.start());
    auto& [library, host, server, port, provider] = driver;
    host.raw_poses[0] = testing::tracking_pose({0, 1.7f, 0});

    // The head record and rows 1 to 19: nineteen trackers.
    testing::PosesMessage m{.smoothing_ms = 0, .timestamp = 0, .flags = 1};
    m.records.push_back({.row = 0, .extra = {0, -0.1f, -0.1f}});
    for (uint8_t row = 1; row <= 19; ++row)
      m.records.push_back({.row = row, .flags = 1 | 4, .battery = 90, .position = {0.01f * row, 1, 0}});
    server.send_to(port, testing::write_poses(m));
    provider->RunFrame();
    ASSERT_EQ(host.added.size(), 19u);
    EXPECT_EQ(host.added.front().serial, "KORVNE-CHEST");
    EXPECT_EQ(host.added.back().serial, "KORVNE-RIGHT-SHIN");

    host.activate_all();
    EXPECT_TRUE(host.has_log("[Korvane] Activated KORVNE-CHEST as device 1"));
    // The library finds its own folder, checks the shipped model and names it.
    EXPECT_TRUE(host.has_log("[Korvane] Using the Korvane render model"));
    EXPECT_EQ(host.last_write(1, vr::Prop_RenderModelName_String)->text(), "{korvane}/rendermodels/korvix");
    EXPECT_EQ(host.last_write(19, vr::Prop_SerialNumber_String)->text(), "KORVNE-RIGHT-SHIN");
    EXPECT_EQ(host.last_write(19, vr::Prop_ModelNumber_String)->text(), "Korvane Right Shin");
    EXPECT_FLOAT_EQ(host.last_write(5, vr::Prop_DeviceBatteryPercentage_Float)->number(), 0.9f);

    for (int frame = 1; frame <= 3; ++frame) {
      m.timestamp += 11'000;
      server.send_to(port, testing::write_poses(m));
      provider->RunFrame();
      EXPECT_EQ(host.pose_updates.size(), 19u * frame);
    }
    const testing::PoseUpdate& last = host.pose_updates.back();
    EXPECT_EQ(last.object_id, 19u);
    EXPECT_EQ(last.pose_size, sizeof(vr::DriverPose_t));
    EXPECT_TRUE(last.pose.poseIsValid);
    EXPECT_NEAR(last.pose.vecPosition[0], 0.19, 1e-6);

    // Silence: the first frame after a second publishes every tracker's pose, then each one once
    // more as invalid; later frames publish nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    host.pose_updates.clear();
    provider->RunFrame();
    ASSERT_EQ(host.pose_updates.size(), 38u);
    for (size_t i = 19; i < 38; ++i) {
      EXPECT_FALSE(host.pose_updates[i].pose.poseIsValid);
      EXPECT_EQ(host.pose_updates[i].pose.result, vr::TrackingResult_Running_OutOfRange);
    }
    host.pose_updates.clear();
    provider->RunFrame();
    EXPECT_TRUE(host.pose_updates.empty());
    provider->Cleanup();
  });
}

// Each call of the built library arrives in the slot the host has for it, with records of the
// host's sizes; the test host fails the test on any call the driver must not make.
TEST(DriverLibrary, TheHostSeesEachCallInItsSlot) {
  testing::run_isolated([] {
    testing::DriverSession driver;
    ASSERT_TRUE(driver.start());
    auto& [library, host, server, port, provider] = driver;
    using H = testing::TestHost;
    EXPECT_EQ(host.calls(H::settings_interface, 6), 1u) << "GetInt32 reads the port";

    host.push_event(1);
    host.push_event(2);
    testing::PosesMessage m{.smoothing_ms = 0, .timestamp = 0, .flags = 1};
    m.records.push_back({.row = 2, .flags = 1, .battery = 50, .position = {0, 1, 0}});
    server.send_to(port, testing::write_poses(m));
    provider->RunFrame();
    EXPECT_EQ(host.calls(H::driver_host, 6), 1u) << "GetRawTrackedDevicePoses";
    EXPECT_EQ(host.calls(H::driver_host, 5), 3u) << "PollNextEvent drains both events and stops";
    EXPECT_EQ(host.last_event_size, 60u);
    EXPECT_EQ(host.events_left(), 0u);
    EXPECT_EQ(host.calls(H::settings_interface, 4), 1u) << "SetString writes the waist's role";
    EXPECT_EQ(host.calls(H::driver_host, 0), 1u) << "TrackedDeviceAdded";

    const uint64_t lookups = host.calls(H::properties_interface, 3);  // the feedback's controller hands
    host.activate_all();
    EXPECT_EQ(host.calls(H::settings_interface, 8), 1u) << "GetString reads the render model";
    EXPECT_EQ(host.calls(H::properties_interface, 3), lookups + 1) << "TrackedDeviceToPropertyContainer";
    // Read at the host's offsets: the property id first, the write type Set (others fail the test).
    const testing::WrittenProperty* serial = host.last_write(1, vr::Prop_SerialNumber_String);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->text(), "KORVNE-WAIST");
    EXPECT_EQ(serial->write_type, vr::PropertyWrite_Set);
    EXPECT_EQ(host.last_write(1, vr::Prop_DeviceBatteryPercentage_Float)->number(), 0.5f);
    provider->Cleanup();
    EXPECT_TRUE(host.forbidden_calls.empty());
  });
}

TEST(TestHost, FailsTheTestOnACallTheDriverMustNotMake) {
  EXPECT_NONFATAL_FAILURE(
      {
        testing::TestHost host;
        host.settings()->SetInt32("driver_korvane", "port", 1, nullptr);
      },
      "IVRSettings::SetInt32");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::TestHost host;
        host.settings()->SetString("steamvr", "key", "value", nullptr);
      },
      "SetString outside");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::TestHost host;
        host.host()->VsyncEvent(0);
      },
      "VsyncEvent");
}

}  // namespace
}  // namespace korvane
