// The host's raw device poses: 3 x 4 matrices turned into a position and a rotation.
#pragma once

#include <array>

#include "driver/openvr/interfaces.h"

namespace korvane {

// The rotation of a 3 x 4 device-to-tracking matrix as a quaternion (x, y, z, w), in f32 by the
// trace method (the largest diagonal term picks the branch). Not normalised.
std::array<float, 4> matrix_to_quaternion(const vr::HmdMatrix34_t& m);

// Column 3 of the matrix: the position in metres.
inline std::array<float, 3> matrix_position(const vr::HmdMatrix34_t& m) { return {m.m[0][3], m.m[1][3], m.m[2][3]}; }

// Every number of the pose (matrix, velocities) is finite.
bool pose_finite(const vr::TrackedDevicePose_t& pose);

// The host tracks the device now: its pose is valid, the device connected, and the pose holds only
// finite numbers (a NaN from the host would otherwise reach every point anchored to the headset).
inline bool is_tracking(const vr::TrackedDevicePose_t& pose) {
  return pose.bPoseIsValid && pose.bDeviceIsConnected && pose_finite(pose);
}

}  // namespace korvane
