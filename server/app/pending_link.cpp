/*
 * Gives fixed answers: driver registration always reports "steam_vr_missing", and opening an OSC
 * port always fails with a message.
 */
#include "server/app/pending_link.h"

namespace korvane::app {
nlohmann::json register_driver_json(const std::filesystem::path&) { return {{"status", "steam_vr_missing"}}; }
Result<std::unique_ptr<OscPort>> open_osc_port(const std::string&, uint16_t) {
  return fail("OSC output is not available in this build");
}
}  // namespace korvane::app
