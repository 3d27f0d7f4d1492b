// The start-up record of the tracking server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvane::app {

struct ServerConfig {
  // Folder of the four JSON stores; absent: the default settings folder.
  std::optional<std::filesystem::path> settings_dir;
  // Web root of the UI port's HTTP answers; absent: every request gets the fallback page.
  std::optional<std::filesystem::path> static_dir;
  // Folder of the SteamVR driver library, registered with SteamVR at start-up.
  std::optional<std::filesystem::path> driver_dir;
  // A recording to open at start-up; it has no time limit.
  std::optional<std::filesystem::path> record_path;
  // TCP port of the UI (HTTP and WebSocket).
  uint16_t port = 9001;
  // Bind the UI port on every IPv4 interface instead of loopback.
  bool listen_all = false;
  // The simulated receiver instead of the USB receivers; shown as "simulated" in "state".
  bool simulate_trackers = false;
  // A synthetic headset and two controllers fed to the engine on every tick.
  bool simulate_headset = false;
  // The firmware manager on simulated hardware.
  bool simulate_hardware = false;
};

}  // namespace korvane::app
