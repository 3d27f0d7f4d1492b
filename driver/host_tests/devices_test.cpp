// The built library's trackers as the host sees them: announced, activated, described, posed every
// frame, and invalid once the server has been silent for a second.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace korvane
