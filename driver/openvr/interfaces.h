// Our own description of the SteamVR driver interface: the one place where the driver meets the host.
//
// Written for this driver from what it needs of the host: which interfaces it implements and calls,
// in which slot order, and the records that cross the boundary. Nothing here comes from the
// vendor's headers. The host calls our provider and devices through their virtual tables, and we
// call the host's interfaces through theirs, so the order of the pure virtual functions below IS the
// binary interface:
//   - no virtual destructor and no overloads in these classes (either would move a slot);
//   - what is marked "CHOSEN HERE" was not given to us (the position of a slot, the value of a tag);
//     it has not been checked against a real host, and a wrong slot would crash it (see README.md).
// Records carry static_asserts on their sizes so a change of layout does not pass unnoticed.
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

enum EVRSettingsError : int32_t {
  VRSettingsError_None = 0,
  // CHOSEN HERE: any non-zero value is an error to this driver; this one is what the test host uses.
  VRSettingsError_ReadFailed = 3,
};

enum ETrackedPropertyError : int32_t {
  TrackedProp_Success = 0,
  // CHOSEN HERE: any non-zero value is a failure to this driver.
  TrackedProp_UnknownProperty = 3,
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

// CHOSEN HERE: the values of the type tags.
inline constexpr PropertyTypeTag_t k_unInvalidPropertyTag = 0;
inline constexpr PropertyTypeTag_t k_unFloatPropertyTag = 1;
inline constexpr PropertyTypeTag_t k_unInt32PropertyTag = 2;
inline constexpr PropertyTypeTag_t k_unBoolPropertyTag = 4;
inline constexpr PropertyTypeTag_t k_unStringPropertyTag = 5;

enum EPropertyWriteType : int32_t {
  PropertyWrite_Set = 0,
};

// ---- Records that cross the boundary ---------------------------------------------------------

// A 3 x 4 device-to-tracking matrix: rows 0 to 2; column 3 is the position in metres.
struct HmdMatrix34_t {
  float m[3][4];
};
static_assert(sizeof(HmdMatrix34_t) == 48);

struct HmdVector3_t {
  float v[3];
};
static_assert(sizeof(HmdVector3_t) == 12);

// Quaternion in double precision, stored w, x, y, z.
struct HmdQuaternion_t {
  double w, x, y, z;
};
static_assert(sizeof(HmdQuaternion_t) == 32);

// The host's raw pose of one tracked device.
struct TrackedDevicePose_t {
  HmdMatrix34_t mDeviceToAbsoluteTracking;
  HmdVector3_t vVelocity;         // metres per second
  HmdVector3_t vAngularVelocity;  // radians per second
  ETrackingResult eTrackingResult;
  bool bPoseIsValid;
  bool bDeviceIsConnected;
};
static_assert(sizeof(TrackedDevicePose_t) == 80);
static_assert(offsetof(TrackedDevicePose_t, bPoseIsValid) == 76);

// The pose a driver publishes for one of its devices. Positions in metres, velocities in metres
// per second, quaternions w, x, y, z. CHOSEN HERE: the order of the fields, and the fields that this
// driver never sets (the translations, accelerations and angular velocity).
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
static_assert(sizeof(DriverPose_t) == 280);

// One event of the host's queue. CHOSEN HERE: the fields and the size of the data block; the driver
// only drains the queue and passes sizeof(VREvent_t) with every call.
struct VREvent_t {
  uint32_t eventType;
  TrackedDeviceIndex_t trackedDeviceIndex;
  float eventAgeSeconds;
  alignas(8) uint8_t data[48];
};
static_assert(sizeof(VREvent_t) == 64);

// One entry of a property write batch. CHOSEN HERE: the order of the fields (also of the read entry).
struct PropertyWrite_t {
  EPropertyWriteType writeType;
  ETrackedDeviceProperty prop;
  ETrackedPropertyError eSetError;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  ETrackedPropertyError eError;
};
static_assert(sizeof(PropertyWrite_t) == 40);

// One entry of a property read batch.
struct PropertyRead_t {
  ETrackedDeviceProperty prop;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  uint32_t unRequiredBufferSize;
  ETrackedPropertyError eError;
};
static_assert(sizeof(PropertyRead_t) == 32);

// ---- Interfaces the driver implements (slot order given) -------------------------------------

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

// "IVRServerDriverHost_006". CHOSEN HERE: the order of all four slots.
class IVRServerDriverHost {
 public:
  // Announces a device; false when the host refused it.
  virtual bool TrackedDeviceAdded(const char* serial_number, ETrackedDeviceClass device_class,
                                  ITrackedDeviceServerDriver* driver) = 0;
  virtual void TrackedDevicePoseUpdated(uint32_t object_id, const DriverPose_t& pose, uint32_t pose_size) = 0;
  // Takes the next event; false when the queue is empty.
  virtual bool PollNextEvent(VREvent_t* event, uint32_t event_size) = 0;
  virtual void GetRawTrackedDevicePoses(float seconds_from_now, TrackedDevicePose_t* poses, uint32_t pose_count) = 0;
};

// "IVRSettings_003". CHOSEN HERE: the order of all three slots.
class IVRSettings {
 public:
  virtual void SetString(const char* section, const char* key, const char* value, EVRSettingsError* error) = 0;
  virtual int32_t GetInt32(const char* section, const char* key, EVRSettingsError* error) = 0;
  virtual void GetString(const char* section, const char* key, char* value, uint32_t value_size,
                         EVRSettingsError* error) = 0;
};

// "IVRProperties_001". CHOSEN HERE: the order of all three slots.
class IVRProperties {
 public:
  virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t container, PropertyRead_t* batch,
                                                  uint32_t count) = 0;
  virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t container, PropertyWrite_t* batch,
                                                   uint32_t count) = 0;
  virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t device_index) = 0;
};

// "IVRDriverLog_001".
class IVRDriverLog {
 public:
  virtual void Log(const char* message) = 0;
};

}  // namespace korvane::vr
