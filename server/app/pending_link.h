// Stand-ins for the OSC output and the driver registration, which are being written beside this
// code; each goes once the real one is in. The SteamVR link sender is the real one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "server/app/main_loop.h"
#include "server/body/skeleton.h"
#include "server/engine/engine.h"
#include "server/protocols/steamvr_link.h"

namespace korvane::app {
// The registration outcome's JSON form.
nlohmann::json register_driver_json(const std::filesystem::path& driver_dir);
// Resolves and opens an OSC output; may wait for the resolver.
Result<std::unique_ptr<OscPort>> open_osc_port(const std::string& address, uint16_t port);
}  // namespace korvane::app
