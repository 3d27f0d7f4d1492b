// What the desktop program decides at start-up before the window shows: the SteamVR driver folder
// that ships beside it and the start-up record of its embedded server.
#pragma once

#include <filesystem>
#include <optional>

#include "server/app/server_config.h"

namespace korvane::shell {

// The folder of the running program file (from /proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> resource_folder();

// "<resources>/driver/korvane", only when it holds the driver's manifest.
std::optional<std::filesystem::path> driver_folder_in(const std::optional<std::filesystem::path>& resources);

// The embedded server: default settings folder, no web root (the page is embedded), the driver
// folder when there is one, no recording, UI port 9001 on loopback, no simulation. Fixed: nothing
// on the command line or in a setting changes it.
app::ServerConfig embedded_server_config(std::optional<std::filesystem::path> driver_folder);

}  // namespace korvane::shell
