// The driver's answer to the server: the `DriverFeedback` datagram, once per frame.
//
// Little-endian, 40 + 32 x C bytes: "KRVN", version 4, type 2, controller count C (u16, at most 16),
// headset valid (1/0) and three zero bytes, headset position x y z and rotation x y z w (f32; zero
// and (0, 0, 0, 1) when not valid), then C entries of 32 bytes: 1, hand (0 none, 1 left, 2 right),
// two zero bytes, position x y z, rotation x y z w. Poses are the host's raw ones in its tracking
// space; rotations are sent as the matrix gives them, without normalisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/openvr/interfaces.h"

namespace korvane {

inline constexpr uint8_t k_feedback_type = 2;
inline constexpr uint8_t k_feedback_version = 4;
inline constexpr size_t k_feedback_max_controllers = 16;
inline constexpr size_t k_feedback_header_size = 40;
inline constexpr size_t k_feedback_entry_size = 32;
inline constexpr size_t k_feedback_max_size =
    k_feedback_header_size + k_feedback_entry_size * k_feedback_max_controllers;

// Which host devices are hand controllers, by device index: -1 not a controller, 0 a controller
// without a hand role, 1 left hand, 2 right hand. Entry 0 (the headset) is never used.
using HandTable = std::array<int8_t, vr::k_unMaxTrackedDeviceCount>;

struct ControllerEntry {
  uint8_t hand = 0;
  std::array<float, 3> position{};
  std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
};

struct FeedbackDatagram {
  std::array<uint8_t, k_feedback_max_size> bytes{};
  size_t size = 0;
};

// The datagram for a headset pose and controller entries; entries past the sixteenth are left out.
FeedbackDatagram build_feedback_datagram(bool headset_valid, const std::array<float, 3>& headset_position,
                                         const std::array<float, 4>& headset_rotation,
                                         std::span<const ControllerEntry> controllers);

// The datagram for this frame's 64 raw poses: the headset (index 0) when it tracks, then every
// tracking device of indices 1 to 63 that `hands` names a controller, in index order, at most 16.
FeedbackDatagram feedback_from_poses(std::span<const vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses,
                                     const HandTable& hands);

// Rewrites entries 1 to 63 of `hands` from the devices' class and role hint. Without a properties
// interface every entry becomes -1.
void refresh_controller_hands(vr::IVRProperties* properties, HandTable& hands);

}  // namespace korvane
