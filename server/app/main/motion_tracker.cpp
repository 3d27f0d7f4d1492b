// motion-tracker: the tracking server without a window.
//
// Flags fill the server's start-up record; the server then runs until SIGINT or SIGTERM, which
// finish a running recording first. A start-up failure is printed with its chain of messages and
// ends the program with exit code 1.
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "common/log.h"
#include "server/app/server.h"
#include "server/app/server_config.h"
#include "server/input/usb_ids.h"

int main(int argc, char** argv) {
  using korvane::app::ServerConfig;
  ServerConfig config;
  // These stay empty when their flag is not given, so only the folders and paths actually given
  // overwrite the config's own defaults below.
  std::string settings_dir, static_dir, driver_dir, record_path;
  bool simulate_all = false;
  bool udev = false;
  // The CLI check limits this value to five names, so the name passed to from_str below is one of
  // those five.
  std::string log_level = "info";

  CLI::App app{"Korvane tracking server: reads the trackers, solves the body and serves the web page.",
               "motion-tracker"};
  app.add_option("--port", config.port, "TCP port of the web page and its WebSocket")->capture_default_str();
  app.add_flag("--listen-all", config.listen_all, "Listen on every network interface instead of 127.0.0.1 only");
  app.add_option("--settings-dir", settings_dir, "Folder of the settings files (default: ~/.config/korvane)");
  app.add_option("--static-dir", static_dir, "Folder of the web page to serve (for example ui/dist)");
  app.add_option("--driver-dir", driver_dir, "SteamVR driver folder to register with SteamVR at start-up");
  app.add_option("--record", record_path, "Record the session to FILE (JSON Lines) until the program ends")
      ->option_text("FILE");
  app.add_flag("--simulate-trackers", config.simulate_trackers, "Use six simulated trackers instead of USB receivers");
  app.add_flag("--simulate-headset", config.simulate_headset, "Feed a simulated headset and two controllers");
  app.add_flag("--simulate-hardware", config.simulate_hardware, "Run the firmware manager on simulated hardware");
  // After parsing, this only raises the three simulation flags to true; it never turns one off.
  app.add_flag("--simulate", simulate_all, "All three simulations");
  app.add_option("--log-level", log_level, "error, warn, info, debug or trace")
      ->capture_default_str()
      ->check(CLI::IsMember({"error", "warn", "info", "debug", "trace"}));
  app.add_flag("--udev", udev,
               "Print the udev rules that let the logged-in user open the receivers and devices, and exit");
  // Returns from main on a parse error or on --help, before anything below runs.
  CLI11_PARSE(app, argc, argv);

  // --udev prints its rules and exits before any other option takes effect.
  if (udev) {
    std::fputs(korvane::input::udev_rules().c_str(), stdout);
    return 0;
  }
  // Applied before the folder options, but the two do not interact; each only sets its own fields.
  if (simulate_all) config.simulate_trackers = config.simulate_headset = config.simulate_hardware = true;
  if (!settings_dir.empty()) config.settings_dir = settings_dir;
  if (!static_dir.empty()) config.static_dir = static_dir;
  if (!driver_dir.empty()) config.driver_dir = driver_dir;
  if (!record_path.empty()) config.record_path = record_path;
  korvane::log::set_level(spdlog::level::from_str(log_level));

  // The config is moved into the server and not used again here.
  auto ran = korvane::app::run_server(std::move(config), {.stop_on_signals = true});
  if (!ran) {
    fmt::print(stderr, "motion-tracker: {}\n", ran.error().text());
    return 1;
  }
  return 0;
}
