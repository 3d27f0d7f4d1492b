#include "driver/testing/test_host.h"

#include <algorithm>
#include <cstring>

namespace korvane::testing {

std::string WrittenProperty::text() const {
  std::string s = bytes;
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

int32_t WrittenProperty::int32() const {
  int32_t v = 0;
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

bool WrittenProperty::boolean() const { return !bytes.empty() && bytes[0] != 0; }

float WrittenProperty::number() const {
  float v = 0;
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

TestHost::TestHost() = default;

void TestHost::add_controller(uint32_t device_index, int32_t role, std::array<float, 3> position) {
  set_device_int32(device_index, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
  set_device_int32(device_index, vr::Prop_ControllerRoleHint_Int32, role);
  raw_poses[device_index] = tracking_pose(position);
}

void TestHost::push_event(uint32_t event_type) {
  vr::VREvent_t event{};
  event.eventType = event_type;
  events_.push_back(event);
}

bool TestHost::has_log(std::string_view line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

size_t TestHost::count_logs(std::string_view part) const {
  return static_cast<size_t>(
      std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
}

const WrittenProperty* TestHost::last_write(uint32_t device_index, vr::ETrackedDeviceProperty prop) const {
  auto it = property_writes.find(container_of(device_index));
  if (it == property_writes.end()) return nullptr;
  for (auto w = it->second.rbegin(); w != it->second.rend(); ++w)
    if (w->prop == prop) return &*w;
  return nullptr;
}

void TestHost::activate_all() {
  for (; activated_ < added.size(); ++activated_)
    if (added[activated_].accepted) added[activated_].driver->Activate(next_object_id_++);
}

void* TestHost::Context::GetGenericInterface(const char* version, vr::EVRInitError* error) {
  std::string name = version ? version : "";
  void* found = nullptr;
  if (!h.missing_.contains(name)) {
    if (name == vr::IVRServerDriverHost_Version) found = static_cast<vr::IVRServerDriverHost*>(&h.host_);
    if (name == vr::IVRSettings_Version) found = static_cast<vr::IVRSettings*>(&h.settings_);
    if (name == vr::IVRProperties_Version) found = static_cast<vr::IVRProperties*>(&h.properties_);
    if (name == vr::IVRDriverLog_Version) found = static_cast<vr::IVRDriverLog*>(&h.log_);
    if (name == vr::IVRDriverManager_Version) found = &h.driver_manager_;
    if (name == vr::IVRResources_Version) found = &h.resources_;
  }
  if (error) *error = found ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
  return found;
}

bool TestHost::Host::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                                        vr::ITrackedDeviceServerDriver* driver) {
  bool accepted = h.refuse_next_ <= 0;
  if (!accepted) --h.refuse_next_;
  h.added.push_back({serial, device_class, driver, accepted});
  return accepted;
}

void TestHost::Host::TrackedDevicePoseUpdated(uint32_t object_id, const vr::DriverPose_t& pose, uint32_t size) {
  ++h.pose_update_count;
  if (h.keep_pose_updates) h.pose_updates.push_back({object_id, pose, size});
}

bool TestHost::Host::PollNextEvent(vr::VREvent_t* event, uint32_t size) {
  ++h.event_polls;
  if (h.events_.empty()) return false;
  std::memcpy(event, &h.events_.front(), std::min<size_t>(size, sizeof(vr::VREvent_t)));
  h.events_.pop_front();
  return true;
}

void TestHost::Host::GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t* poses, uint32_t count) {
  ++h.raw_pose_requests;
  std::copy_n(h.raw_poses.begin(), std::min<size_t>(count, h.raw_poses.size()), poses);
}

void TestHost::Settings::SetString(const char* section, const char* key, const char* value,
                                   vr::EVRSettingsError* error) {
  h.settings_written.push_back({section, key, value});
  h.strings_[{section, key}] = value;
  if (error) *error = vr::VRSettingsError_None;
}

int32_t TestHost::Settings::GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) {
  auto it = h.ints_.find({section, key});
  if (error) *error = it == h.ints_.end() ? vr::VRSettingsError_ReadFailed : vr::VRSettingsError_None;
  return it == h.ints_.end() ? 0 : it->second;
}

void TestHost::Settings::GetString(const char* section, const char* key, char* value, uint32_t size,
                                   vr::EVRSettingsError* error) {
  auto it = h.strings_.find({section, key});
  if (error) *error = it == h.strings_.end() ? vr::VRSettingsError_ReadFailed : vr::VRSettingsError_None;
  if (size == 0) return;
  std::string text = it == h.strings_.end() ? "" : it->second;
  text.resize(std::min<size_t>(text.size(), size - 1));
  std::memcpy(value, text.c_str(), text.size() + 1);
}

vr::ETrackedPropertyError TestHost::Properties::ReadPropertyBatch(vr::PropertyContainerHandle_t container,
                                                                  vr::PropertyRead_t* batch, uint32_t count) {
  ++h.property_reads;
  for (uint32_t i = 0; i < count; ++i) {
    vr::PropertyRead_t& read = batch[i];
    auto it = h.device_ints_.find({static_cast<uint32_t>(container - container_of(0)), read.prop});
    if (it == h.device_ints_.end() || read.unBufferSize < sizeof(int32_t)) {
      read.eError = vr::TrackedProp_UnknownProperty;
      read.unTag = vr::k_unInvalidPropertyTag;
      continue;
    }
    std::memcpy(read.pvBuffer, &it->second, sizeof(int32_t));
    read.unTag = vr::k_unInt32PropertyTag;
    read.unRequiredBufferSize = sizeof(int32_t);
    read.eError = vr::TrackedProp_Success;
  }
  return vr::TrackedProp_Success;
}

vr::ETrackedPropertyError TestHost::Properties::WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                                   vr::PropertyWrite_t* batch, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const vr::PropertyWrite_t& w = batch[i];
    h.property_writes[container].push_back(
        {w.prop, w.unTag, std::string(static_cast<const char*>(w.pvBuffer), w.unBufferSize)});
  }
  return vr::TrackedProp_Success;
}

vr::TrackedDevicePose_t tracking_pose(std::array<float, 3> position, std::array<std::array<float, 3>, 3> rotation) {
  vr::TrackedDevicePose_t pose{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose.mDeviceToAbsoluteTracking.m[r][c] = rotation[r][c];
    pose.mDeviceToAbsoluteTracking.m[r][3] = position[r];
  }
  pose.eTrackingResult = vr::TrackingResult_Running_OK;
  pose.bPoseIsValid = true;
  pose.bDeviceIsConnected = true;
  return pose;
}

}  // namespace korvane::testing
