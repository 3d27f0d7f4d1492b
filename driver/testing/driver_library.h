// The built driver library, loaded with dlopen as the host loads it.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "driver/openvr/interfaces.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"

namespace korvane::testing {

std::string built_driver_library();

class DriverLibrary {
 public:
  // Loads the library at `path`; check `error()` when `loaded()` is false.
  explicit DriverLibrary(const std::string& path = built_driver_library());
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

// The built library started against a test host, with a peer that plays the server.
struct DriverSession {
  // Loads the library and Inits its provider on a free loopback port; a failed assertion when it
  // could not. Set up `host` before, as far as Init reads it.
  ::testing::AssertionResult start();

  DriverLibrary library;
  TestHost host;
  UdpPeer server;
  uint16_t port = 0;
  vr::IServerTrackedDeviceProvider* provider = nullptr;
};

// The built library of this build tree and its driver folder.
std::string built_driver_library();
std::string built_driver_folder();

}  // namespace korvane::testing
