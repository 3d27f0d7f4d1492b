#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/platform/folders.h"

namespace korvane::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> home() {
  if (auto h = env_path("HOME")) return h;
  // No HOME: the account's entry in the password database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg(const char* variable, const char* below_home) {
  if (auto p = env_path(variable)) return p;
  if (auto h = home()) return *h / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> local_app_data() { return xdg("XDG_DATA_HOME", ".local/share"); }

// SteamVR's path registry on Linux follows the XDG rule like every other per-user configuration:
// $XDG_CONFIG_HOME when set and not empty, else ~/.config.
std::optional<std::filesystem::path> steamvr_config_root() { return roaming_app_data(); }

}  // namespace korvane::platform
