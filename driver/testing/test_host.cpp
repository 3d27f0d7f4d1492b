/*
 * Implements the fake host. Each interface struct reaches the owning TestHost through its
 * reference h and bumps a per-slot counter in calls_. It then either answers from state the test
 * set (settings maps, device_ints_, raw_poses, events_) or appends what the driver sent to the
 * public records. Records the driver passes by pointer are read and written at fixed byte offsets
 * with memcpy, never through the SDK structs. Calls the driver must not make go through forbidden,
 * which fails the test without stopping the call. Devices are activated only when the test calls
 * activate_all.
 */
#include "driver/testing/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korvane::testing {
namespace {

// Byte offsets of the records the driver hands in, as the host lays them out. The host reads and
// writes them here by offset, so a record declared wrongly on the driver's side shows up as wrong
// values instead of passing because both sides share one declaration.
namespace layout {
// A write record is 40 bytes: property at 0, write type at 4, buffer pointer at 16, size at 24 and
// tag at 28. A read record is 32 bytes: property at 0, buffer pointer at 8, buffer size at 16, tag
// at 20, required size at 24 and error at 28. The eight bytes given to each pointer assume 64-bit
// pointers.
constexpr size_t write_stride = 40, write_prop = 0, write_type = 4, write_buffer = 16, write_size = 24, write_tag = 28;
constexpr size_t read_stride = 32, read_prop = 0, read_buffer = 8, read_size = 16, read_tag = 20, read_required = 24,
                 read_error = 28;
// Only the event type at offset 0 is filled, and the rest of the 60 bytes stays zero.
constexpr size_t event_size = 60, event_type = 0;
}  // namespace layout

// memcpy reads a value at any offset without the alignment or aliasing rules of the record's real
// type, so a misdeclared driver struct cannot hide a mismatch.
template <class T>
T load(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

template <class T>
void store(void* record, size_t offset, T value) {
  std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

// The error pointer may be null, so only one that is given gets written.
void answer(vr::EVRSettingsError* error, vr::EVRSettingsError value) {
  if (error) *error = value;
}

}  // namespace

// Drops one trailing zero only: the bytes "abc\0" give "abc", while an inner zero or a second
// trailing zero stays in the text.
std::string WrittenProperty::text() const {
  std::string s = bytes;
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Copies at most four bytes, so a shorter payload fills only the leading bytes of a zeroed value
// and an empty one gives 0.
int32_t WrittenProperty::int32() const {
  int32_t v = 0;
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

// Empty bytes read as false; otherwise only the first byte counts.
bool WrittenProperty::boolean() const { return !bytes.empty() && bytes[0] != 0; }

float WrittenProperty::number() const {
  float v = 0;
  std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
  return v;
}

TestHost::TestHost() = default;

// The pose gets the identity rotation and overwrites any raw pose set earlier for that index, so a
// scene that wants a rotated controller assigns raw_poses after this call.
void TestHost::add_controller(uint32_t device_index, int32_t role, std::array<float, 3> position) {
  set_device_int32(device_index, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
  set_device_int32(device_index, vr::Prop_ControllerRoleHint_Int32, role);
  raw_poses[device_index] = tracking_pose(position);
}

void TestHost::push_event(uint32_t event_type) { events_.push_back(event_type); }

// ADD_FAILURE is non-fatal, so the calling host method goes on and returns its usual answer to the
// driver.
void TestHost::forbidden(const char* method) {
  forbidden_calls.emplace_back(method);
  ADD_FAILURE() << "the driver called " << method << ", which it must never call";
}

// has_log needs the whole line to match, while count_logs counts lines that contain part anywhere.
bool TestHost::has_log(std::string_view line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

size_t TestHost::count_logs(std::string_view part) const {
  return static_cast<size_t>(
      std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
}

// Writes are filed by container handle, so the index is mapped through container_of first. The
// list is scanned newest first, so the latest write of prop wins.
const WrittenProperty* TestHost::last_write(uint32_t device_index, vr::ETrackedDeviceProperty prop) const {
  auto it = property_writes.find(container_of(device_index));
  if (it == property_writes.end()) return nullptr;
  for (auto w = it->second.rbegin(); w != it->second.rend(); ++w)
    if (w->prop == prop) return &*w;
  return nullptr;
}

// activated_ also moves past refused devices, so each entry is seen once and only accepted ones
// take an object id. For example, accepted, refused, accepted gets ids 1 and 2. A later call
// handles only devices added since.
void TestHost::activate_all() {
  for (; activated_ < added.size(); ++activated_)
    if (added[activated_].accepted) added[activated_].driver->Activate(next_object_id_++);
}

// A null version is looked up as an empty name. Names given to remove_interface are checked first,
// so they yield null and InterfaceNotFound even for interfaces the host has. Any other unknown
// name gets the same answer.
void* TestHost::Context::GetGenericInterface(const char* version, vr::EVRInitError* error) {
  std::string name = version ? version : "";
  void* found = nullptr;
  if (!h.missing_.contains(name)) {
    if (name == vr::IVRServerDriverHost_Version) found = static_cast<vr::IVRServerDriverHost*>(&h.host_);
    if (name == vr::IVRSettings_Version) found = static_cast<vr::IVRSettings*>(&h.settings_);
    if (name == vr::IVRProperties_Version) found = static_cast<vr::IVRProperties*>(&h.properties_);
    if (name == vr::IVRDriverLog_Version) found = static_cast<vr::IVRDriverLog*>(&h.log_);
    // driver_manager_ and resources_ are plain Opaque objects whose addresses are handed out
    // without an interface type.
    if (name == vr::IVRDriverManager_Version) found = &h.driver_manager_;
    if (name == vr::IVRResources_Version) found = &h.resources_;
  }
  if (error) *error = found ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
  return found;
}

// refuse_next_ counts down: after refuse_next_devices(2), the next two announcements return false
// and the third is accepted. Refused devices are still appended to added, with accepted set to
// false.
bool TestHost::Host::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                                        vr::ITrackedDeviceServerDriver* driver) {
  h.count(driver_host, 0);
  bool accepted = h.refuse_next_ <= 0;
  if (!accepted) --h.refuse_next_;
  h.added.push_back({serial, device_class, driver, accepted});
  return accepted;
}

void TestHost::Host::TrackedDevicePoseUpdated(uint32_t object_id, const vr::DriverPose_t& pose, uint32_t size) {
  h.count(driver_host, 1);
  // pose_update_count counts every update, including those not kept while keep_pose_updates is
  // off.
  ++h.pose_update_count;
  if (h.keep_pose_updates) h.pose_updates.push_back({object_id, pose, size});
}

void TestHost::Host::VsyncEvent(double) {
  h.count(driver_host, 2);
  h.forbidden("IVRServerDriverHost::VsyncEvent");
}

void TestHost::Host::VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) {
  h.count(driver_host, 3);
  h.forbidden("IVRServerDriverHost::VendorSpecificEvent");
}

bool TestHost::Host::IsExiting() {
  h.count(driver_host, 4);
  return false;
}

bool TestHost::Host::PollNextEvent(vr::VREvent_t* event, uint32_t size) {
  h.count(driver_host, 5);
  ++h.event_polls;
  // The size is recorded before the queue check, so last_event_size is set even when nothing is
  // pending.
  h.last_event_size = size;
  if (h.events_.empty()) return false;
  // The record is built zeroed at the host's 60-byte layout and only min(size, 60) bytes are
  // copied, so a smaller size from the driver gets a cut record. The event leaves the queue only
  // once it is delivered.
  char record[layout::event_size] = {};
  store(record, layout::event_type, h.events_.front());
  std::memcpy(event, record, std::min<size_t>(size, sizeof record));
  h.events_.pop_front();
  return true;
}

void TestHost::Host::GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t* poses, uint32_t count) {
  h.count(driver_host, 6);
  ++h.raw_pose_requests;
  // The prediction time is ignored. At most the length of raw_poses is copied, and caller slots
  // past that stay as they were.
  std::copy_n(h.raw_poses.begin(), std::min<size_t>(count, h.raw_poses.size()), poses);
}

void TestHost::Host::RequestRestart(const char*, const char*, const char*, const char*) {
  h.count(driver_host, 7);
  h.forbidden("IVRServerDriverHost::RequestRestart");
}

uint32_t TestHost::Host::GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) {
  h.count(driver_host, 8);
  // Reports no frame timings.
  return 0;
}

void TestHost::Host::SetDisplayEyeToHead(uint32_t, const vr::HmdMatrix34_t&, const vr::HmdMatrix34_t&) {
  h.count(driver_host, 9);
  h.forbidden("IVRServerDriverHost::SetDisplayEyeToHead");
}

void TestHost::Host::SetDisplayProjectionRaw(uint32_t, const vr::HmdRect2_t&, const vr::HmdRect2_t&) {
  h.count(driver_host, 10);
  h.forbidden("IVRServerDriverHost::SetDisplayProjectionRaw");
}

void TestHost::Host::SetRecommendedRenderTargetSize(uint32_t, uint32_t, uint32_t) {
  h.count(driver_host, 11);
  h.forbidden("IVRServerDriverHost::SetRecommendedRenderTargetSize");
}

const char* TestHost::Settings::GetSettingsErrorNameFromEnum(vr::EVRSettingsError) {
  h.count(settings_interface, 0);
  return "settings error";
}

void TestHost::Settings::SetBool(const char*, const char*, bool, vr::EVRSettingsError* error) {
  h.count(settings_interface, 1);
  h.forbidden("IVRSettings::SetBool");
  answer(error, vr::VRSettingsError_None);
}

void TestHost::Settings::SetInt32(const char*, const char*, int32_t, vr::EVRSettingsError* error) {
  h.count(settings_interface, 2);
  h.forbidden("IVRSettings::SetInt32");
  answer(error, vr::VRSettingsError_None);
}

void TestHost::Settings::SetFloat(const char*, const char*, float, vr::EVRSettingsError* error) {
  h.count(settings_interface, 3);
  h.forbidden("IVRSettings::SetFloat");
  answer(error, vr::VRSettingsError_None);
}

// The one settings write the driver makes: a tracker's role.
void TestHost::Settings::SetString(const char* section, const char* key, const char* value,
                                   vr::EVRSettingsError* error) {
  h.count(settings_interface, 4);
  // The write is still recorded and stored after that failure. The stored value is what a later
  // GetString of the same section and key returns.
  if (std::string_view(section) != "trackers") h.forbidden("IVRSettings::SetString outside \"trackers\"");
  h.settings_written.push_back({section, key, value});
  h.strings_[{section, key}] = value;
  answer(error, vr::VRSettingsError_None);
}

bool TestHost::Settings::GetBool(const char*, const char*, vr::EVRSettingsError* error) {
  h.count(settings_interface, 5);
  // Boolean and float settings are never stored by the host, so GetBool and GetFloat always answer
  // unset with a zero value.
  answer(error, vr::VRSettingsError_UnsetSettingHasNoDefault);
  return false;
}

int32_t TestHost::Settings::GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) {
  h.count(settings_interface, 6);
  auto it = h.ints_.find({section, key});
  answer(error, it == h.ints_.end() ? vr::VRSettingsError_UnsetSettingHasNoDefault : vr::VRSettingsError_None);
  // An unset key returns 0 with UnsetSettingHasNoDefault; values come from set_int32.
  return it == h.ints_.end() ? 0 : it->second;
}

float TestHost::Settings::GetFloat(const char*, const char*, vr::EVRSettingsError* error) {
  h.count(settings_interface, 7);
  answer(error, vr::VRSettingsError_UnsetSettingHasNoDefault);
  return 0;
}

void TestHost::Settings::GetString(const char* section, const char* key, char* value, uint32_t size,
                                   vr::EVRSettingsError* error) {
  h.count(settings_interface, 8);
  auto it = h.strings_.find({section, key});
  answer(error, it == h.strings_.end() ? vr::VRSettingsError_UnsetSettingHasNoDefault : vr::VRSettingsError_None);
  // The error is answered before this check, so a zero size still reports whether the key exists
  // but writes nothing.
  if (size == 0) return;
  std::string text = it == h.strings_.end() ? "" : it->second;
  // Truncates to size - 1 characters and always terminates: a stored "left_foot" with size 5
  // becomes "left". An unset key gives the empty string.
  text.resize(std::min<size_t>(text.size(), size - 1));
  std::memcpy(value, text.c_str(), text.size() + 1);
}

void TestHost::Settings::RemoveSection(const char*, vr::EVRSettingsError* error) {
  h.count(settings_interface, 9);
  h.forbidden("IVRSettings::RemoveSection");
  answer(error, vr::VRSettingsError_None);
}

void TestHost::Settings::RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError* error) {
  h.count(settings_interface, 10);
  h.forbidden("IVRSettings::RemoveKeyInSection");
  answer(error, vr::VRSettingsError_None);
}

// The device index is the container minus container_of(0), so container 1004 reads device 4. Only
// int32 properties set through set_device_int32 or add_controller exist; others get
// UnknownProperty and the invalid tag. The batch itself always reports success, and each entry's
// outcome is in its own error field.
vr::ETrackedPropertyError TestHost::Properties::ReadPropertyBatch(vr::PropertyContainerHandle_t container,
                                                                  vr::PropertyRead_t* batch, uint32_t count) {
  h.count(properties_interface, 0);
  ++h.property_reads;
  for (uint32_t i = 0; i < count; ++i) {
    void* read = reinterpret_cast<char*>(batch) + i * layout::read_stride;
    const auto prop = load<vr::ETrackedDeviceProperty>(read, layout::read_prop);
    auto it = h.device_ints_.find({static_cast<uint32_t>(container - container_of(0)), prop});
    if (it == h.device_ints_.end()) {
      store(read, layout::read_error, vr::TrackedProp_UnknownProperty);
      store(read, layout::read_tag, vr::k_unInvalidPropertyTag);
      continue;
    }
    // The required size is filled before the size check, so a buffer that is too small still
    // learns it needs four bytes.
    store(read, layout::read_required, static_cast<uint32_t>(sizeof(int32_t)));
    if (load<uint32_t>(read, layout::read_size) < sizeof(int32_t)) {
      store(read, layout::read_error, vr::TrackedProp_BufferTooSmall);
      continue;
    }
    std::memcpy(load<void*>(read, layout::read_buffer), &it->second, sizeof(int32_t));
    store(read, layout::read_tag, vr::k_unInt32PropertyTag);
    store(read, layout::read_error, vr::TrackedProp_Success);
  }
  return vr::TrackedProp_Success;
}

// Every entry is filed under the raw container handle, with its value copied as size bytes from
// the buffer pointer. An entry whose write type is not Set fails the test but is still recorded.
vr::ETrackedPropertyError TestHost::Properties::WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                                   vr::PropertyWrite_t* batch, uint32_t count) {
  h.count(properties_interface, 1);
  for (uint32_t i = 0; i < count; ++i) {
    const void* write = reinterpret_cast<const char*>(batch) + i * layout::write_stride;
    if (load<int32_t>(write, layout::write_type) != vr::PropertyWrite_Set)
      h.forbidden("IVRProperties::WritePropertyBatch with a write type other than Set");
    h.property_writes[container].push_back(
        {load<vr::ETrackedDeviceProperty>(write, layout::write_prop),
         load<vr::PropertyTypeTag_t>(write, layout::write_tag),
         std::string(load<const char*>(write, layout::write_buffer), load<uint32_t>(write, layout::write_size)),
         load<int32_t>(write, layout::write_type)});
  }
  return vr::TrackedProp_Success;
}

const char* TestHost::Properties::GetPropErrorNameFromEnum(vr::ETrackedPropertyError) {
  h.count(properties_interface, 2);
  return "property error";
}

vr::PropertyContainerHandle_t TestHost::Properties::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) {
  h.count(properties_interface, 3);
  // Handles are 1000 plus the index, the same mapping that ReadPropertyBatch and last_write undo.
  return container_of(index);
}

// The rotation rows fill the 3x3 part and the position fills column 3, so position (0, 1.75, 0)
// puts 1.75 in m[1][3]. Velocities and other fields stay zero, and the pose is marked running,
// valid and connected.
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
