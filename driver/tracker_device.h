// One published tracker: a body point of rows 1 to 19 as a generic tracker of the host.
//
// The provider creates it on the first point of its row and feeds it every accepted point; each
// frame it publishes the pose filter's output, and after one second without an accepted point it
// publishes one invalid pose and goes quiet until the next point. Properties are written when the
// host activates it and, for the battery, when the battery reading changes.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/device_table.h"
#include "driver/host_context.h"
#include "driver/openvr/interfaces.h"
#include "driver/pose_filter.h"
#include "driver/poses.h"
#include "driver/render_model.h"
#include "driver/stream_clock.h"
#include "driver/vec.h"

namespace korvane {

// A device without an accepted point for this long is stale.
inline constexpr int64_t k_stale_after_ns = 1'000'000'000;

class TrackerDevice final : public vr::ITrackedDeviceServerDriver {
 public:
  TrackerDevice(const DeviceRow& row, HostContext& host, RenderModelChoice& render_model);
  TrackerDevice(const TrackerDevice&) = delete;
  TrackerDevice& operator=(const TrackerDevice&) = delete;

  // The host's device interface.
  vr::EVRInitError Activate(uint32_t object_id) override;
  void Deactivate() override { object_id_ = vr::k_unTrackedDeviceIndexInvalid; }
  void EnterStandby() override {}
  void* GetComponent(const char*) override { return nullptr; }
  void DebugRequest(const char* request, char* response_buffer, uint32_t response_buffer_size) override;
  vr::DriverPose_t GetPose() override { return pose_; }

  // One received point with its datagram's head point, the sample time and the current stream time
  // (seconds), and `now`, the steady clock at arrival (ns). Points with a position or rotation that
  // is not finite, or a rotation of squared norm below 1e-6, are dropped (the first five logged).
  void on_sample(const ReceivedPoint& point, std::optional<Vec3d> head, double sample_time, double stream_time,
                 const StreamOptions& options, int64_t now);
  // Once per frame: runs the filter and publishes its output unless the device is stale.
  void update_pose(std::optional<Vec3d> live_head, Vec3d head_movement, Vec3d head_velocity, double stream_time,
                   double dt, const StreamOptions& options);
  // Once per frame: one second after the last accepted point the device turns stale.
  void check_stale(int64_t now);
  // Writes the battery properties from the last reading (nothing before activation).
  void update_battery_properties();

  const DeviceRow& row() const { return row_; }
  uint32_t object_id() const { return object_id_; }
  bool stale() const { return stale_; }
  const PoseFilter& filter() const { return filter_; }

 private:
  void publish();
  void write_property(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, const void* value, uint32_t size);
  void write_string(vr::ETrackedDeviceProperty prop, const std::string& value);
  void write_int32(vr::ETrackedDeviceProperty prop, int32_t value);
  void write_bool(vr::ETrackedDeviceProperty prop, bool value);
  void write_float(vr::ETrackedDeviceProperty prop, float value);

  const DeviceRow& row_;
  uint32_t object_id_ = vr::k_unTrackedDeviceIndexInvalid;
  vr::DriverPose_t pose_;
  PoseFilter filter_;
  int64_t last_sample_time_ = 0;
  bool stale_ = true;
  uint32_t discard_count_ = 0;
  uint8_t battery_ = k_battery_unknown;
  uint8_t charging_ = 0;
  HostContext& host_;
  RenderModelChoice& render_model_;
  vr::PropertyContainerHandle_t container_ = vr::k_ulInvalidPropertyContainer;
};

}  // namespace korvane
