// A host for the driver in tests: the host side of our interface layer, recording every call.
//
// It offers the driver context, the driver host, settings, properties and log interfaces, each with
// every slot of the host's layout, lets a test set what they answer (missing interfaces, settings
// values, refused devices, raw poses, device properties, queued events) and keeps what the driver
// did (log lines, announced devices, published poses, settings and property writes, calls per slot).
// Records that the driver hands in are read at the host's byte offsets, not through our own
// declarations. A call the driver must never make (a settings write other than a tracker role,
// removing settings, VsyncEvent, VendorSpecificEvent, RequestRestart, the display methods) fails the
// running test. It serves both tests that build a provider in the test process and tests that load
// the built library.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/openvr/interfaces.h"

namespace korvane::testing {

// One entry of a property write, with its value copied.
struct WrittenProperty {
  vr::ETrackedDeviceProperty prop;
  vr::PropertyTypeTag_t tag;
  std::string bytes;
  int32_t write_type = vr::PropertyWrite_Set;

  std::string text() const;  // without the terminating zero
  int32_t int32() const;
  bool boolean() const;
  float number() const;
};

struct AddedDevice {
  std::string serial;
  vr::ETrackedDeviceClass device_class;
  vr::ITrackedDeviceServerDriver* driver;
  bool accepted;
};

struct PoseUpdate {
  uint32_t object_id;
  vr::DriverPose_t pose;
  uint32_t pose_size;
};

struct SettingWrite {
  std::string section, key, value;
};

class TestHost {
 public:
  TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  vr::IVRDriverContext* context() { return &context_; }
  vr::IVRServerDriverHost* host() { return &host_; }
  vr::IVRSettings* settings() { return &settings_; }
  vr::IVRProperties* properties() { return &properties_; }

  // The host interfaces whose calls are counted per slot.
  enum Interface { driver_host, settings_interface, properties_interface };
  // How often the driver called slot `slot` of `which` (slots from 0, in the host's order).
  uint64_t calls(Interface which, size_t slot) const { return calls_[which].at(slot); }

  // ---- What the host answers
  // GetGenericInterface answers null and 105 for this version name.
  void remove_interface(std::string version) { missing_.insert(std::move(version)); }
  void set_int32(std::string section, std::string key, int32_t value) { ints_[{section, key}] = value; }
  void set_string(std::string section, std::string key, std::string value) { strings_[{section, key}] = value; }
  // The next `count` announced devices are refused.
  void refuse_next_devices(int count) { refuse_next_ = count; }
  // A 32-bit integer property of the device at `device_index`, as ReadPropertyBatch gives it.
  void set_device_int32(uint32_t device_index, vr::ETrackedDeviceProperty prop, int32_t value) {
    device_ints_[{device_index, prop}] = value;
  }
  // A tracking controller at `device_index` with class, role hint and raw pose (position only).
  void add_controller(uint32_t device_index, int32_t role, std::array<float, 3> position);
  void push_event(uint32_t event_type);
  // The raw poses GetRawTrackedDevicePoses hands out.
  std::array<vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> raw_poses{};

  // ---- What the driver did
  std::vector<std::string> logs;
  std::vector<AddedDevice> added;
  std::vector<PoseUpdate> pose_updates;  // kept only while `keep_pose_updates`
  bool keep_pose_updates = true;
  size_t pose_update_count = 0;
  std::vector<SettingWrite> settings_written;
  std::map<vr::PropertyContainerHandle_t, std::vector<WrittenProperty>> property_writes;
  int raw_pose_requests = 0;
  int property_reads = 0;
  int event_polls = 0;
  uint32_t last_event_size = 0;  // as PollNextEvent was told
  // Calls that the driver must not make, as "Interface::Method"; each one also failed the test.
  std::vector<std::string> forbidden_calls;
  size_t events_left() const { return events_.size(); }

  // True when a log line is exactly `line`; how many log lines contain `part`.
  bool has_log(std::string_view line) const;
  size_t count_logs(std::string_view part) const;
  // The property container of a device index, as the host hands it out.
  static vr::PropertyContainerHandle_t container_of(uint32_t device_index) { return 1000 + device_index; }
  // The last write of `prop` to the device at `device_index`, or null.
  const WrittenProperty* last_write(uint32_t device_index, vr::ETrackedDeviceProperty prop) const;
  // Activates every accepted device not activated yet, in announcement order, with object ids from 1
  // on (0 is the headset), as the host would.
  void activate_all();

 private:
  struct Context final : vr::IVRDriverContext {
    TestHost& h;
    explicit Context(TestHost& host) : h(host) {}
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override;
    vr::DriverHandle_t GetDriverHandle() override { return 7; }
  };
  struct Host final : vr::IVRServerDriverHost {
    TestHost& h;
    explicit Host(TestHost& host) : h(host) {}
    bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                            vr::ITrackedDeviceServerDriver* driver) override;
    void TrackedDevicePoseUpdated(uint32_t object_id, const vr::DriverPose_t& pose, uint32_t size) override;
    void VsyncEvent(double) override;
    void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) override;
    bool IsExiting() override;
    bool PollNextEvent(vr::VREvent_t* event, uint32_t size) override;
    void GetRawTrackedDevicePoses(float seconds_from_now, vr::TrackedDevicePose_t* poses, uint32_t count) override;
    void RequestRestart(const char*, const char*, const char*, const char*) override;
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, uint32_t) override;
    void SetDisplayEyeToHead(uint32_t, const vr::HmdMatrix34_t&, const vr::HmdMatrix34_t&) override;
    void SetDisplayProjectionRaw(uint32_t, const vr::HmdRect2_t&, const vr::HmdRect2_t&) override;
    void SetRecommendedRenderTargetSize(uint32_t, uint32_t, uint32_t) override;
  };
  struct Settings final : vr::IVRSettings {
    TestHost& h;
    explicit Settings(TestHost& host) : h(host) {}
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override;
    void SetBool(const char* section, const char* key, bool, vr::EVRSettingsError* error) override;
    void SetInt32(const char* section, const char* key, int32_t, vr::EVRSettingsError* error) override;
    void SetFloat(const char* section, const char* key, float, vr::EVRSettingsError* error) override;
    void SetString(const char* section, const char* key, const char* value, vr::EVRSettingsError* error) override;
    bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) override;
    int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) override;
    float GetFloat(const char* section, const char* key, vr::EVRSettingsError* error) override;
    void GetString(const char* section, const char* key, char* value, uint32_t size,
                   vr::EVRSettingsError* error) override;
    void RemoveSection(const char* section, vr::EVRSettingsError* error) override;
    void RemoveKeyInSection(const char* section, const char* key, vr::EVRSettingsError* error) override;
  };
  struct Properties final : vr::IVRProperties {
    TestHost& h;
    explicit Properties(TestHost& host) : h(host) {}
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                                uint32_t count) override;
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                                 uint32_t count) override;
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override;
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t index) override;
  };
  struct DriverLog final : vr::IVRDriverLog {
    TestHost& h;
    explicit DriverLog(TestHost& host) : h(host) {}
    void Log(const char* message) override { h.logs.emplace_back(message); }
  };
  // Interfaces that the driver fetches but never calls.
  struct Opaque {
    void* unused = nullptr;
  };

  Context context_{*this};
  Host host_{*this};
  Settings settings_{*this};
  Properties properties_{*this};
  DriverLog log_{*this};
  Opaque driver_manager_, resources_;

  // Counts a call of `slot` of `which`.
  void count(Interface which, size_t slot) { ++calls_[which][slot]; }
  // Records a call the driver must not make and fails the running test.
  void forbidden(const char* method);

  std::array<std::array<uint64_t, 12>, 3> calls_{};
  std::set<std::string> missing_;
  std::map<std::pair<std::string, std::string>, int32_t> ints_;
  std::map<std::pair<std::string, std::string>, std::string> strings_;
  std::map<std::pair<uint32_t, vr::ETrackedDeviceProperty>, int32_t> device_ints_;
  std::deque<uint32_t> events_;  // event types, oldest first
  int refuse_next_ = 0;
  size_t activated_ = 0;
  uint32_t next_object_id_ = 1;
};

// A raw pose of a tracking device at `position` with the rotation matrix `rotation` (rows).
vr::TrackedDevicePose_t tracking_pose(std::array<float, 3> position, std::array<std::array<float, 3>, 3> rotation = {
                                                                         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});

}  // namespace korvane::testing
