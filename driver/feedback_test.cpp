/*
 * Checks the feedback datagram against stored fixture bytes for each scene, the hand table built
 * from device properties, and the byte layout including the 16-entry cap.
 */
#include "driver/feedback.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/testing/feedback_scenes.h"
#include "driver/testing/fixtures.h"
#include "driver/testing/test_host.h"

namespace korvane {
namespace {

// Copies only the first `size` bytes, so the zero tail of the array plays no part in the
// comparisons.
std::vector<uint8_t> bytes_of(const FeedbackDatagram& d) { return {d.bytes.begin(), d.bytes.begin() + d.size}; }

// Each fixture scene, set up in the test host: the hand table from its properties, the datagram from
// its raw poses.
TEST(Feedback, ScenesMatchTheFixtures) {
  for (const testing::FeedbackScene& scene : testing::k_feedback_scenes) {
    SCOPED_TRACE(scene.fixture);
    testing::TestHost host;
    scene.setup(host);
    HandTable hands{};
    // The table must be built after the scene's setup, because it reads the properties that the
    // setup stores in the host.
    refresh_controller_hands(host.properties(), hands);
    const std::vector<uint8_t> expected = testing::read_bytes(testing::link_fixtures_dir() / scene.fixture);
    // An empty expected vector means the fixture is missing or empty; stopping here keeps that
    // from looking like a datagram mismatch.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(bytes_of(feedback_from_poses(host.raw_poses, hands)), expected);
  }
}

TEST(Feedback, HandTableFromClassAndRoleHint) {
  testing::TestHost host;
  host.set_device_int32(1, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
  host.set_device_int32(1, vr::Prop_ControllerRoleHint_Int32, vr::TrackedControllerRole_RightHand);
  host.set_device_int32(2, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);  // role unreadable
  host.set_device_int32(3, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_GenericTracker);
  host.set_device_int32(4, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
  host.set_device_int32(4, vr::Prop_ControllerRoleHint_Int32, vr::TrackedControllerRole_LeftHand);
  HandTable hands;
  // Filling with 9 makes any entry the function skips stand out; index 0 must keep the 9.
  hands.fill(9);
  refresh_controller_hands(host.properties(), hands);
  EXPECT_EQ(hands[0], 9) << "the headset's entry is never written";
  EXPECT_EQ(hands[1], 2);
  // This device is a controller whose role hint was never set, so its hand is 0.
  EXPECT_EQ(hands[2], 0);
  EXPECT_EQ(hands[3], -1);
  EXPECT_EQ(hands[4], 1);
  // A device with no properties at all fails the class read and becomes -1.
  EXPECT_EQ(hands[63], -1);

  // A null interface resets every entry, including ones previously set to a hand.
  refresh_controller_hands(nullptr, hands);
  EXPECT_EQ(hands[1], -1);
}

TEST(Feedback, LayoutOfHeaderAndEntries) {
  // Seventeen entries, one more than the cap, to check that the last one is dropped.
  std::vector<ControllerEntry> entries(17, ControllerEntry{.hand = 1, .position = {1, 2, 3}, .rotation = {4, 5, 6, 7}});
  FeedbackDatagram d = build_feedback_datagram(false, {9, 9, 9}, {0, 0, 0, 1}, entries);
  // 40 + 32 × 16 = 552.
  ASSERT_EQ(d.size, 552u);
  // The count is a little-endian u16: 16, then 0.
  EXPECT_EQ(d.bytes[6], 16);
  EXPECT_EQ(d.bytes[7], 0);
  // Byte 8 is 0 for a headset that is not valid; bytes 9 to 11 are padding.
  for (int i : {8, 9, 10, 11}) EXPECT_EQ(d.bytes[i], 0);
  for (size_t e = 0; e < 16; ++e) {
    const uint8_t* entry = d.bytes.data() + 40 + 32 * e;
    EXPECT_EQ(entry[0], 1);
    EXPECT_EQ(entry[1], 1);
    EXPECT_EQ(entry[2], 0);
    EXPECT_EQ(entry[3], 0);
  }
  // With no controllers, the datagram is just the 40-byte header.
  EXPECT_EQ(build_feedback_datagram(true, {}, {0, 0, 0, 1}, {}).size, 40u);
}

}  // namespace
}  // namespace korvane
