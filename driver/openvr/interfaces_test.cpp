// The slot of every declared interface method, read back from the compiler and compared with the
// host's measured layout. Under the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its slot in the virtual table (and a zero this-adjustment for these
// single-base classes), so the declared order cannot drift unnoticed. Record sizes and offsets are
// checked by the static_asserts in interfaces.h.
#include "driver/openvr/interfaces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane::vr {
namespace {

// The slot of a virtual member function, or -1 for one that is not virtual.
template <class Method>
long slot_of(Method method) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &method, sizeof r);
  if ((r.pointer & 1) == 0 || r.adjustment != 0) return -1;
  return static_cast<long>((r.pointer - 1) / sizeof(void*));
}

struct Slot {
  const char* interface_name;
  const char* method;
  long declared;
  long expected;
};

#define SLOT(Class, interface_name, Method, expected) \
  { interface_name, #Method, slot_of(&Class::Method), expected }

// Written from the host's measured layout, not from the declarations.
const std::vector<Slot> k_slots = {
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", Init, 0),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", Cleanup, 1),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", GetInterfaceVersions, 2),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", RunFrame, 3),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", ShouldBlockStandbyMode, 4),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", EnterStandby, 5),
    SLOT(IServerTrackedDeviceProvider, "IServerTrackedDeviceProvider_004", LeaveStandby, 6),

    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", Activate, 0),
    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", Deactivate, 1),
    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", EnterStandby, 2),
    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", GetComponent, 3),
    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", DebugRequest, 4),
    SLOT(ITrackedDeviceServerDriver, "ITrackedDeviceServerDriver_005", GetPose, 5),

    SLOT(IVRDriverContext, "IVRDriverContext", GetGenericInterface, 0),
    SLOT(IVRDriverContext, "IVRDriverContext", GetDriverHandle, 1),

    SLOT(IVRDriverLog, "IVRDriverLog_001", Log, 0),

    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", TrackedDeviceAdded, 0),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", TrackedDevicePoseUpdated, 1),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", VsyncEvent, 2),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", VendorSpecificEvent, 3),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", IsExiting, 4),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", PollNextEvent, 5),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", GetRawTrackedDevicePoses, 6),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", RequestRestart, 7),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", GetFrameTimings, 8),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", SetDisplayEyeToHead, 9),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", SetDisplayProjectionRaw, 10),
    SLOT(IVRServerDriverHost, "IVRServerDriverHost_006", SetRecommendedRenderTargetSize, 11),

    SLOT(IVRSettings, "IVRSettings_003", GetSettingsErrorNameFromEnum, 0),
    SLOT(IVRSettings, "IVRSettings_003", SetBool, 1),
    SLOT(IVRSettings, "IVRSettings_003", SetInt32, 2),
    SLOT(IVRSettings, "IVRSettings_003", SetFloat, 3),
    SLOT(IVRSettings, "IVRSettings_003", SetString, 4),
    SLOT(IVRSettings, "IVRSettings_003", GetBool, 5),
    SLOT(IVRSettings, "IVRSettings_003", GetInt32, 6),
    SLOT(IVRSettings, "IVRSettings_003", GetFloat, 7),
    SLOT(IVRSettings, "IVRSettings_003", GetString, 8),
    SLOT(IVRSettings, "IVRSettings_003", RemoveSection, 9),
    SLOT(IVRSettings, "IVRSettings_003", RemoveKeyInSection, 10),

    SLOT(IVRProperties, "IVRProperties_001", ReadPropertyBatch, 0),
    SLOT(IVRProperties, "IVRProperties_001", WritePropertyBatch, 1),
    SLOT(IVRProperties, "IVRProperties_001", GetPropErrorNameFromEnum, 2),
    SLOT(IVRProperties, "IVRProperties_001", TrackedDeviceToPropertyContainer, 3),
};

#undef SLOT

TEST(InterfaceLayout, EveryMethodSitsInTheHostsSlot) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the layout was measured on x86-64";
#endif
  for (const Slot& s : k_slots) EXPECT_EQ(s.declared, s.expected) << s.interface_name << "::" << s.method;
}

// The reader itself: slots count from 0 in declaration order, and a plain member is not taken for one.
TEST(InterfaceLayout, SlotReaderCountsFromZeroAndTellsPlainMembers) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the layout was measured on x86-64";
#endif
  struct Three {
    virtual void first() = 0;
    virtual void second() = 0;
    virtual void third() = 0;
  };
  EXPECT_EQ(slot_of(&Three::first), 0);
  EXPECT_EQ(slot_of(&Three::third), 2);
  struct Plain {
    void not_virtual() {}
  };
  EXPECT_EQ(slot_of(&Plain::not_virtual), -1);
}

}  // namespace
}  // namespace korvane::vr
