/*
 * Keeps the driver context, fetches and caches the host interfaces from it, and writes prefixed
 * lines to the host's log.
 */
#include "driver/host_context.h"

#include <string>

namespace korvane {

vr::EVRInitError HostContext::init(vr::IVRDriverContext* context) {
  // Clearing first means a repeated init starts with no interfaces from the earlier context.
  cleanup();
  context_ = context;
  if (!context_) return vr::VRInitError_Init_InterfaceNotFound;
  // These calls fill the cache through `fetch`; a missing properties interface does not fail init.
  host();
  settings();
  properties();
  log();
  driver_manager_ = fetch_raw(vr::IVRDriverManager_Version);
  resources_ = fetch_raw(vr::IVRResources_Version);
  if (!host_ || !settings_ || !log_ || !driver_manager_ || !resources_) {
    cleanup();
    return vr::VRInitError_Init_InterfaceNotFound;
  }
  return vr::VRInitError_None;
}

// Assigning a default-constructed object resets every pointer to null.
void HostContext::cleanup() { *this = HostContext{}; }

void* HostContext::fetch_raw(const char* name) {
  if (!context_) return nullptr;
  vr::EVRInitError error = vr::VRInitError_None;
  void* found = context_->GetGenericInterface(name, &error);
  // A pointer is returned only when no error is reported, even if the host also returned a
  // non-null pointer.
  return error == vr::VRInitError_None ? found : nullptr;
}

void HostContext::driver_log(std::string_view message) {
  vr::IVRDriverLog* sink = log();
  if (!sink) return;
  std::string line = "[Korvane] ";
  line += message;
  sink->Log(line.c_str());
}

}  // namespace korvane
