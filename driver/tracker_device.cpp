/*
 * Turns received body points into a published tracker device. Activate records the object id and
 * writes identity, render-model, input and battery properties, each as a one-entry batch to the
 * device's property container. on_sample checks each point, converts it to the w-first double
 * quaternion, feeds the pose filter and updates validity and battery state. update_pose copies the
 * filter's output into the held DriverPose_t each frame and publishes it, and check_stale
 * invalidates it once after the timeout. Publishing and battery writes are skipped while
 * object_id_ holds the invalid index, which is the case before Activate and after Deactivate.
 */
#include "driver/tracker_device.h"

#include <cmath>
#include <string>

namespace korvane {
namespace {

// Value-initialized, so poseIsValid starts false and positions and velocities start at zero.
// GetPose before any sample therefore answers a connected but invalid pose with identity
// rotations.
vr::DriverPose_t initial_pose() {
  vr::DriverPose_t pose{};
  pose.qWorldFromDriverRotation = {1, 0, 0, 0};
  pose.qDriverFromHeadRotation = {1, 0, 0, 0};
  pose.qRotation = {1, 0, 0, 0};
  pose.result = vr::TrackingResult_Running_OutOfRange;
  pose.deviceIsConnected = true;
  return pose;
}

// Norms are summed in double, so squaring a large finite float cannot overflow. Example: rotation
// {0,0,0,0.0009} gives 8.1e-7 and is rejected, while {0,0,0,2} gives 4 and is kept, unnormalized.
bool usable(const ReceivedPoint& point) {
  double norm2 = 0;
  // Position components are only checked for finiteness; any magnitude passes.
  for (float v : point.position)
    if (!std::isfinite(v)) return false;
  for (float v : point.rotation) {
    if (!std::isfinite(v)) return false;
    norm2 += static_cast<double>(v) * v;
  }
  return norm2 >= 1e-6;
}

}  // namespace

TrackerDevice::TrackerDevice(const DeviceRow& row, HostContext& host, RenderModelChoice& render_model)
    : row_(row), pose_(initial_pose()), host_(host), render_model_(render_model) {}

vr::EVRInitError TrackerDevice::Activate(uint32_t object_id) {
  // No exception may reach the host. A throw from string building or a property write stops the
  // remaining writes, but Activate still reports success.
  try {
    // Set before any write, because update_battery_properties and publish do nothing while the id
    // is invalid.
    object_id_ = object_id;
    const std::string serial = row_.serial;
    host_.driver_log("Activated " + serial + " as device " + std::to_string(object_id));
    vr::IVRProperties* properties = host_.properties();
    // Without a properties interface the container stays invalid, and write_property returns early
    // on the same null anyway.
    container_ =
        properties ? properties->TrackedDeviceToPropertyContainer(object_id) : vr::k_ulInvalidPropertyContainer;
    write_string(vr::Prop_TrackingSystemName_String, "korvane");
    write_string(vr::Prop_ManufacturerName_String, "Korvane");
    write_string(vr::Prop_ModelNumber_String, std::string("Korvane ") + row_.name);
    write_string(vr::Prop_SerialNumber_String, serial);
    const std::string& model = render_model_.name(host_);
    write_string(vr::Prop_RenderModelName_String, model);
    host_.driver_log(serial + " render model: " + model);
    write_string(vr::Prop_ControllerType_String, "vive_tracker");
    write_string(vr::Prop_InputProfilePath_String, "{htc}/input/vive_tracker_profile.json");
    write_int32(vr::Prop_ControllerRoleHint_Int32, vr::TrackedControllerRole_OptOut);
    write_int32(vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_GenericTracker);
    // Samples taken before activation changed battery_ but wrote nothing, so the current reading
    // is written here. Example: a reading of 50 received earlier is written as 0.5 at activation.
    update_battery_properties();
    write_bool(vr::Prop_WillDriftInYaw_Bool, true);
    write_bool(vr::Prop_NeverTracked_Bool, false);
  } catch (...) {
    // Nothing may leave a call of the host; the properties written so far stay.
  }
  return vr::VRInitError_None;
}

// Answers an empty string when a buffer with room exists, and leaves a null or zero-sized buffer
// untouched.
void TrackerDevice::DebugRequest(const char*, char* response_buffer, uint32_t response_buffer_size) {
  if (response_buffer_size != 0 && response_buffer) response_buffer[0] = '\0';
}

void TrackerDevice::on_sample(const ReceivedPoint& point, std::optional<Vec3d> head, double sample_time,
                              double stream_time, const StreamOptions& options, int64_t now) {
  // A dropped point does not touch last_sample_time_ or stale_, so a stream of only unusable
  // points still lets the device turn stale.
  if (!usable(point)) {
    if (count_first_five(discard_count_)) host_.driver_log(std::string("Discarded an invalid pose for ") + row_.serial);
    return;
  }
  // Clearing stale_ here is what lets the next update_pose publish again after a stale period.
  last_sample_time_ = now;
  stale_ = false;
  const Vec3d position{point.position[0], point.position[1], point.position[2]};
  // The link sends x, y, z, w; Quatd takes w first.
  const Quatd rotation{point.rotation[3], point.rotation[0], point.rotation[1], point.rotation[2]};
  filter_.add_sample(position, rotation, point.anchored, head, sample_time, stream_time, options);
  // A point with tracking_ok false still feeds the filter; only the pose's validity and result say
  // it is out of range.
  pose_.poseIsValid = point.tracking_ok;
  pose_.result = point.tracking_ok ? vr::TrackingResult_Running_OK : vr::TrackingResult_Running_OutOfRange;
  const uint8_t charging = point.charging ? 1 : 0;
  // Properties are rewritten only when the level or the charging flag changes. The same reading of
  // 80 and charging, received twice, writes once.
  if (point.battery != battery_ || charging != charging_) {
    battery_ = point.battery;
    charging_ = charging;
    update_battery_properties();
  }
}

void TrackerDevice::update_pose(std::optional<Vec3d> live_head, Vec3d head_movement, Vec3d head_velocity,
                                double stream_time, double dt, const StreamOptions& options) {
  // stale_ starts true, so nothing is published before the first accepted point, nor between
  // staleness and the next accepted point.
  if (stale_) return;
  filter_.output(live_head, head_movement, stream_time, dt, options);
  // The filter may hold no usable output yet; the previous pose is then left unpublished for this
  // frame.
  if (!filter_.output_valid()) return;
  const Vec3d p = filter_.output_position();
  const Quatd q = filter_.output_rotation();
  pose_.vecPosition[0] = p.x;
  pose_.vecPosition[1] = p.y;
  pose_.vecPosition[2] = p.z;
  pose_.qRotation = {q.w, q.x, q.y, q.z};
  // Velocity is the head's only while a live head exists and the filter reports anchored.
  // Otherwise it is zero, even when the pose moves.
  const Vec3d velocity = live_head && filter_.anchored() ? head_velocity : Vec3d{};
  pose_.vecVelocity[0] = velocity.x;
  pose_.vecVelocity[1] = velocity.y;
  pose_.vecVelocity[2] = velocity.z;
  publish();
}

void TrackerDevice::check_stale(int64_t now) {
  // The check is inclusive. With the last point at 10e9+1 ns, now = 11e9 gives 999,999,999 and
  // stays fresh, while 11e9+1 reaches exactly 1e9 and turns stale. Once stale, later calls return
  // early, so the invalid pose is published once.
  if (stale_ || now - last_sample_time_ < k_stale_after_ns) return;
  stale_ = true;
  // The filter is emptied so the next point starts it afresh. The pose keeps its last position,
  // and only validity, result and velocity change.
  filter_.clear();
  pose_.poseIsValid = false;
  pose_.result = vr::TrackingResult_Running_OutOfRange;
  pose_.vecVelocity[0] = pose_.vecVelocity[1] = pose_.vecVelocity[2] = 0;
  publish();
}

void TrackerDevice::update_battery_properties() {
  if (object_id_ == vr::k_unTrackedDeviceIndexInvalid) return;
  // The flag is always written. Percentage and charging follow only for a known reading, so a
  // known reading costs three writes and an unknown one costs one.
  write_bool(vr::Prop_DeviceProvidesBatteryStatus_Bool, battery_ != k_battery_unknown);
  if (battery_ == k_battery_unknown) return;
  // The reading is in percent and the property takes a fraction: 80 is written as 0.8f.
  write_float(vr::Prop_DeviceBatteryPercentage_Float, static_cast<float>(battery_) / 100.0f);
  write_bool(vr::Prop_DeviceIsCharging_Bool, charging_ != 0);
}

void TrackerDevice::publish() {
  if (object_id_ == vr::k_unTrackedDeviceIndexInvalid) return;
  // The struct size is passed so the host can tell which DriverPose_t layout it gets. A null
  // host() skips publishing silently.
  if (vr::IVRServerDriverHost* host = host_.host()) host->TrackedDevicePoseUpdated(object_id_, pose_, sizeof pose_);
}

void TrackerDevice::write_property(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, const void* value,
                                   uint32_t size) {
  vr::IVRProperties* properties = host_.properties();
  if (!properties) return;
  // One Set entry per call. pvBuffer is cast to non-const because PropertyWrite_t takes a mutable
  // pointer, and it points at the caller's value, which lives only for this call.
  vr::PropertyWrite_t write{};
  write.writeType = vr::PropertyWrite_Set;
  write.prop = prop;
  write.pvBuffer = const_cast<void*>(value);
  write.unBufferSize = size;
  write.unTag = tag;
  properties->WritePropertyBatch(container_, &write, 1);
}

void TrackerDevice::write_string(vr::ETrackedDeviceProperty prop, const std::string& value) {
  // The size counts the terminating NUL, so "korvane" is sent as 8 bytes.
  write_property(prop, vr::k_unStringPropertyTag, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}
void TrackerDevice::write_int32(vr::ETrackedDeviceProperty prop, int32_t value) {
  write_property(prop, vr::k_unInt32PropertyTag, &value, sizeof value);
}
void TrackerDevice::write_bool(vr::ETrackedDeviceProperty prop, bool value) {
  write_property(prop, vr::k_unBoolPropertyTag, &value, sizeof value);
}
void TrackerDevice::write_float(vr::ETrackedDeviceProperty prop, float value) {
  write_property(prop, vr::k_unFloatPropertyTag, &value, sizeof value);
}

}  // namespace korvane
