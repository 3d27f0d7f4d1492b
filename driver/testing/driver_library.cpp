/*
 * Loads the built driver with dlopen, finds its exported factory, and starts a session that Inits
 * the provider against a test host on a free UDP port.
 */
#include "driver/testing/driver_library.h"

#include <dlfcn.h>

namespace korvane::testing {

DriverLibrary::DriverLibrary(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved symbol shows up as a load error here.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = dlerror();
    return;
  }
  factory_ = reinterpret_cast<Factory>(dlsym(handle_, "HmdDriverFactory"));
  // A missing export leaves factory_ null, so loaded() is false; the handle stays open until
  // destruction.
  if (!factory_) error_ = "HmdDriverFactory is not exported";
}

DriverLibrary::~DriverLibrary() {
  if (handle_) dlclose(handle_);
}

vr::IServerTrackedDeviceProvider* DriverLibrary::provider() const {
  return static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, nullptr));
}

::testing::AssertionResult DriverSession::start() {
  if (!library.loaded()) return ::testing::AssertionFailure() << library.error();
  port = free_udp_port();
  // The port is written into the settings before Init, which reads it.
  host.set_int32("driver_korvane", "port", port);
  provider = library.provider();
  const vr::EVRInitError error = provider->Init(host.context());
  if (error != vr::VRInitError_None) return ::testing::AssertionFailure() << "Init answered " << error;
  return ::testing::AssertionSuccess();
}

std::string built_driver_library() { return KORVANE_DRIVER_LIBRARY; }
std::string built_driver_folder() { return KORVANE_DRIVER_FOLDER; }

}  // namespace korvane::testing
