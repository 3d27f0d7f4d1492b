/*
 * Finds the program's own folder and the driver folder beside it, and builds the fixed embedded
 * server settings from them.
 */
#include "ui/shell/setup.h"

#include <system_error>

#include "server/app/registration.h"
#include "ui/shell/app_identity.h"

namespace korvane::shell {

std::optional<std::filesystem::path> resource_folder() {
  std::error_code ec;
  // read_symlink on /proc/self/exe yields the path of the running file; any error gives none.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> driver_folder_in(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return std::nullopt;
  auto folder = *resources / "driver" / app::kDriverName;
  std::error_code ec;
  // Any filesystem error counts as missing, and a folder without the manifest gives none.
  if (!std::filesystem::is_regular_file(folder / app::kDriverManifest, ec)) return std::nullopt;
  return folder;
}

app::ServerConfig embedded_server_config(std::optional<std::filesystem::path> driver_folder) {
  app::ServerConfig config;
  config.driver_dir = std::move(driver_folder);
  config.port = kServerPort;
  // listen_all false keeps the server on loopback.
  config.listen_all = false;
  config.simulate_trackers = config.simulate_headset = config.simulate_hardware = false;
  return config;
}

}  // namespace korvane::shell
