// The library's only export. The host asks it for the provider by interface name.
#include <cstring>

#include "driver/device_provider.h"
#include "driver/platform.h"

namespace {

// Built when the library is loaded, destroyed when it is unloaded.
korvane::DeviceProvider provider{korvane::steady_now_ns};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* HmdDriverFactory(const char* interface_name, int* return_code) {
  namespace vr = korvane::vr;
  if (interface_name && std::strcmp(interface_name, vr::IServerTrackedDeviceProvider_Version) == 0)
    return static_cast<vr::IServerTrackedDeviceProvider*>(&provider);
  if (return_code) *return_code = vr::VRInitError_Init_InterfaceNotFound;
  return nullptr;
}
