// The built driver library, loaded with dlopen as the host loads it.
#pragma once

#include <string>

#include "driver/openvr/interfaces.h"

namespace korvane::testing {

class DriverLibrary {
 public:
  // Loads the library at `path`; check `error()` when `loaded()` is false.
  explicit DriverLibrary(const std::string& path);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  bool loaded() const { return factory_ != nullptr; }
  const std::string& error() const { return error_; }

  // The exported entry: HmdDriverFactory(name, return code).
  void* factory(const char* interface_name, int* return_code) const { return factory_(interface_name, return_code); }
  // The provider the library hands out for its provider interface name.
  vr::IServerTrackedDeviceProvider* provider() const;

 private:
  using Factory = void* (*)(const char*, int*);
  void* handle_ = nullptr;
  Factory factory_ = nullptr;
  std::string error_;
};

// The built library of this build tree and its driver folder.
std::string built_driver_library();
std::string built_driver_folder();

}  // namespace korvane::testing
