// Our own description of the SteamVR driver interface: the one place where the driver meets the host.
//
// Written for this driver; nothing here comes from the vendor's headers. The host calls our provider
// and devices through their virtual tables, and we call the host's interfaces through theirs, so the
// order of the pure virtual functions below IS the binary interface. Every interface the driver
// implements or calls is declared with all of its slots, in the host's order, for exactly the version
// names the driver announces and asks for (each of those names has had one layout only), as measured
// on x86-64 Linux under the Itanium C++ ABI:
//   - no virtual destructor and no overloads in these classes (either would move a slot);
//   - slots the driver never calls are declared all the same, so the ones after them keep their
//     places; their argument records may stay opaque;
//   - records carry static_asserts on size, alignment and every field offset, and
//     interfaces_test.cpp reads the slot of each method back from the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::vr {

// ---- Interface version strings ---------------------------------------------------------------

inline constexpr const char* IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";
inline constexpr const char* ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";
inline constexpr const char* IVRServerDriverHost_Version = "IVRServerDriverHost_006";
inline constexpr const char* IVRSettings_Version = "IVRSettings_003";
inline constexpr const char* IVRProperties_Version = "IVRProperties_001";
inline constexpr const char* IVRDriverLog_Version = "IVRDriverLog_001";
inline constexpr const char* IVRDriverManager_Version = "IVRDriverManager_001";
inline constexpr const char* IVRResources_Version = "IVRResources_001";

// The interface list that the provider reports: the versions this driver was written against,
// followed by a null pointer.
inline constexpr const char* const k_InterfaceVersions[] = {
    "IVRSettings_003",
    "ITrackedDeviceServerDriver_005",
    "IVRDisplayComponent_003",
    "IVRDriverDirectModeComponent_009",
    "IVRCameraComponent_003",
    "IServerTrackedDeviceProvider_004",
    "IVRWatchdogProvider_001",
    "IVRVirtualDisplay_002",
    "IVRDriverManager_001",
    "IVRResources_001",
    "IVRCompositorPluginProvider_001",
    "IVRIPCResourceManagerClient_001",
    nullptr,
};

// ---- Plain types, error codes, ids and tags --------------------------------------------------

using TrackedDeviceIndex_t = uint32_t;
using PropertyContainerHandle_t = uint64_t;
using DriverHandle_t = uint64_t;
using PropertyTypeTag_t = uint32_t;

inline constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndex_Hmd = 0;
inline constexpr uint32_t k_unMaxTrackedDeviceCount = 64;
inline constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFFu;
inline constexpr PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;

enum EVRInitError : int32_t {
  VRInitError_None = 0,
  VRInitError_Init_InterfaceNotFound = 105,
  VRInitError_Driver_Failed = 200,
};

// Any value but None is an error to this driver.
enum EVRSettingsError : int32_t {
  VRSettingsError_None = 0,
  VRSettingsError_ReadFailed = 3,
  // What the host answers for a key that is neither set nor has a default.
  VRSettingsError_UnsetSettingHasNoDefault = 5,
};

// Any value but Success is a failure to this driver.
enum ETrackedPropertyError : int32_t {
  TrackedProp_Success = 0,
  TrackedProp_BufferTooSmall = 3,
  TrackedProp_UnknownProperty = 4,
  TrackedProp_InvalidDevice = 5,
};

enum ETrackedDeviceClass : int32_t {
  TrackedDeviceClass_Invalid = 0,
  TrackedDeviceClass_HMD = 1,
  TrackedDeviceClass_Controller = 2,
  TrackedDeviceClass_GenericTracker = 3,
};

enum ETrackedControllerRole : int32_t {
  TrackedControllerRole_Invalid = 0,
  TrackedControllerRole_LeftHand = 1,
  TrackedControllerRole_RightHand = 2,
  TrackedControllerRole_OptOut = 3,
};

enum ETrackingResult : int32_t {
  TrackingResult_Running_OK = 200,
  TrackingResult_Running_OutOfRange = 201,
};

enum ETrackedDeviceProperty : int32_t {
  Prop_TrackingSystemName_String = 1000,
  Prop_ModelNumber_String = 1001,
  Prop_SerialNumber_String = 1002,
  Prop_RenderModelName_String = 1003,
  Prop_WillDriftInYaw_Bool = 1004,
  Prop_ManufacturerName_String = 1005,
  Prop_DeviceIsCharging_Bool = 1011,
  Prop_DeviceBatteryPercentage_Float = 1012,
  Prop_DeviceProvidesBatteryStatus_Bool = 1026,
  Prop_DeviceClass_Int32 = 1029,
  Prop_InputProfilePath_String = 1037,
  Prop_NeverTracked_Bool = 1038,
  Prop_ControllerRoleHint_Int32 = 3007,
  Prop_ControllerType_String = 7000,
};

// The type tag of a property value.
inline constexpr PropertyTypeTag_t k_unInvalidPropertyTag = 0;
inline constexpr PropertyTypeTag_t k_unFloatPropertyTag = 1;
inline constexpr PropertyTypeTag_t k_unInt32PropertyTag = 2;
inline constexpr PropertyTypeTag_t k_unUint64PropertyTag = 3;
inline constexpr PropertyTypeTag_t k_unBoolPropertyTag = 4;
inline constexpr PropertyTypeTag_t k_unStringPropertyTag = 5;
inline constexpr PropertyTypeTag_t k_unErrorPropertyTag = 6;
inline constexpr PropertyTypeTag_t k_unDoublePropertyTag = 7;

enum EPropertyWriteType : int32_t {
  PropertyWrite_Set = 0,
  PropertyWrite_Erase = 1,
  PropertyWrite_SetError = 2,
};

// The type of a host event; the driver names none of them.
enum EVREventType : int32_t {};

// ---- Records that cross the boundary ---------------------------------------------------------

// A 3 x 4 device-to-tracking matrix: rows 0 to 2; column 3 is the position in metres.
struct HmdMatrix34_t {
  float m[3][4];
};
static_assert(sizeof(HmdMatrix34_t) == 48 && alignof(HmdMatrix34_t) == 4);

struct HmdVector3_t {
  float v[3];
};
static_assert(sizeof(HmdVector3_t) == 12 && alignof(HmdVector3_t) == 4);

// Quaternion in double precision, stored w, x, y, z.
struct HmdQuaternion_t {
  double w, x, y, z;
};
static_assert(sizeof(HmdQuaternion_t) == 32 && alignof(HmdQuaternion_t) == 8);
static_assert(offsetof(HmdQuaternion_t, w) == 0 && offsetof(HmdQuaternion_t, x) == 8 &&
              offsetof(HmdQuaternion_t, y) == 16 && offsetof(HmdQuaternion_t, z) == 24);

// A rectangle of two 2-D points (the display's raw projection); only passed through a slot the
// driver never calls.
struct HmdRect2_t {
  float top_left[2];
  float bottom_right[2];
};
static_assert(sizeof(HmdRect2_t) == 16);

// The host's per-frame timing record; only passed through a slot the driver never calls.
struct Compositor_FrameTiming;

// The host's raw pose of one tracked device.
struct TrackedDevicePose_t {
  HmdMatrix34_t mDeviceToAbsoluteTracking;
  HmdVector3_t vVelocity;         // metres per second
  HmdVector3_t vAngularVelocity;  // radians per second
  ETrackingResult eTrackingResult;
  bool bPoseIsValid;
  bool bDeviceIsConnected;
};
static_assert(sizeof(TrackedDevicePose_t) == 80 && alignof(TrackedDevicePose_t) == 4);
static_assert(offsetof(TrackedDevicePose_t, mDeviceToAbsoluteTracking) == 0 &&
              offsetof(TrackedDevicePose_t, vVelocity) == 48 && offsetof(TrackedDevicePose_t, vAngularVelocity) == 60 &&
              offsetof(TrackedDevicePose_t, eTrackingResult) == 72 &&
              offsetof(TrackedDevicePose_t, bPoseIsValid) == 76 &&
              offsetof(TrackedDevicePose_t, bDeviceIsConnected) == 77);

// The pose a driver publishes for one of its devices. Positions in metres, velocities in metres
// per second, quaternions w, x, y, z.
struct DriverPose_t {
  double poseTimeOffset;
  HmdQuaternion_t qWorldFromDriverRotation;
  double vecWorldFromDriverTranslation[3];
  HmdQuaternion_t qDriverFromHeadRotation;
  double vecDriverFromHeadTranslation[3];
  double vecPosition[3];
  double vecVelocity[3];
  double vecAcceleration[3];
  HmdQuaternion_t qRotation;
  double vecAngularVelocity[3];
  double vecAngularAcceleration[3];
  ETrackingResult result;
  bool poseIsValid;
  bool willDriftInYaw;
  bool shouldApplyHeadModel;
  bool deviceIsConnected;
};
static_assert(sizeof(DriverPose_t) == 280 && alignof(DriverPose_t) == 8);
static_assert(offsetof(DriverPose_t, poseTimeOffset) == 0 && offsetof(DriverPose_t, qWorldFromDriverRotation) == 8 &&
              offsetof(DriverPose_t, vecWorldFromDriverTranslation) == 40 &&
              offsetof(DriverPose_t, qDriverFromHeadRotation) == 64 &&
              offsetof(DriverPose_t, vecDriverFromHeadTranslation) == 96 &&
              offsetof(DriverPose_t, vecPosition) == 120 && offsetof(DriverPose_t, vecVelocity) == 144 &&
              offsetof(DriverPose_t, vecAcceleration) == 168 && offsetof(DriverPose_t, qRotation) == 192 &&
              offsetof(DriverPose_t, vecAngularVelocity) == 224 &&
              offsetof(DriverPose_t, vecAngularAcceleration) == 248 && offsetof(DriverPose_t, result) == 272 &&
              offsetof(DriverPose_t, poseIsValid) == 276 && offsetof(DriverPose_t, willDriftInYaw) == 277 &&
              offsetof(DriverPose_t, shouldApplyHeadModel) == 278 && offsetof(DriverPose_t, deviceIsConnected) == 279);

// The data of an event: a 48-byte union whose meaning depends on the event type. The driver only
// drains the queue, so it stays opaque.
union VREvent_Data_t {
  uint8_t bytes[48];
  uint32_t words[12];
};
static_assert(sizeof(VREvent_Data_t) == 48);

// One event of the host's queue. On Linux the host packs it to 4 bytes, so the data follows the
// age at 12 and the whole is 60 bytes; the union above is 4-aligned and gives that layout as is.
struct VREvent_t {
  uint32_t eventType;
  TrackedDeviceIndex_t trackedDeviceIndex;
  float eventAgeSeconds;
  VREvent_Data_t data;
};
static_assert(sizeof(VREvent_t) == 60 && alignof(VREvent_t) == 4);
static_assert(offsetof(VREvent_t, eventType) == 0 && offsetof(VREvent_t, trackedDeviceIndex) == 4 &&
              offsetof(VREvent_t, eventAgeSeconds) == 8 && offsetof(VREvent_t, data) == 12);

// One entry of a property write batch.
struct PropertyWrite_t {
  ETrackedDeviceProperty prop;
  EPropertyWriteType writeType;
  ETrackedPropertyError eSetError;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  ETrackedPropertyError eError;
};
static_assert(sizeof(PropertyWrite_t) == 40 && alignof(PropertyWrite_t) == 8);
static_assert(offsetof(PropertyWrite_t, prop) == 0 && offsetof(PropertyWrite_t, writeType) == 4 &&
              offsetof(PropertyWrite_t, eSetError) == 8 && offsetof(PropertyWrite_t, pvBuffer) == 16 &&
              offsetof(PropertyWrite_t, unBufferSize) == 24 && offsetof(PropertyWrite_t, unTag) == 28 &&
              offsetof(PropertyWrite_t, eError) == 32);

// One entry of a property read batch.
struct PropertyRead_t {
  ETrackedDeviceProperty prop;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  uint32_t unRequiredBufferSize;
  ETrackedPropertyError eError;
};
static_assert(sizeof(PropertyRead_t) == 32 && alignof(PropertyRead_t) == 8);
static_assert(offsetof(PropertyRead_t, prop) == 0 && offsetof(PropertyRead_t, pvBuffer) == 8 &&
              offsetof(PropertyRead_t, unBufferSize) == 16 && offsetof(PropertyRead_t, unTag) == 20 &&
              offsetof(PropertyRead_t, unRequiredBufferSize) == 24 && offsetof(PropertyRead_t, eError) == 28);

// ---- Interfaces the driver implements -------------------------------------------------------

class IVRDriverContext;

// "ITrackedDeviceServerDriver_005": one device of the driver.
class ITrackedDeviceServerDriver {
 public:
  virtual EVRInitError Activate(uint32_t object_id) = 0;
  virtual void Deactivate() = 0;
  virtual void EnterStandby() = 0;
  virtual void* GetComponent(const char* component_name_and_version) = 0;
  virtual void DebugRequest(const char* request, char* response_buffer, uint32_t response_buffer_size) = 0;
  virtual DriverPose_t GetPose() = 0;
};

// "IServerTrackedDeviceProvider_004": the driver's single provider.
class IServerTrackedDeviceProvider {
 public:
  virtual EVRInitError Init(IVRDriverContext* driver_context) = 0;
  virtual void Cleanup() = 0;
  virtual const char* const* GetInterfaceVersions() = 0;
  virtual void RunFrame() = 0;
  virtual bool ShouldBlockStandbyMode() = 0;
  virtual void EnterStandby() = 0;
  virtual void LeaveStandby() = 0;
};

// ---- Interfaces of the host that the driver calls --------------------------------------------

// The driver context handed to Init: interfaces by version name, and the driver's handle.
class IVRDriverContext {
 public:
  virtual void* GetGenericInterface(const char* interface_version, EVRInitError* error) = 0;
  virtual DriverHandle_t GetDriverHandle() = 0;
};

// "IVRServerDriverHost_006": twelve slots.
class IVRServerDriverHost {
 public:
  // Announces a device; false when the host refused it.
  virtual bool TrackedDeviceAdded(const char* serial_number, ETrackedDeviceClass device_class,
                                  ITrackedDeviceServerDriver* driver) = 0;
  virtual void TrackedDevicePoseUpdated(uint32_t object_id, const DriverPose_t& pose, uint32_t pose_size) = 0;
  virtual void VsyncEvent(double vsync_seconds_offset) = 0;
  virtual void VendorSpecificEvent(uint32_t object_id, EVREventType event_type, const VREvent_Data_t& event_data,
                                   double event_seconds_offset) = 0;
  virtual bool IsExiting() = 0;
  // Takes the next event; false when the queue is empty.
  virtual bool PollNextEvent(VREvent_t* event, uint32_t event_size) = 0;
  virtual void GetRawTrackedDevicePoses(float seconds_from_now, TrackedDevicePose_t* poses, uint32_t pose_count) = 0;
  virtual void RequestRestart(const char* localized_reason, const char* executable_to_start, const char* arguments,
                              const char* working_directory) = 0;
  virtual uint32_t GetFrameTimings(Compositor_FrameTiming* timing, uint32_t frame_count) = 0;
  virtual void SetDisplayEyeToHead(uint32_t object_id, const HmdMatrix34_t& eye_to_head_left,
                                   const HmdMatrix34_t& eye_to_head_right) = 0;
  virtual void SetDisplayProjectionRaw(uint32_t object_id, const HmdRect2_t& eye_left, const HmdRect2_t& eye_right) = 0;
  virtual void SetRecommendedRenderTargetSize(uint32_t object_id, uint32_t width, uint32_t height) = 0;
};

// "IVRSettings_003": eleven slots; every error out-value may be null.
class IVRSettings {
 public:
  virtual const char* GetSettingsErrorNameFromEnum(EVRSettingsError error) = 0;
  virtual void SetBool(const char* section, const char* key, bool value, EVRSettingsError* error) = 0;
  virtual void SetInt32(const char* section, const char* key, int32_t value, EVRSettingsError* error) = 0;
  virtual void SetFloat(const char* section, const char* key, float value, EVRSettingsError* error) = 0;
  virtual void SetString(const char* section, const char* key, const char* value, EVRSettingsError* error) = 0;
  virtual bool GetBool(const char* section, const char* key, EVRSettingsError* error) = 0;
  virtual int32_t GetInt32(const char* section, const char* key, EVRSettingsError* error) = 0;
  virtual float GetFloat(const char* section, const char* key, EVRSettingsError* error) = 0;
  virtual void GetString(const char* section, const char* key, char* value, uint32_t value_size,
                         EVRSettingsError* error) = 0;
  virtual void RemoveSection(const char* section, EVRSettingsError* error) = 0;
  virtual void RemoveKeyInSection(const char* section, const char* key, EVRSettingsError* error) = 0;
};

// "IVRProperties_001": four slots.
class IVRProperties {
 public:
  virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t container, PropertyRead_t* batch,
                                                  uint32_t count) = 0;
  virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t container, PropertyWrite_t* batch,
                                                   uint32_t count) = 0;
  virtual const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
  virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t device_index) = 0;
};

// "IVRDriverLog_001".
class IVRDriverLog {
 public:
  virtual void Log(const char* message) = 0;
};

}  // namespace korvane::vr
