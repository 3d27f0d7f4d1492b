// The devices the driver publishes: one row per body point, indexed by the point's number on the link.
// Row 0 (the head) is never published; it only anchors the others.
#pragma once

#include <array>
#include <cstdint>

namespace korvane {

struct DeviceRow {
  const char* serial;
  const char* role;  // the host's tracker role written to its settings, or null
  const char* name;  // display name
};

inline constexpr uint8_t k_device_rows = 20;

inline constexpr std::array<DeviceRow, k_device_rows> k_device_table = {{
    {"KORVNE-HEAD", "TrackerRole_Camera", "Head"},
    {"KORVNE-CHEST", "TrackerRole_Chest", "Chest"},
    {"KORVNE-WAIST", "TrackerRole_Waist", "Waist"},
    {"KORVNE-LEFT-KNEE", "TrackerRole_LeftKnee", "Left Knee"},
    {"KORVNE-RIGHT-KNEE", "TrackerRole_RightKnee", "Right Knee"},
    {"KORVNE-LEFT-FOOT", "TrackerRole_LeftFoot", "Left Foot"},
    {"KORVNE-RIGHT-FOOT", "TrackerRole_RightFoot", "Right Foot"},
    {"KORVNE-LEFT-ELBOW", "TrackerRole_LeftElbow", "Left Elbow"},
    {"KORVNE-RIGHT-ELBOW", "TrackerRole_RightElbow", "Right Elbow"},
    {"KORVNE-NECK", nullptr, "Neck"},
    {"KORVNE-UPPER-CHEST", nullptr, "Upper Chest"},
    {"KORVNE-HIP", nullptr, "Hip"},
    {"KORVNE-LEFT-SHOULDER", "TrackerRole_LeftShoulder", "Left Shoulder"},
    {"KORVNE-RIGHT-SHOULDER", "TrackerRole_RightShoulder", "Right Shoulder"},
    {"KORVNE-LEFT-FOREARM", nullptr, "Left Forearm"},
    {"KORVNE-RIGHT-FOREARM", nullptr, "Right Forearm"},
    {"KORVNE-LEFT-HAND", nullptr, "Left Hand"},
    {"KORVNE-RIGHT-HAND", nullptr, "Right Hand"},
    {"KORVNE-LEFT-SHIN", nullptr, "Left Shin"},
    {"KORVNE-RIGHT-SHIN", nullptr, "Right Shin"},
}};

// Rows 1 to 19 are published.
constexpr bool is_published_row(uint8_t row) { return row >= 1 && row < k_device_rows; }

}  // namespace korvane
