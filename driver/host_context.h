// The driver's view of its host: the driver context handed to Init and the interfaces fetched from it.
//
// Interfaces are fetched by version name at Init and cached; one that is still missing when an
// operation needs it is asked for again at that moment. Every log line of the driver goes through
// `driver_log`, which puts "[Korvane] " in front.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/openvr/interfaces.h"

namespace korvane {

// The driver's section of the host's settings ("port", "render_model").
inline constexpr const char* k_settings_section = "driver_korvane";

class HostContext {
 public:
  // Keeps `context` and fetches the host, settings, properties, log, driver-manager and resources
  // interfaces. VRInitError_Init_InterfaceNotFound when any of them but the properties is missing
  // (also for a null context); the context is then forgotten again.
  vr::EVRInitError init(vr::IVRDriverContext* context);
  // Forgets the context and every cached interface.
  void cleanup();

  // The interfaces, or null when the host does not offer them (or before Init).
  vr::IVRServerDriverHost* host() { return fetch(host_, vr::IVRServerDriverHost_Version); }
  vr::IVRSettings* settings() { return fetch(settings_, vr::IVRSettings_Version); }
  vr::IVRProperties* properties() { return fetch(properties_, vr::IVRProperties_Version); }
  vr::IVRDriverLog* log() { return fetch(log_, vr::IVRDriverLog_Version); }

  // One line to the host's driver log: "[Korvane] " + message, no line ending added. Dropped
  // without a log interface.
  void driver_log(std::string_view message);

 private:
  template <class T>
  T* fetch(T*& slot, const char* name) {
    if (!slot) slot = static_cast<T*>(fetch_raw(name));
    return slot;
  }
  void* fetch_raw(const char* name);

  vr::IVRDriverContext* context_ = nullptr;
  vr::IVRServerDriverHost* host_ = nullptr;
  vr::IVRSettings* settings_ = nullptr;
  vr::IVRProperties* properties_ = nullptr;
  vr::IVRDriverLog* log_ = nullptr;
  void* driver_manager_ = nullptr;
  void* resources_ = nullptr;
};

// Counts one more occurrence of a repeating problem; true for the first five, which are logged.
inline bool count_first_five(uint32_t& occurrences) {
  bool log = occurrences < 5;
  if (occurrences != UINT32_MAX) ++occurrences;
  return log;
}

}  // namespace korvane
