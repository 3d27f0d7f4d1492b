/*
 * Builds the once-per-frame feedback datagram from the host's raw poses and a table that marks
 * which device indices are hand controllers. `refresh_controller_hands` fills that table from each
 * device's class and role-hint properties. `feedback_from_poses` reads the headset at index 0 and
 * each tracking controller, then passes them to `build_feedback_datagram`, which writes the header
 * and the fixed-size entries. The table is read as it stands, so it must be refreshed beforehand
 * for a newly connected controller to show up.
 */
#include "driver/feedback.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "driver/bytes.h"
#include "driver/poses.h"
#include "driver/raw_pose.h"

namespace korvane {
namespace {

// Fills 28 bytes: position x y z at offsets 0, 4 and 8, then rotation x y z w at offsets 12 to 24.
void write_pose(uint8_t* p, const std::array<float, 3>& position, const std::array<float, 4>& rotation) {
  for (int i = 0; i < 3; ++i) bytes::write_f32(p + 4 * i, position[i]);
  for (int i = 0; i < 4; ++i) bytes::write_f32(p + 12 + 4 * i, rotation[i]);
}

// One 32-bit integer property of a device; none when the read failed or gave another type.
std::optional<int32_t> read_int32(vr::IVRProperties& properties, vr::PropertyContainerHandle_t container,
                                  vr::ETrackedDeviceProperty prop) {
  int32_t value = 0;
  vr::PropertyRead_t read{};
  read.prop = prop;
  read.pvBuffer = &value;
  read.unBufferSize = sizeof value;
  // Three checks are needed: the batch call itself, the per-property error, and the type tag, so a
  // property stored as another type yields none rather than reinterpreted bytes.
  if (properties.ReadPropertyBatch(container, &read, 1) != vr::TrackedProp_Success ||
      read.eError != vr::TrackedProp_Success || read.unTag != vr::k_unInt32PropertyTag)
    return std::nullopt;
  return value;
}

}  // namespace

FeedbackDatagram build_feedback_datagram(bool headset_valid, const std::array<float, 3>& headset_position,
                                         const std::array<float, 4>& headset_rotation,
                                         std::span<const ControllerEntry> controllers) {
  FeedbackDatagram out;
  uint8_t* p = out.bytes.data();
  // Caps the count at 16: with 17 entries, count is 16 and the size is 40 + 32 × 16 = 552.
  const size_t count = std::min(controllers.size(), k_feedback_max_controllers);
  std::memcpy(p, k_link_magic, 4);
  p[4] = k_feedback_version;
  p[5] = k_feedback_type;
  bytes::write_u16(p + 6, static_cast<uint16_t>(count));
  // Bytes 9 to 11 of the header and bytes 2 to 3 of each entry are never written; they stay zero
  // because `out.bytes` is value-initialised.
  p[8] = headset_valid ? 1 : 0;
  // The header pose starts at offset 12 and ends at 40, which is exactly the header size.
  write_pose(p + 12, headset_position, headset_rotation);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = p + k_feedback_header_size + k_feedback_entry_size * i;
    e[0] = 1;
    e[1] = controllers[i].hand;
    write_pose(e + 4, controllers[i].position, controllers[i].rotation);
  }
  // The size covers only the filled entries; the zero bytes after it are not part of the datagram.
  out.size = k_feedback_header_size + k_feedback_entry_size * count;
  return out;
}

FeedbackDatagram feedback_from_poses(std::span<const vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses,
                                     const HandTable& hands) {
  const vr::TrackedDevicePose_t& headset = poses[vr::k_unTrackedDeviceIndex_Hmd];
  const bool headset_valid = is_tracking(headset);
  std::array<float, 3> position{};
  // When the headset is not tracking, the datagram carries a zero position and the identity
  // rotation.
  std::array<float, 4> rotation{0, 0, 0, 1};
  if (headset_valid) {
    position = matrix_position(headset.mDeviceToAbsoluteTracking);
    rotation = matrix_to_quaternion(headset.mDeviceToAbsoluteTracking);
  }
  std::array<ControllerEntry, k_feedback_max_controllers> controllers;
  size_t count = 0;
  // Starting at 1 keeps the headset out of the controller list. Once 16 entries are collected,
  // later controllers are dropped even if they are tracking.
  for (size_t i = 1; i < poses.size() && count < controllers.size(); ++i) {
    if (hands[i] < 0 || !is_tracking(poses[i])) continue;
    const vr::HmdMatrix34_t& m = poses[i].mDeviceToAbsoluteTracking;
    controllers[count++] = {static_cast<uint8_t>(hands[i]), matrix_position(m), matrix_to_quaternion(m)};
  }
  return build_feedback_datagram(headset_valid, position, rotation, std::span(controllers.data(), count));
}

void refresh_controller_hands(vr::IVRProperties* properties, HandTable& hands) {
  for (uint32_t i = 1; i < hands.size(); ++i) {
    hands[i] = -1;
    // With no properties interface, each entry is still reset to -1 first, so the whole table ends
    // up as -1.
    if (!properties) continue;
    const vr::PropertyContainerHandle_t container = properties->TrackedDeviceToPropertyContainer(i);
    // An unreadable class gives nullopt, which compares unequal to the controller class, so that
    // device stays -1.
    if (read_int32(*properties, container, vr::Prop_DeviceClass_Int32) != vr::TrackedDeviceClass_Controller) continue;
    const std::optional<int32_t> role = read_int32(*properties, container, vr::Prop_ControllerRoleHint_Int32);
    // A controller whose role hint is unreadable or names no hand gets 0; for example, a
    // right-hand role hint gives 2.
    hands[i] = role == vr::TrackedControllerRole_LeftHand ? 1 : role == vr::TrackedControllerRole_RightHand ? 2 : 0;
  }
}

}  // namespace korvane
