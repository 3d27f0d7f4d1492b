// Host scenes whose feedback datagrams are the fixtures tests/fixtures/link/feedback-*.bin
// (written by make_feedback_fixtures.py there; keep both in step).
#pragma once

#include "driver/testing/test_host.h"

namespace korvane::testing {

// A scene pairs a fixture file name with the setup that puts the matching devices and poses into a
// TestHost.
struct FeedbackScene {
  const char* fixture;  // file name in tests/fixtures/link
  void (*setup)(TestHost& host);
};

namespace scenes {

// Half turns about x, y and z, written as row matrices for tracking_pose: each one keeps its own
// axis and negates the other two.
inline constexpr std::array<std::array<float, 3>, 3> k_half_turn_x{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
inline constexpr std::array<std::array<float, 3>, 3> k_half_turn_y{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
inline constexpr std::array<std::array<float, 3>, 3> k_half_turn_z{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};

inline void headset_only(TestHost& host) { host.raw_poses[0] = tracking_pose({0.125f, 1.625f, -0.25f}); }

// Only a left-hand controller at index 4 is added, and raw_poses[0] is left as it was.
inline void no_headset(TestHost& host) {
  host.add_controller(4, vr::TrackedControllerRole_LeftHand, {-0.25f, 1, -0.5f});
}

// Device 2's pose is set again after add_controller, which gives it no rotation. Device 3 has a
// class but no role hint. Device 5 opts out of a hand role, and device 6 has an invalid pose.
inline void three_controllers(TestHost& host) {
  host.raw_poses[0] = tracking_pose({0, 1.75f, 0}, k_half_turn_y);
  host.add_controller(1, vr::TrackedControllerRole_LeftHand, {-0.25f, 1.125f, -0.375f});
  host.add_controller(2, vr::TrackedControllerRole_RightHand, {0.25f, 1.125f, -0.375f});
  host.raw_poses[2] = tracking_pose({0.25f, 1.125f, -0.375f}, k_half_turn_z);
  host.set_device_int32(3, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_GenericTracker);
  host.raw_poses[3] = tracking_pose({1, 1, 1});
  host.add_controller(5, vr::TrackedControllerRole_OptOut, {0, 0.5f, 0.5f});
  host.raw_poses[5] = tracking_pose({0, 0.5f, 0.5f}, k_half_turn_x);
  host.add_controller(6, vr::TrackedControllerRole_LeftHand, {2, 2, 2});
  host.raw_poses[6].bPoseIsValid = false;
}

// Devices 1 to 17 are right-hand controllers spaced 0.25 apart along x, from 0.25 up to 4.25.
inline void seventeen_controllers(TestHost& host) {
  host.raw_poses[0] = tracking_pose({0, 0, 0});
  for (uint32_t i = 1; i <= 17; ++i)
    host.add_controller(i, vr::TrackedControllerRole_RightHand, {0.25f * static_cast<float>(i), 1, -0.5f});
}

}  // namespace scenes

// Each fixture name is a file in tests/fixtures/link, which link_fixtures_dir returns.
inline constexpr FeedbackScene k_feedback_scenes[] = {
    {"feedback-headset-only.bin", scenes::headset_only},
    {"feedback-no-headset.bin", scenes::no_headset},
    {"feedback-three-controllers.bin", scenes::three_controllers},
    {"feedback-sixteen-controllers.bin", scenes::seventeen_controllers},
};

}  // namespace korvane::testing
